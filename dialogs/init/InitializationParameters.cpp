#include "dialogs/init/InitializationParameters.h"

#include "device/ByteHelpers.h"
#include "dialogs/init/KeyBlock.h"

namespace NS_InitializeDeviceDialog {

InitializationParameters::InitializationParameters(const SPDevice& device)
    : device(device)
{
    fillBytes(adminPin, 0, sizeof adminPin);
    fillBytes(userPin, 0, sizeof userPin);
    fillBytes(alarmPin, 0, sizeof alarmPin);
    fillBytes(label, 0, sizeof label);
}

InitializationParameters::~InitializationParameters()
{
    scrubBytes(adminPin, sizeof adminPin);
    scrubBytes(userPin, sizeof userPin);
    scrubBytes(alarmPin, sizeof alarmPin);
    scrubBytes(label, sizeof label);
    KeyBlock::wipe(keyBlock);
}

} // namespace NS_InitializeDeviceDialog
