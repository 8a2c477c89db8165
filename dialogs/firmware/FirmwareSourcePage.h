#ifndef TAVRIX_UPDATE_FIRMWARE_SOURCE_PAGE_H
#define TAVRIX_UPDATE_FIRMWARE_SOURCE_PAGE_H

#include "dialogs/firmware/BasePage.h"

class QLineEdit;
class QRadioButton;
class QToolButton;

namespace NS_UpdateFirmwareDialogPages {

// Where the new firmware comes from: an image file on this computer. The
// file is read and checked when the user goes on.
class FirmwareSourcePage : public BasePage
{
    Q_OBJECT

public:
    FirmwareSourcePage(UpdateFirmwareData* data, QWidget* parent = nullptr);

    bool isComplete() const override;
    bool validatePage() override;

    QLineEdit* fileNameEdit() const { return m_fileName; }

public slots:
    void toggle(bool checked);
    void updateFileName();

private:
    QRadioButton* m_localFile;
    QLineEdit* m_fileName;
    QToolButton* m_browse;
};

} // namespace NS_UpdateFirmwareDialogPages

#endif
