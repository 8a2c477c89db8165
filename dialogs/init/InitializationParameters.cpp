/*
 * Lays out the three PINs one after another in one locked buffer and the key block in another,
 * zeroes the PINs and the label, and overwrites PINs, label and key block on destruction.
 */
#include "dialogs/init/InitializationParameters.h"

#include "device/ByteHelpers.h"

namespace NS_InitializeDeviceDialog {

InitializationParameters::InitializationParameters(const SPDevice& device)
    : pinMemory(3 * TAVRIX_PIN_SIZE)
    , keyMemory(KeyBlock::size)
    , device(device)
    , adminPin(pinMemory.array<TAVRIX_PIN_SIZE>(0))
    , userPin(pinMemory.array<TAVRIX_PIN_SIZE>(TAVRIX_PIN_SIZE))
    , alarmPin(pinMemory.array<TAVRIX_PIN_SIZE>(2 * TAVRIX_PIN_SIZE))
    , keyBlock(keyMemory.array<KeyBlock::size>(0))
{
    // sizeof through an array reference gives the array's size, so this clears the whole PIN
    // field.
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
