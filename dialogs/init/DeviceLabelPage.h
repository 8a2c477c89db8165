/*
 * Declares a wizard page built around a DeviceLabelWidget, with a slot that takes a readiness flag
 * and overrides of the two wizard hooks that enable Next and vet the page before the wizard moves
 * on.
 */
#ifndef TAVRIX_INIT_DEVICE_LABEL_PAGE_H
#define TAVRIX_INIT_DEVICE_LABEL_PAGE_H

#include "dialogs/init/BasePage.h"

namespace NS_DeviceLabelDialog {
class DeviceLabelWidget;
}

namespace NS_InitializeDeviceDialogPages {

// The token's new label.
class DeviceLabelPage : public BasePage
{
    Q_OBJECT

public:
    DeviceLabelPage(InitializationParameters* parameters, QWidget* parent = nullptr);

    bool isComplete() const override;
    bool validatePage() override;

    NS_DeviceLabelDialog::DeviceLabelWidget* labelWidget() const { return m_labelWidget; }

public slots:
    void deviceLabelReady(bool ready);

private:
    NS_DeviceLabelDialog::DeviceLabelWidget* m_labelWidget;
    bool m_ready;
};

} // namespace NS_InitializeDeviceDialogPages

#endif
