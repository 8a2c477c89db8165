#ifndef TAVRIX_PRIVATE_DISK_MANAGER_DIALOG_H
#define TAVRIX_PRIVATE_DISK_MANAGER_DIALOG_H

#include "device/Device.h"

#include <QDialog>

class QCheckBox;
class Ui_PrivateDiskManagerDialog;

namespace NS_PrivateDiskManagerDialog {

// Mounts (with the user PIN) or unmounts the private disks of the token's
// storages the user ticks.
class PrivateDiskManagerDialog : public QDialog
{
    Q_OBJECT

public:
    enum Mode { Mount = 1, Unmount = 2 };

    PrivateDiskManagerDialog(const SPDevice& device, int mode, QWidget* parent = nullptr);
    ~PrivateDiskManagerDialog() override;

public slots:
    int exec() override;
    void storageCheckBoxStateChenged(int state);
    void accept() override;

private:
    void setUpStorage(QCheckBox* box, const QString& storageName, bool present, uint8_t state, bool mounted,
                      const char* privateLabel);

    Ui_PrivateDiskManagerDialog* ui;
    SPDevice device;
    int mode;
};

} // namespace NS_PrivateDiskManagerDialog

#endif
