#ifndef TAVRIX_AUTHENTICATION_GROUP_EDITING_DIALOG_H
#define TAVRIX_AUTHENTICATION_GROUP_EDITING_DIALOG_H

#include "dialogs/auth/AuthenticationGroupAddingDialog.h"

namespace NS_AuthenticationDataStorageDialog {

// The group name dialog, filled with the group's current name.
class AuthenticationGroupEditingDialog : public AuthenticationGroupAddingDialog
{
    Q_OBJECT

public:
    AuthenticationGroupEditingDialog(const QString& name, QWidget* parent = nullptr);
};

} // namespace NS_AuthenticationDataStorageDialog

#endif
