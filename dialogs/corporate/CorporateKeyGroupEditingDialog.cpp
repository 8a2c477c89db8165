/*
 * Fills the base dialog's name field with the current name and offers a button that writes the
 * stored one back. Both go through setText(), so the base class applies its length limit and OK
 * rule to them as well.
 */
#include "dialogs/corporate/CorporateKeyGroupEditingDialog.h"

#include "dialogs/common/LineEdit.h"

#include <QGridLayout>
#include <QIcon>
#include <QToolButton>

namespace NS_CorporateKeyManager {

CorporateKeyGroupEditingDialog::CorporateKeyGroupEditingDialog(const QString& currentName, const QString& storedName,
                                                               QWidget* parent)
    : CorporateKeyGroupBaseDialog(parent)
    , m_storedName(storedName)
    , m_reset(new QToolButton(this))
{
    setWindowTitle(tr("Corporate key group editing"));
    nameEdit()->setText(currentName);
    m_reset->setIcon(QIcon(QStringLiteral(":/images/icons/reset_icon.png")));
    m_reset->setText(tr("Reset"));
    m_reset->setToolTip(tr("Reset name"));
    m_reset->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    grid()->addWidget(m_reset, 0, 2);
    // An empty stored name leaves nothing to return to; editGroup() passes one for a file group
    // that is not Actual.
    m_reset->setVisible(!storedName.isEmpty());
    connect(m_reset, &QToolButton::clicked, this, &CorporateKeyGroupEditingDialog::onResetButton);
    nameEdit()->setFocus();
    nameEdit()->selectAll();
}

void CorporateKeyGroupEditingDialog::onResetButton()
{
    nameEdit()->setText(m_storedName);
}

} // namespace NS_CorporateKeyManager
