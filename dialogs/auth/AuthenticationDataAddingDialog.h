#ifndef TAVRIX_AUTHENTICATION_DATA_ADDING_DIALOG_H
#define TAVRIX_AUTHENTICATION_DATA_ADDING_DIALOG_H

#include "device/AuthenticationStore.h"
#include "dialogs/auth/PasswordBytes.h"

#include <QDialog>
#include <QHash>
#include <QString>

class LineEdit;
class QComboBox;
class QDialogButtonBox;
class Ui_AuthenticationDataAddingDialog;
class VirtualKeyboard;

namespace NS_AuthenticationDataStorageDialog {

// The token's groups as the storage window knows them, by name.
typedef QHash<QString, AuthenticationGroupRecord> AuthenticationGroups;

// Fills in one login record: group, description, website, login and the
// password, which is typed on the embedded on-screen keyboard only and kept
// as bytes. Every text stays within its field of the token's record.
class AuthenticationDataAddingDialog : public QDialog
{
    Q_OBJECT

public:
    // `groupNumber`: the group to offer first (AuthenticationStore::GeneralGroup
    // or an unknown number: "General").
    AuthenticationDataAddingDialog(const AuthenticationGroups& groups, int groupNumber, QWidget* parent = nullptr);
    ~AuthenticationDataAddingDialog() override;

    // The results, read after OK. Group number 32 is "General".
    int groupNumber() const;
    QString groupName() const;
    QString description() const;
    QString website() const;
    QString login() const;
    const PasswordBytes& password() const { return m_password; }
    bool isValid() const;

    QComboBox* groupBox() const;
    LineEdit* descriptionField() const;
    LineEdit* websiteField() const;
    LineEdit* loginField() const;
    LineEdit* passwordField() const;
    LineEdit* confirmationField() const;
    QDialogButtonBox* buttonBox() const;
    VirtualKeyboard* keyboard() const;

public slots:
    void updateState(const QString& text = QString());
    void keyPress(char character);
    void lineEditDeselet();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Shows the stored password of the editing dialog.
    void setPasswords(uint8_t* password, int length);

private:
    PasswordBytes* bytesOf(const LineEdit* field);
    bool isFocusInComboPopup() const;
    bool isOnScreenKey(const QWidget* widget) const;
    void typeIntoNextField();

    Ui_AuthenticationDataAddingDialog* ui;
    PasswordBytes m_password;
    PasswordBytes m_confirmation;
    LineEdit* m_currentField = nullptr;
    PasswordBytes* m_currentBytes = nullptr;
    QString m_comboBoxStyle;
    QString m_lineEditStyle;
};

} // namespace NS_AuthenticationDataStorageDialog

#endif
