/*
 * Adds a key count to the shared name dialog, in the grid row below the name, and places it in the
 * tab order between the name and the buttons.
 */
#include "dialogs/corporate/CorporateKeyGroupAddingDialog.h"

#include "dialogs/common/LineEdit.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

namespace NS_CorporateKeyManager {

CorporateKeyGroupAddingDialog::CorporateKeyGroupAddingDialog(QWidget* parent, int maximumKeyCount)
    : CorporateKeyGroupBaseDialog(parent)
    , m_keyCount(new QSpinBox(this))
{
    setWindowTitle(tr("Corporate key group adding"));
    QLabel* label = new QLabel(tr("Key count"), this);
    label->setBuddy(m_keyCount);
    m_keyCount->setMinimum(1);
    // A maximum below 1 would pull the minimum down with it; idbAddSlot() therefore returns early
    // when no key is free.
    m_keyCount->setMaximum(maximumKeyCount);
    grid()->addWidget(label, 1, 0);
    grid()->addWidget(m_keyCount, 1, 1);
    setTabOrder(nameEdit(), m_keyCount);
    setTabOrder(m_keyCount, buttonBox());
    nameEdit()->setFocus();
}

int CorporateKeyGroupAddingDialog::keyCount() const
{
    return m_keyCount->value();
}

} // namespace NS_CorporateKeyManager
