/*
 * Supplies the user PIN page's purpose and title, and stores the entry in the shared record when
 * the wizard moves on.
 */
#include "dialogs/init/UserPINSetPage.h"

#include "device/ByteHelpers.h"
#include "device/PinPurpose.h"
#include "dialogs/init/InitializationParameters.h"
#include "dialogs/pin/PinWidget.h"

namespace NS_InitializeDeviceDialogPages {

UserPINSetPage::UserPINSetPage(InitializationParameters* parameters, QWidget* parent)
    : PINSetPage(parameters, PinPurposeNewUser, tr("User PIN"), parent)
{
}

bool UserPINSetPage::validatePage()
{
    toPinBuffer(m_pinWidget->newPin(), parameters->userPin, TAVRIX_PIN_SIZE);
    // The base page already keeps Next disabled while the entry is incomplete.
    return true;
}

} // namespace NS_InitializeDeviceDialogPages
