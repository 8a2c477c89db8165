/*
 * Declares the wizard's closing page, a single label whose text the dialog sets just before it
 * moves here from the update page.
 */
#ifndef TAVRIX_UPDATE_FIRMWARE_CONCLUSION_PAGE_H
#define TAVRIX_UPDATE_FIRMWARE_CONCLUSION_PAGE_H

#include "dialogs/firmware/BasePage.h"

class QLabel;

namespace NS_UpdateFirmwareDialogPages {

// How the update ended.
class ConclusionPage : public BasePage
{
    Q_OBJECT

public:
    ConclusionPage(UpdateFirmwareData* data, QWidget* parent = nullptr);

    void setStatusMessage(const QString& text);
    QString statusMessage() const;

private:
    QLabel* m_label;
};

} // namespace NS_UpdateFirmwareDialogPages

#endif
