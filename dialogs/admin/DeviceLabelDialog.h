#ifndef TAVRIX_DEVICE_LABEL_DIALOG_H
#define TAVRIX_DEVICE_LABEL_DIALOG_H

#include "device/Device.h"

#include <QDialog>

class QDialogButtonBox;

namespace NS_DeviceLabelDialog {

class DeviceLabelWidget;

// Changes the token's label (its name), authorized by the administrator PIN.
class DeviceLabelDialog : public QDialog
{
    Q_OBJECT

public:
    DeviceLabelDialog(const SPDevice& device, int maximumBytes, QWidget* parent = nullptr);

    DeviceLabelWidget* labelWidget() const { return m_labelWidget; }
    QDialogButtonBox* buttonBox() const { return m_buttons; }

public slots:
    // Rejected at once, without showing anything, without a token.
    int exec() override;
    void accept() override;
    void deviceLabelComplete(bool ready);

private:
    SPDevice m_device;
    DeviceLabelWidget* m_labelWidget;
    QDialogButtonBox* m_buttons;
};

} // namespace NS_DeviceLabelDialog

#endif
