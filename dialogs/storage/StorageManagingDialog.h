#ifndef TAVRIX_STORAGE_MANAGING_DIALOG_H
#define TAVRIX_STORAGE_MANAGING_DIALOG_H

#include "device/Device.h"

#include <QDialog>
#include <QMetaType>

#include <cstdint>

class Ui_StorageManagingDialog;

// Action value carried by the action combo box: what init_storage is asked to do.
typedef qint32 init_parameter_typedef;

namespace NS_StorageManagingDialog {

// Splits a storage of the token (USB flash or SD card) into a public and a
// private disk, formats the private disk again, or renames both disks. The
// work is one init_storage command, run while the dialog shows its progress.
class StorageManagingDialog : public QDialog
{
    Q_OBJECT

public:
    // Storage selection: bit 0 the USB flash, bit 1 the SD card.
    enum StorageBits { UsbFlashBit = 1, SdCardBit = 2 };

    StorageManagingDialog(const SPDevice& device, int storageSelection, QWidget* parent = nullptr);
    ~StorageManagingDialog() override;

    // Size in MiB of a storage of `sectorCount` sectors of `sectorSize` bytes.
    static uint32_t totalMiB(uint32_t sectorSize, uint32_t sectorCount);
    // Largest private disk offered for a storage of `totalMiB`: half of it,
    // at most 2048 MiB.
    static int privateMaximum(uint32_t totalMiB);

    // Longest label in UTF-8 bytes: the 32-byte field keeps its terminator.
    static constexpr int labelFieldBytes = 32;

public slots:
    int exec() override;
    void onStorageComboBoxCurrentIndexChanged(int index);
    void onActionComboBoxCurrentIndexChanged(int index);
    void onPublicSizeSpinBoxValueChanged(int value);
    void onPrivateSizeSpinBoxValueChanged(int value);
    void updateState(const QString& text = QString());
    void accept() override;

private:
    static void reportProgress(void* target, int value);
    void showFields(bool labels, bool sizes);
    bool currentAction(init_parameter_typedef* action) const;
    bool confirmErase(init_parameter_typedef action);

    Ui_StorageManagingDialog* ui;
    SPDevice device;
    int storageSelection;
    uint32_t total = 0;
};

} // namespace NS_StorageManagingDialog

#endif
