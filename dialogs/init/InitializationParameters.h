#ifndef TAVRIX_INITIALIZATION_PARAMETERS_H
#define TAVRIX_INITIALIZATION_PARAMETERS_H

#include "device/Device.h"
#include "protocol/tavrix_constants.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace NS_InitializeDeviceDialog {

// What the initialization wizard's pages collect and its sequence uses. The
// PINs, the label and the key block are wiped when the record goes.
struct InitializationParameters
{
    explicit InitializationParameters(const SPDevice& device);
    ~InitializationParameters();
    InitializationParameters(const InitializationParameters&) = delete;
    InitializationParameters& operator=(const InitializationParameters&) = delete;

    SPDevice device;
    QString backupFileName; // where generated keys are saved; empty: no backup
    QString keyFileName;    // the backup the keys were loaded from; empty: generated
    uint8_t adminPin[TAVRIX_PIN_SIZE];
    uint8_t userPin[TAVRIX_PIN_SIZE];
    uint8_t alarmPin[TAVRIX_PIN_SIZE];
    bool alarmPinSet = false;
    char label[TAVRIX_DEVICE_NAME_SIZE];
    QByteArray keyBlock;
};

} // namespace NS_InitializeDeviceDialog

#endif
