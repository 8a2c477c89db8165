/*
 * Shows the wizard's closing message in a single wrapped label, which stays empty until setText()
 * is called.
 */
#include "dialogs/init/ConclusionPage.h"

#include <QLabel>
#include <QVBoxLayout>

namespace NS_InitializeDeviceDialogPages {

ConclusionPage::ConclusionPage(InitializationParameters* parameters, QWidget* parent)
    : BasePage(parameters, parent)
    , m_text(new QLabel(this))
{
    setTitle(tr("Conclusion"));
    m_text->setWordWrap(true);
    // The outcome can quote file names or error texts; plain text keeps characters such as < from
    // being read as markup.
    m_text->setTextFormat(Qt::PlainText);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addStretch();
    addBanner(layout);
}

void ConclusionPage::setText(const QString& text)
{
    m_text->setText(text);
}

} // namespace NS_InitializeDeviceDialogPages
