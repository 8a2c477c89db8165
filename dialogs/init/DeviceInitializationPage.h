#ifndef TAVRIX_INIT_DEVICE_INITIALIZATION_PAGE_H
#define TAVRIX_INIT_DEVICE_INITIALIZATION_PAGE_H

#include "dialogs/init/BasePage.h"

class QLabel;
class QProgressBar;

namespace NS_InitializeDeviceDialogPages {

// Runs the initialization when it becomes current: the key block (generated,
// and backed up, or loaded), then erase, keys, PINs and label on the token,
// with a status line and a progress bar. It ends by emitting finish().
class DeviceInitializationPage : public BasePage
{
    Q_OBJECT

public:
    DeviceInitializationPage(InitializationParameters* parameters, QWidget* parent = nullptr);

    bool isComplete() const override { return false; }
    void pageEntered() override;

    QLabel* statusLabel() const { return m_status; }
    QProgressBar* progressBar() const { return m_progress; }

private:
    // The finish text.
    QString runSequence();
    void showStatus(const QString& text);
    void advance(int steps);
    // Sets `message` (with `code`'s text) as the token's error and returns it.
    QString fail(const QString& message, int code);

    QLabel* m_status;
    QProgressBar* m_progress;
    bool m_started = false;
};

} // namespace NS_InitializeDeviceDialogPages

#endif
