#ifndef TAVRIX_DEVICE_TRANSACTION_WIDGET_H
#define TAVRIX_DEVICE_TRANSACTION_WIDGET_H

#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;
class Transaction;
class TransactionWidget;

// The box of one token in the background-tasks window: the token's name,
// previous/next buttons to page through its transactions, the title of the
// page shown with a button that cancels it (or closes it once done), and the
// pages. Deleted when closed, which happens when its last page is closed.
class DeviceTransactionWidget : public QWidget
{
    Q_OBJECT
public:
    explicit DeviceTransactionWidget(const QString& deviceName, QWidget* parent = nullptr);

    // A new page for `transaction`, connected before the transaction is
    // queued; the first page becomes the current one.
    void addTransaction(Transaction* transaction);
    // Cancels every page that is not done (quitting with work left).
    void cancelAll();

    QStackedWidget* pages() const { return pageStack; }
    TransactionWidget* currentPage() const;
    QPushButton* previousButton() const { return prevButton; }
    QPushButton* nextButton() const { return nextButtonWidget; }
    QPushButton* cancelOrCloseButton() const { return cancelButton; }
    QLabel* titleLabel() const { return pageTitle; }
    // True when the button closes the page shown (false: it cancels it).
    bool isCloseMode() const { return closeMode; }

public slots:
    void onCancelOrRemovePushButtonClicked();
    void onPrevPushButton();
    void onNextPushButton();
    void onCurrentChanged(int idx);
    void onTransactionWidgetFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setCloseMode(bool close);

    QLabel* deviceLabel;
    QPushButton* prevButton;
    QPushButton* nextButtonWidget;
    QLabel* pageTitle;
    QPushButton* cancelButton;
    QStackedWidget* pageStack;
    bool closeMode = false;
};

#endif
