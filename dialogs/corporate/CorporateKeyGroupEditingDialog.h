#ifndef TAVRIX_CORPORATE_KEY_GROUP_EDITING_DIALOG_H
#define TAVRIX_CORPORATE_KEY_GROUP_EDITING_DIALOG_H

#include "dialogs/corporate/CorporateKeyGroupBaseDialog.h"

class QToolButton;

namespace NS_CorporateKeyManager {

// A new name for a group. With a stored name (the one the file or the token
// holds) a Reset button brings that name back.
class CorporateKeyGroupEditingDialog : public CorporateKeyGroupBaseDialog
{
    Q_OBJECT

public:
    CorporateKeyGroupEditingDialog(const QString& currentName, const QString& storedName, QWidget* parent = nullptr);

    QToolButton* resetButton() const { return m_reset; }

public slots:
    void onResetButton();

private:
    QString m_storedName;
    QToolButton* m_reset;
};

} // namespace NS_CorporateKeyManager

#endif
