/*
 * Specializes the PIN page for the administrator: the base class is told which PIN to ask for, and
 * validatePage() stores the accepted entry in the wizard's shared parameters.
 */
#include "dialogs/init/AdminPINSetPage.h"

#include "device/ByteHelpers.h"
#include "device/PinPurpose.h"
#include "dialogs/init/InitializationParameters.h"
#include "dialogs/pin/PinWidget.h"

namespace NS_InitializeDeviceDialogPages {

AdminPINSetPage::AdminPINSetPage(InitializationParameters* parameters, QWidget* parent)
    : PINSetPage(parameters, PinPurposeNewAdmin, tr("Administrator PIN"), parent)
{
}

bool AdminPINSetPage::validatePage()
{
    toPinBuffer(m_pinWidget->newPin(), parameters->adminPin, TAVRIX_PIN_SIZE);
    return true;
}

} // namespace NS_InitializeDeviceDialogPages
