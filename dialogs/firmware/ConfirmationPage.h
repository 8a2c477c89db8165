#ifndef TAVRIX_UPDATE_FIRMWARE_CONFIRMATION_PAGE_H
#define TAVRIX_UPDATE_FIRMWARE_CONFIRMATION_PAGE_H

#include "dialogs/firmware/BasePage.h"

class QLabel;

namespace NS_UpdateFirmwareDialogPages {

// The token, its current and its new firmware version and the image's
// SHA-256, for a last look before the token is restarted.
class ConfirmationPage : public BasePage
{
    Q_OBJECT

public:
    ConfirmationPage(UpdateFirmwareData* data, QWidget* parent = nullptr);

    void pageEntered() override;

private:
    QLabel* m_label;
    QLabel* m_digestCaption;
    QLabel* m_digest;
};

} // namespace NS_UpdateFirmwareDialogPages

#endif
