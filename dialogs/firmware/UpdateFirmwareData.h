#ifndef TAVRIX_UPDATE_FIRMWARE_DATA_H
#define TAVRIX_UPDATE_FIRMWARE_DATA_H

#include "device/Device.h"
#include "firmware/FirmwareImage.h"

#include <QString>

namespace NS_UpdateFirmwareDialogPages {

// What the pages of the update wizard share; owned by the wizard.
struct UpdateFirmwareData
{
    SPDevice device;
    FirmwareImage firmware; // invalid (version 0) until the source page accepted a file
    QString fileName;
};

} // namespace NS_UpdateFirmwareDialogPages

#endif
