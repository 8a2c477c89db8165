#ifndef TAVRIX_UPDATE_FIRMWARE_BASE_PAGE_H
#define TAVRIX_UPDATE_FIRMWARE_BASE_PAGE_H

#include "dialogs/firmware/UpdateFirmwareData.h"

#include <QWizardPage>

class QVBoxLayout;

namespace NS_UpdateFirmwareDialogPages {

// Common page of the update wizard: its contents on the left, the banner at
// the right edge, a run-once flag for work done on the first entry.
class BasePage : public QWizardPage
{
    Q_OBJECT

public:
    BasePage(UpdateFirmwareData* data, QWidget* parent = nullptr);

    // The user confirmed cancelling: the page lets go (default: at once).
    virtual void abortRequest();
    // The wizard shows this page now.
    virtual void pageEntered();

signals:
    void readyForAbort();
    void finish(QString statusMessage, int status);

protected:
    // Where subclasses put their widgets.
    QVBoxLayout* contentLayout() const { return m_content; }
    bool runOnce() const { return m_runOnce; }

    UpdateFirmwareData* data;

private:
    QVBoxLayout* m_content;
    bool m_runOnce = true;
};

} // namespace NS_UpdateFirmwareDialogPages

#endif
