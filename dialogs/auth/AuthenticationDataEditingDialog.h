#ifndef TAVRIX_AUTHENTICATION_DATA_EDITING_DIALOG_H
#define TAVRIX_AUTHENTICATION_DATA_EDITING_DIALOG_H

#include "dialogs/auth/AuthenticationDataAddingDialog.h"

#include <cstdint>

namespace NS_AuthenticationDataStorageDialog {

// The record dialog filled with a stored record. The password comes as the
// token's 128-byte read buffer: the dialog takes the bytes up to the first
// zero byte and overwrites each one it took in the caller's buffer.
class AuthenticationDataEditingDialog : public AuthenticationDataAddingDialog
{
    Q_OBJECT

public:
    AuthenticationDataEditingDialog(const AuthenticationGroups& groups, int groupNumber, const QString& label,
                                    const QString& website, const QString& login,
                                    uint8_t password[PasswordBytes::Capacity], QWidget* parent = nullptr);
};

} // namespace NS_AuthenticationDataStorageDialog

#endif
