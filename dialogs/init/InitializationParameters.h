#ifndef TAVRIX_INITIALIZATION_PARAMETERS_H
#define TAVRIX_INITIALIZATION_PARAMETERS_H

#include "device/Device.h"
#include "device/LockedBuffer.h"
#include "dialogs/init/KeyBlock.h"
#include "protocol/tavrix_constants.h"

#include <QString>

#include <cstdint>

namespace NS_InitializeDeviceDialog {

// What the initialization wizard's pages collect and its sequence uses. The
// PINs, the label and the key block are wiped when the record goes; the PINs,
// kept from their pages to the end of the wizard, and the key block, from the
// key page (loaded) or its generation to the end of the sequence, are on
// locked pages.
struct InitializationParameters
{
    explicit InitializationParameters(const SPDevice& device);
    ~InitializationParameters();
    InitializationParameters(const InitializationParameters&) = delete;
    InitializationParameters& operator=(const InitializationParameters&) = delete;

    LockedBuffer pinMemory; // first: the PIN fields below refer into it
    LockedBuffer keyMemory; // and the key block into this
    SPDevice device;
    QString backupFileName; // where generated keys are saved; empty: no backup
    QString keyFileName;    // the backup the keys were loaded from; empty: generated
    uint8_t (&adminPin)[TAVRIX_PIN_SIZE];
    uint8_t (&userPin)[TAVRIX_PIN_SIZE];
    uint8_t (&alarmPin)[TAVRIX_PIN_SIZE];
    bool alarmPinSet = false;
    char label[TAVRIX_DEVICE_NAME_SIZE];
    KeyBlock::Bytes& keyBlock;
};

} // namespace NS_InitializeDeviceDialog

#endif
