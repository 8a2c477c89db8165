#ifndef TAVRIX_UPDATE_FIRMWARE_UPDATE_PAGE_H
#define TAVRIX_UPDATE_FIRMWARE_UPDATE_PAGE_H

#include "dialogs/firmware/BasePage.h"

class QLabel;
class QProgressBar;

namespace NS_UpdateFirmwareDialogPages {

// Runs the update once, the first time it is shown, with its status and
// progress; then hands the outcome to the conclusion page. Never complete:
// the wizard leaves it only through finish().
class FirmwareUpdatePage : public BasePage
{
    Q_OBJECT

public:
    FirmwareUpdatePage(UpdateFirmwareData* data, QWidget* parent = nullptr);

    bool isComplete() const override { return false; }
    void pageEntered() override;

private:
    void runUpdate();

    QLabel* m_status;
    QProgressBar* m_progress;
};

} // namespace NS_UpdateFirmwareDialogPages

#endif
