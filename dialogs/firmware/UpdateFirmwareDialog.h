#ifndef TAVRIX_UPDATE_FIRMWARE_DIALOG_H
#define TAVRIX_UPDATE_FIRMWARE_DIALOG_H

#include "dialogs/firmware/UpdateFirmwareData.h"

#include <QWizard>

namespace NS_UpdateFirmwareDialogPages {
class BasePage;
class ConclusionPage;
} // namespace NS_UpdateFirmwareDialogPages

namespace NS_UpdateFirmwareDialog {

// Loads a new firmware image from a file into one token: introduction,
// image file, confirmation, the update itself, conclusion. Closes as
// accepted only when the token came back with the image's version.
class UpdateFirmwareDialog : public QWizard
{
    Q_OBJECT

public:
    enum PageId { IntroPageId = 0, SourcePageId, ConfirmationPageId, UpdatePageId, ConclusionPageId };

    UpdateFirmwareDialog(const SPDevice& device, QWidget* parent = nullptr);
    ~UpdateFirmwareDialog() override;

    // The status the update ended with (0 updated, -1 failed).
    int status() const { return m_status; }

public slots:
    void accept() override;
    void reject() override;
    void currentPageChanged(int id);
    void abort();
    void jumpToConclusionPage(QString statusMessage, int status);

private:
    NS_UpdateFirmwareDialogPages::BasePage* basePage(int id) const;

    NS_UpdateFirmwareDialogPages::UpdateFirmwareData m_data;
    NS_UpdateFirmwareDialogPages::ConclusionPage* m_conclusion;
    int m_currentId = -1;
    int m_status = 0;
};

} // namespace NS_UpdateFirmwareDialog

#endif
