/*
 * Fills the inherited prompt after the base constructor has connected the field, so the name
 * passes through labelChanged too.
 */
#include "dialogs/auth/AuthenticationGroupEditingDialog.h"

#include <QLineEdit>

namespace NS_AuthenticationDataStorageDialog {

AuthenticationGroupEditingDialog::AuthenticationGroupEditingDialog(const QString& name, QWidget* parent)
    : AuthenticationGroupAddingDialog(parent)
{
    nameField()->setText(name);
}

} // namespace NS_AuthenticationDataStorageDialog
