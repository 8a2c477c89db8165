#ifndef TAVRIX_AUTHENTICATION_GROUP_ADDING_DIALOG_H
#define TAVRIX_AUTHENTICATION_GROUP_ADDING_DIALOG_H

#include <QDialog>
#include <QString>

class Ui_AuthenticationGroupAddingDialog;
class QDialogButtonBox;
class QLineEdit;

namespace NS_AuthenticationDataStorageDialog {

// Asks for the name of a group of the token's password store. The name is
// kept within the 255 bytes (UTF-8) that the token's field holds.
class AuthenticationGroupAddingDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AuthenticationGroupAddingDialog(QWidget* parent = nullptr);
    ~AuthenticationGroupAddingDialog() override;

    QString groupName() const;

    QLineEdit* nameField() const;
    QDialogButtonBox* buttonBox() const;

public slots:
    void labelChanged(const QString& text);

protected:
    Ui_AuthenticationGroupAddingDialog* ui;
};

} // namespace NS_AuthenticationDataStorageDialog

#endif
