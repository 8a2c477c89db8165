/*
 * Puts a PinWidget on a wizard page and ties its state to the wizard's navigation. The widget's
 * completeness signal arrives in pinReady(), which caches it for isComplete(). Its completed
 * signal arrives in pinComplete(), which turns Enter into a move to the next page.
 */
#include "dialogs/init/PINSetPage.h"

#include "dialogs/pin/PinWidget.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QWizard>

namespace NS_InitializeDeviceDialogPages {

namespace {
constexpr int minimumPinLength = 4;
}

// The widget emits its first completeness signal in its own constructor, before the connection
// below exists, so m_ready starts from isComplete(). An alarm PIN page, with both fields empty, is
// complete from the start.
PINSetPage::PINSetPage(InitializationParameters* parameters, int purpose, const QString& title, QWidget* parent)
    : BasePage(parameters, parent)
    , m_pinWidget(new NS_PinDialog::PinWidget(purpose, minimumPinLength, this))
    , m_ready(m_pinWidget->isComplete())
{
    setTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pinWidget, 0, Qt::AlignHCenter);
    layout->addStretch();
    addBanner(layout);
    connect(m_pinWidget, &NS_PinDialog::PinWidget::pinCompleteChaged, this, &PINSetPage::pinReady);
    connect(m_pinWidget, &NS_PinDialog::PinWidget::completed, this, &PINSetPage::pinComplete);
}

void PINSetPage::initializePage()
{
    // What was typed stays when the user comes back; only the focus moves in.
    if (QLineEdit* first = m_pinWidget->newPinField())
        first->setFocus(Qt::OtherFocusReason);
}

bool PINSetPage::isComplete() const
{
    return m_ready;
}

void PINSetPage::pinReady(bool ready)
{
    // Stored first, since completeChanged() makes the wizard ask isComplete() again.
    m_ready = ready;
    emit completeChanged();
}

void PINSetPage::pinComplete(QDialogButtonBox::StandardButtons standardButton)
{
    if (standardButton == QDialogButtonBox::Ok) {
        if (m_ready && wizard())
            wizard()->next();
        return;
    }
    QMessageBox::critical(this, tr("Internal error"),
                          tr("Unsupported action: standardButton %1").arg(int(standardButton)));
}

} // namespace NS_InitializeDeviceDialogPages
