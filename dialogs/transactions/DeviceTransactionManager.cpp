#include "dialogs/transactions/DeviceTransactionManager.h"

#include "dialogs/transactions/DeviceTransactionWidget.h"
#include "transactions/Transaction.h"
#include "transactions/TransactionThread.h"

#include <QEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <climits>

DeviceTransactionManager::DeviceTransactionManager(QWidget* parent)
    : QWidget(parent)
    , boxLayout(new QVBoxLayout(this))
{
    setWindowTitle(tr("Device background tasks"));
    boxLayout->setSizeConstraint(QLayout::SetMinimumSize);
    // The boxes stay packed at the top.
    boxLayout->addStretch(INT_MAX);
}

DeviceTransactionManager::~DeviceTransactionManager()
{
    // Each worker waits for its running transaction.
    for (auto& entry : workers)
        delete entry.second;
    workers.clear();
    // The boxes go with this widget; their destruction is no event for it.
    for (auto& entry : devicesWidgets)
        disconnect(entry.second, nullptr, this, nullptr);
    devicesWidgets.clear();
}

QSize DeviceTransactionManager::sizeHint() const
{
    return QSize(300, 200).expandedTo(minimumSizeHint());
}

bool DeviceTransactionManager::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // The minimum-size constraint does not see that a word-wrapped line
    // (a long result message) needs more height at the window's width.
    if (event->type() == QEvent::LayoutRequest && boxLayout->hasHeightForWidth()) {
        const int needed = boxLayout->totalHeightForWidth(width());
        if (needed > height())
            resize(width(), needed);
    }
    return handled;
}

void DeviceTransactionManager::keyPressEvent(QKeyEvent* event)
{
    // A window of its own beside the main window: Escape closes it, as it
    // closes a dialog. The work goes on.
    if (event->matches(QKeySequence::Cancel)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DeviceTransactionManager::addTransaction(Transaction* transaction, SPDevice spDevice)
{
    if (!transaction || !spDevice)
        return;
    auto worker = workers.find(spDevice);
    if (worker == workers.end()) {
        auto* thread = new TransactionThread(spDevice);
        connect(thread, &TransactionThread::transactionStarted, this, &DeviceTransactionManager::transactionStarted);
        connect(thread, &TransactionThread::transactionFinished, this, &DeviceTransactionManager::transactionFinished);
        connect(thread, &TransactionThread::allTransactionsDone, this,
            &DeviceTransactionManager::allDeviceTransactionsDone);
        worker = workers.emplace(spDevice, thread).first;
    }
    auto box = devicesWidgets.find(spDevice);
    if (box == devicesWidgets.end()) {
        auto* widget = new DeviceTransactionWidget(spDevice->name(), this);
        connect(widget, &QObject::destroyed, this, &DeviceTransactionManager::onDeviceTransactionWidgetDestroyed);
        box = devicesWidgets.emplace(spDevice, widget).first;
        boxLayout->insertWidget(0, widget);
    }
    // The page is connected before the worker can emit anything.
    box->second->addTransaction(transaction);
    worker->second->enqueue(transaction);
}

bool DeviceTransactionManager::hasTransactions() const
{
    return !workers.empty();
}

bool DeviceTransactionManager::hasDeviceTransactions(const SPDevice& spDevice) const
{
    return workers.count(spDevice) != 0;
}

void DeviceTransactionManager::cancelAllTransactions()
{
    for (auto& entry : devicesWidgets)
        entry.second->cancelAll();
}

DeviceTransactionWidget* DeviceTransactionManager::deviceWidget(const SPDevice& spDevice) const
{
    auto box = devicesWidgets.find(spDevice);
    return box == devicesWidgets.end() ? nullptr : box->second;
}

QList<DeviceTransactionWidget*> DeviceTransactionManager::deviceWidgets() const
{
    QList<DeviceTransactionWidget*> boxes;
    for (int i = 0; i < boxLayout->count(); ++i) {
        if (auto* box = qobject_cast<DeviceTransactionWidget*>(boxLayout->itemAt(i)->widget()))
            boxes << box;
    }
    return boxes;
}

void DeviceTransactionManager::allDeviceTransactionsDone(SPDevice spDevice)
{
    auto worker = workers.find(spDevice);
    if (worker == workers.end())
        return;
    // A transaction queued since the report keeps the worker; it reports
    // again when that one is done.
    if (!worker->second->isIdle())
        return;
    TransactionThread* thread = worker->second;
    workers.erase(worker);
    delete thread;
    emit allTransactionsDone(spDevice);
    if (workers.empty())
        emit allTransactionsDone();
}

void DeviceTransactionManager::onDeviceTransactionWidgetDestroyed()
{
    QObject* gone = sender();
    for (auto box = devicesWidgets.begin(); box != devicesWidgets.end(); ++box) {
        if (box->second == gone) {
            devicesWidgets.erase(box);
            break;
        }
    }
    // A destroyed widget has already left the layout.
    if (devicesWidgets.empty())
        close();
}
