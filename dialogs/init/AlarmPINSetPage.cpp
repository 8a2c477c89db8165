/*
 * Specializes the PIN page for an optional PIN: validatePage() records in the shared parameters
 * both the PIN and whether there is one.
 */
#include "dialogs/init/AlarmPINSetPage.h"

#include "device/ByteHelpers.h"
#include "device/PinPurpose.h"
#include "dialogs/init/InitializationParameters.h"
#include "dialogs/pin/PinWidget.h"

namespace NS_InitializeDeviceDialogPages {

AlarmPINSetPage::AlarmPINSetPage(InitializationParameters* parameters, QWidget* parent)
    : PINSetPage(parameters, PinPurposeNewAlarm, tr("Alarm PIN"), parent)
{
}

bool AlarmPINSetPage::validatePage()
{
    if (m_pinWidget->newPin().isEmpty()) {
        // The user may return and clear a PIN accepted earlier, so the flag is reset and the old
        // bytes are wiped.
        parameters->alarmPinSet = false;
        scrubBytes(parameters->alarmPin, sizeof parameters->alarmPin);
        return true;
    }
    toPinBuffer(m_pinWidget->newPin(), parameters->alarmPin, TAVRIX_PIN_SIZE);
    parameters->alarmPinSet = true;
    return true;
}

} // namespace NS_InitializeDeviceDialogPages
