#ifndef TAVRIX_UPDATE_FIRMWARE_INTRO_PAGE_H
#define TAVRIX_UPDATE_FIRMWARE_INTRO_PAGE_H

#include "dialogs/firmware/BasePage.h"

namespace NS_UpdateFirmwareDialogPages {

// What the wizard does and how to leave it.
class IntroPage : public BasePage
{
    Q_OBJECT

public:
    IntroPage(UpdateFirmwareData* data, QWidget* parent = nullptr);
};

} // namespace NS_UpdateFirmwareDialogPages

#endif
