#ifndef TAVRIX_CORPORATE_KEY_GROUP_ADDING_DIALOG_H
#define TAVRIX_CORPORATE_KEY_GROUP_ADDING_DIALOG_H

#include "dialogs/corporate/CorporateKeyGroupBaseDialog.h"

class QSpinBox;

namespace NS_CorporateKeyManager {

// A new group: its name and how many keys it gets (1 to the given maximum).
class CorporateKeyGroupAddingDialog : public CorporateKeyGroupBaseDialog
{
    Q_OBJECT

public:
    CorporateKeyGroupAddingDialog(QWidget* parent, int maximumKeyCount);

    int keyCount() const;
    QSpinBox* keyCountSpinBox() const { return m_keyCount; }

private:
    QSpinBox* m_keyCount;
};

} // namespace NS_CorporateKeyManager

#endif
