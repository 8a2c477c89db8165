/*
 * Prompts for a name and lets OK follow the text: each edit passes through labelChanged, which
 * cuts the name to the byte limit and enables OK only when something is left. groupName returns
 * what the field holds at that moment, and nameField lets a derived dialog fill it in.
 */
#include "dialogs/auth/AuthenticationGroupAddingDialog.h"

#include "ui_AuthenticationGroupAddingDialog.h"

#include "dialogs/common/LineEdit.h"

#include <QPushButton>

namespace NS_AuthenticationDataStorageDialog {

namespace {

// The token's 256-byte name field keeps a terminating zero.
constexpr int maximumNameBytes = 255;

} // namespace

AuthenticationGroupAddingDialog::AuthenticationGroupAddingDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_AuthenticationGroupAddingDialog)
{
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->groupLineEdit, &QLineEdit::textChanged, this, &AuthenticationGroupAddingDialog::labelChanged);
    // The connection reports later changes only, so the slot is called once here to set OK for the
    // initial text.
    labelChanged(ui->groupLineEdit->text());
}

AuthenticationGroupAddingDialog::~AuthenticationGroupAddingDialog()
{
    delete ui;
}

QString AuthenticationGroupAddingDialog::groupName() const
{
    return ui->groupLineEdit->text();
}

QLineEdit* AuthenticationGroupAddingDialog::nameField() const
{
    return ui->groupLineEdit;
}

QDialogButtonBox* AuthenticationGroupAddingDialog::buttonBox() const
{
    return ui->buttonBox;
}

void AuthenticationGroupAddingDialog::labelChanged(const QString& text)
{
    const QString fitting = LineEdit::clipped(text, maximumNameBytes);
    if (fitting != text) {
        // Putting the text back calls this slot again with the short text.
        ui->groupLineEdit->setText(fitting);
        // The nested call has already set OK for the shortened text.
        return;
    }
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(!text.isEmpty());
}

} // namespace NS_AuthenticationDataStorageDialog
