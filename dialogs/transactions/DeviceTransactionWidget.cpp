/*
 * Pages through the transactions of one token, with a single button that serves whichever page is
 * current. Pages enter the stack in addTransaction, and each change of the current page runs
 * onCurrentChanged, which derives title, button mode and enabled states from that page. A page's
 * finished signal turns cancelling into closing. Closing the last page closes the box, which then
 * deletes itself.
 */
#include "dialogs/transactions/DeviceTransactionWidget.h"

#include "dialogs/transactions/TransactionWidget.h"

#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The buttons show only an icon: the accessible name is what a screen reader says.
QPushButton* flatButton(const QString& icon, const QString& toolTip, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setAccessibleName(name);
    button->setFlat(true);
    button->setIcon(QIcon(icon));
    button->setToolTip(toolTip);
    // Disabled until onCurrentChanged finds a page the button can act on.
    button->setEnabled(false);
    return button;
}

} // namespace

DeviceTransactionWidget::DeviceTransactionWidget(const QString& deviceName, QWidget* parent)
    : QWidget(parent)
{
    // close() schedules the deletion through deleteLater, so the click handler that closes the box
    // can still return into a live object. The manager drops its entry on the destroyed signal.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* box = new QGroupBox(this);
    deviceLabel = new QLabel(deviceName, box);
    // A token's name comes from the token.
    deviceLabel->setTextFormat(Qt::PlainText);
    prevButton = flatButton(QStringLiteral(":/images/icons/previous_icon.png"), tr("Previous"), tr("Show the previous task"), box);
    nextButtonWidget = flatButton(QStringLiteral(":/images/icons/next_icon.png"), tr("Next"), tr("Show the next task"), box);
    pageTitle = new QLabel(box);
    pageTitle->setTextFormat(Qt::PlainText);
    // Icon and texts stay empty here because setCloseMode supplies them for both modes.
    cancelButton = flatButton(QString(), QString(), QString(), box);
    setCloseMode(false);
    pageStack = new QStackedWidget(box);

    auto* top = new QHBoxLayout;
    top->addWidget(deviceLabel);
    top->addStretch();
    top->addWidget(prevButton);
    top->addWidget(nextButtonWidget);
    auto* titleRow = new QHBoxLayout;
    titleRow->addSpacing(20);
    titleRow->addWidget(pageTitle);
    titleRow->addStretch();
    titleRow->addWidget(cancelButton);
    auto* pageRow = new QHBoxLayout;
    pageRow->addSpacing(20);
    pageRow->addWidget(pageStack);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setSizeConstraint(QLayout::SetMinimumSize);
    boxLayout->addLayout(top);
    boxLayout->addLayout(titleRow);
    boxLayout->addLayout(pageRow);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(box);

    // The buttons look like buttons only under the mouse or with the focus.
    for (QPushButton* button : { prevButton, nextButtonWidget, cancelButton })
        button->installEventFilter(this);

    connect(prevButton, &QPushButton::clicked, this, &DeviceTransactionWidget::onPrevPushButton);
    connect(nextButtonWidget, &QPushButton::clicked, this, &DeviceTransactionWidget::onNextPushButton);
    connect(cancelButton, &QPushButton::clicked, this, &DeviceTransactionWidget::onCancelOrRemovePushButtonClicked);
    connect(pageStack, &QStackedWidget::currentChanged, this, &DeviceTransactionWidget::onCurrentChanged);
}

void DeviceTransactionWidget::addTransaction(Transaction* transaction)
{
    auto* page = new TransactionWidget(transaction, pageStack);
    connect(page, &TransactionWidget::finished, this, &DeviceTransactionWidget::onTransactionWidgetFinished);
    pageStack->addWidget(page);
    setVisible(true);
    // The first page became the current one and set the buttons; later
    // pages only make "next" available.
    onCurrentChanged(pageStack->currentIndex());
}

void DeviceTransactionWidget::cancelAll()
{
    // cancel() may emit finished at once, but no handler here removes a page, so the indexes stay
    // valid during the loop.
    for (int i = 0; i < pageStack->count(); ++i) {
        auto* page = static_cast<TransactionWidget*>(pageStack->widget(i));
        if (!page->isDone())
            page->cancel();
    }
}

TransactionWidget* DeviceTransactionWidget::currentPage() const
{
    // The cast relies on addTransaction being the one place that fills the stack; a widget of
    // another type added through pages() would break it. An empty stack gives null.
    return static_cast<TransactionWidget*>(pageStack->currentWidget());
}

void DeviceTransactionWidget::setCloseMode(bool close)
{
    // Records what the button shows. The click handler asks the page itself, not this flag.
    closeMode = close;
    if (close) {
        cancelButton->setIcon(QIcon(QStringLiteral(":/images/icons/close.png")));
        cancelButton->setToolTip(tr("Close"));
        cancelButton->setAccessibleName(tr("Close the finished task"));
    } else {
        cancelButton->setIcon(QIcon(QStringLiteral(":/images/icons/cancel_icon.png")));
        cancelButton->setToolTip(tr("Cancel"));
        cancelButton->setAccessibleName(tr("Cancel the task"));
    }
}

void DeviceTransactionWidget::onCurrentChanged(int idx)
{
    // With idx -1 (empty stack) there is no page: mode and title keep their last values and the
    // lines below disable all three buttons.
    if (auto* page = static_cast<TransactionWidget*>(pageStack->widget(idx))) {
        setCloseMode(page->isDone());
        pageTitle->setText(page->title());
    }
    cancelButton->setEnabled(idx != -1);
    prevButton->setEnabled(idx > 0);
    // With three pages, index 2 fails 2 < 2, so "next" is off on the last page; index 0 turns
    // "previous" off.
    nextButtonWidget->setEnabled(idx != -1 && idx < pageStack->count() - 1);
}

void DeviceTransactionWidget::onPrevPushButton()
{
    // No range check is needed: the button is disabled on the first page, and QStackedWidget
    // ignores an index without a widget.
    pageStack->setCurrentIndex(pageStack->currentIndex() - 1);
}

void DeviceTransactionWidget::onNextPushButton()
{
    pageStack->setCurrentIndex(pageStack->currentIndex() + 1);
}

void DeviceTransactionWidget::onTransactionWidgetFinished()
{
    // A page finishing in the background must not change the button of the page shown; its state
    // is picked up by onCurrentChanged when the user turns to it.
    if (sender() == pageStack->currentWidget()) {
        setCloseMode(true);
        cancelButton->setEnabled(true);
    }
}

void DeviceTransactionWidget::onCancelOrRemovePushButtonClicked()
{
    TransactionWidget* page = currentPage();
    if (!page)
        return;
    // Must come before cancel(): a waiting page emits finished inside that call, which enables the
    // button again as a close button. Disabling afterwards would leave it dead.
    cancelButton->setEnabled(false);
    if (!page->isDone()) {
        // Comes back as a close button when the page reports it finished.
        page->cancel();
        return;
    }
    // Removing the page makes a neighbour current, and onCurrentChanged then enables the button
    // again for it. The stack does not delete a removed widget, hence the explicit delete.
    pageStack->removeWidget(page);
    delete page;
    if (pageStack->count() == 0)
        close();
}

bool DeviceTransactionWidget::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        if (auto* button = qobject_cast<QPushButton*>(watched)) {
            // The event settles the half it reports, the button's state the other half. On Leave
            // with the focus still there, hovered is false and focused true, so the button stays
            // raised.
            const bool hovered = event->type() == QEvent::Enter
                                 || (event->type() != QEvent::Leave && button->underMouse());
            const bool focused = event->type() == QEvent::FocusIn
                                 || (event->type() != QEvent::FocusOut && button->hasFocus());
            button->setFlat(!hovered && !focused);
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
