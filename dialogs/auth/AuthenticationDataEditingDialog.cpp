/*
 * Opens the adding dialog on a stored record: the constructor loads the texts and password into
 * the inherited fields and leaves later behaviour to the base class. Signals are blocked during
 * loading, so the closing updateState() is what sets the buttons.
 */
#include "dialogs/auth/AuthenticationDataEditingDialog.h"

#include "dialogs/common/LineEdit.h"

namespace NS_AuthenticationDataStorageDialog {

AuthenticationDataEditingDialog::AuthenticationDataEditingDialog(const AuthenticationGroups& groups, int groupNumber,
                                                                 const QString& label, const QString& website,
                                                                 const QString& login,
                                                                 uint8_t password[PasswordBytes::Capacity],
                                                                 QWidget* parent)
    : AuthenticationDataAddingDialog(groups, groupNumber, parent)
{
    for (LineEdit* field : {descriptionField(), websiteField(), loginField()}) {
        const bool blocked = field->blockSignals(true);
        // A token field filled to its last byte holds one byte more than a
        // record may carry back.
        const QString& text = field == descriptionField() ? label : field == websiteField() ? website : login;
        // Clipped here because the blocked signals keep updateState() from doing it.
        field->setText(LineEdit::clipped(text, field->maximumLength()));
        field->blockSignals(blocked);
    }
    // Must come before updateState(), which compares the two passwords this sets.
    setPasswords(password, PasswordBytes::Capacity);
    updateState();
}

} // namespace NS_AuthenticationDataStorageDialog
