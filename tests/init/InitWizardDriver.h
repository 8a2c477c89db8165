#ifndef TAVRIX_TESTS_INIT_WIZARD_DRIVER_H
#define TAVRIX_TESTS_INIT_WIZARD_DRIVER_H

// Fills in the initialization wizard as a user would, from its first page
// to the confirmation page: generated keys (with a backup where a file is
// given), the administrator and user PINs of AdminTest on the on-screen
// keyboard, no alarm PIN, a label. A box the wizard asks (no backup, an
// existing backup file) is for the test's ModalDriver. Used by the wizard's
// own suite and by the fault suites that drive it.

#include "tests/admin/AdminTestSupport.h"

#include "dialogs/admin/DeviceLabelWidget.h"
#include "dialogs/init/CryptographicKeySourcePage.h"
#include "dialogs/init/DeviceLabelPage.h"
#include "dialogs/init/InitializeDeviceDialog.h"
#include "dialogs/init/PINSetPage.h"
#include "dialogs/pin/VirtualKeyboard.h"
#include "dialogs/pin/VirtualKeyboardButton.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

namespace InitWizardTest {

// Types a new PIN and its confirmation and finishes with the keyboard's
// Enter (an empty one skips the page).
inline bool enterWizardPin(NS_InitializeDeviceDialog::InitializeDeviceDialog& wizard, const QByteArray& pin)
{
    const int before = wizard.currentId();
    auto* page = qobject_cast<NS_InitializeDeviceDialogPages::PINSetPage*>(wizard.currentPage());
    if (!page || !AdminTest::fillPins(page->pinWidget(), QByteArray(), pin, pin))
        return false;
    if (pin.isEmpty()) {
        wizard.next();
    } else {
        VirtualKeyboardButton* enter = page->pinWidget()->keyboard()->key(VirtualKeyboard::Enter);
        if (!enter || !enter->isEnabled())
            return false;
        enter->click();
    }
    return wizard.currentId() == before + 1;
}

inline bool fillInWizard(NS_InitializeDeviceDialog::InitializeDeviceDialog& wizard, const QString& backup,
                         const QString& label)
{
    using NS_InitializeDeviceDialog::InitializeDeviceDialog;
    wizard.next();
    auto* keys = qobject_cast<NS_InitializeDeviceDialogPages::CryptographicKeySourcePage*>(
        wizard.page(InitializeDeviceDialog::KeySource));
    keys->generateButton()->setChecked(true);
    keys->saveCheckBox()->setChecked(!backup.isEmpty());
    keys->backupFileEdit()->setText(backup);
    wizard.next();
    if (wizard.currentId() != InitializeDeviceDialog::AdminPin || !enterWizardPin(wizard, AdminTest::adminPin)
        || !enterWizardPin(wizard, AdminTest::userPin) || !enterWizardPin(wizard, QByteArray()))
        return false;
    qobject_cast<NS_InitializeDeviceDialogPages::DeviceLabelPage*>(wizard.page(InitializeDeviceDialog::Label))
        ->labelWidget()
        ->lineEdit()
        ->setText(label);
    wizard.next();
    return wizard.currentId() == InitializeDeviceDialog::Confirmation;
}

} // namespace InitWizardTest

#endif
