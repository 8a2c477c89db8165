#include "ConclusionPage.h"

#include <QLabel>
#include <QVBoxLayout>

namespace NS_UpdateFirmwareDialogPages {

ConclusionPage::ConclusionPage(UpdateFirmwareData* data, QWidget* parent)
    : BasePage(data, parent)
    , m_label(new QLabel(this))
{
    setTitle(tr("Conclusion"));
    setFinalPage(true);
    m_label->setObjectName(QStringLiteral("statusMessageLabel"));
    m_label->setWordWrap(true);
    // Error texts come from the token and the device layer: shown as they are.
    m_label->setTextFormat(Qt::PlainText);
    contentLayout()->addWidget(m_label);
    contentLayout()->addStretch();
}

void ConclusionPage::setStatusMessage(const QString& text)
{
    m_label->setText(text);
}

QString ConclusionPage::statusMessage() const
{
    return m_label->text();
}

} // namespace NS_UpdateFirmwareDialogPages
