#ifndef TAVRIX_INIT_KEY_SOURCE_PAGE_H
#define TAVRIX_INIT_KEY_SOURCE_PAGE_H

#include "dialogs/init/BasePage.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QToolButton;

namespace NS_InitializeDeviceDialogPages {

// Where the token's keys come from: generated now (and saved to a backup
// file, unless the user declines) or loaded from such a backup file.
class CryptographicKeySourcePage : public BasePage
{
    Q_OBJECT

public:
    CryptographicKeySourcePage(InitializationParameters* parameters, QWidget* parent = nullptr);

    bool isComplete() const override;
    bool validatePage() override;

    QRadioButton* generateButton() const { return m_generate; }
    QRadioButton* loadButton() const { return m_load; }
    QCheckBox* saveCheckBox() const { return m_save; }
    QLineEdit* backupFileEdit() const { return m_backupFile; }
    QLineEdit* keyFileEdit() const { return m_keyFile; }

public slots:
    void toggle(bool checked);
    void genKeysSaveCheckBoxStateChanged(int state);
    void updateGenKeysSaveLineEdit();
    void updateGetKeysOpenLineEdit();

private:
    void updateEnabling();

    QRadioButton* m_generate;
    QCheckBox* m_save;
    QLineEdit* m_backupFile;
    QToolButton* m_backupBrowse;
    QRadioButton* m_load;
    QLineEdit* m_keyFile;
    QToolButton* m_keyBrowse;
};

} // namespace NS_InitializeDeviceDialogPages

#endif
