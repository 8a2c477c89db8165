#ifndef TAVRIX_DEVICE_TRANSACTION_MANAGER_H
#define TAVRIX_DEVICE_TRANSACTION_MANAGER_H

#include "device/Device.h"

#include <QString>
#include <QWidget>

#include <map>

class DeviceTransactionWidget;
class QKeyEvent;
class QVBoxLayout;
class Transaction;
class TransactionThread;

// The window "Device background tasks": owns one worker per token that has
// work and shows a box per token (newest on top) with a page per
// transaction. Forwards the workers' start and finish reports and tells when
// a token's, and then everybody's, work is done.
class DeviceTransactionManager : public QWidget
{
    Q_OBJECT
public:
    explicit DeviceTransactionManager(QWidget* parent = nullptr);
    // Deletes the workers: queued transactions go unrun, running ones are
    // waited for.
    ~DeviceTransactionManager() override;

    // Queues `transaction` (ownership passes to the token's worker) after
    // giving it a page. A null transaction is ignored.
    void addTransaction(Transaction* transaction, SPDevice spDevice);
    bool hasTransactions() const;
    bool hasDeviceTransactions(const SPDevice& spDevice) const;
    // Cancels every transaction that is waiting or running; each worker then
    // reports its queue empty as usual.
    void cancelAllTransactions();

    DeviceTransactionWidget* deviceWidget(const SPDevice& spDevice) const;
    // The boxes from top to bottom.
    QList<DeviceTransactionWidget*> deviceWidgets() const;

    QSize sizeHint() const override;

protected:
    // Grows the window when a page's wrapped texts need more height.
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

signals:
    void transactionStarted(SPDevice spDevice, QString msg);
    void transactionFinished(SPDevice spDevice, QString msg, bool isOk);
    void allTransactionsDone(SPDevice spDevice);
    void allTransactionsDone();

public slots:
    void allDeviceTransactionsDone(SPDevice spDevice);
    void onDeviceTransactionWidgetDestroyed();

private:
    struct ByDevice
    {
        bool operator()(const SPDevice& a, const SPDevice& b) const { return a.data() < b.data(); }
    };

    QVBoxLayout* boxLayout;
    std::map<SPDevice, TransactionThread*, ByDevice> workers;
    std::map<SPDevice, DeviceTransactionWidget*, ByDevice> devicesWidgets;
};

#endif
