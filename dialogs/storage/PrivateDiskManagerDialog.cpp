/*
 * Lets the user choose which private disks of one device to mount or unmount, then sends that
 * choice as a single command. exec() is the way in: it checks the device, writes the prompt and
 * has setUpStorage() prepare both check boxes. While the dialog is open, the boxes' change slot
 * decides whether OK is available. accept() reads the boxes back into a mask, so their state is
 * the only record of the choice, and mode selects the command.
 */
#include "PrivateDiskManagerDialog.h"

#include "ui_PrivateDiskManagerDialog.h"

#include "device/ByteHelpers.h"
#include "device/DeviceList.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_constants.h"
#include "protocol/tavrix_protocol.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

namespace NS_PrivateDiskManagerDialog {

PrivateDiskManagerDialog::PrivateDiskManagerDialog(const SPDevice& device, int mode, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_PrivateDiskManagerDialog)
    , device(device)
    , mode(mode)
{
    // Creates the widgets that the connections below refer to; the boxes get their texts and
    // states in exec().
    ui->setupUi(this);
    connect(ui->usbFlashCheckBox, &QCheckBox::stateChanged, this, &PrivateDiskManagerDialog::storageCheckBoxStateChenged);
    connect(ui->sdCardCheckBox, &QCheckBox::stateChanged, this, &PrivateDiskManagerDialog::storageCheckBoxStateChenged);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &PrivateDiskManagerDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &PrivateDiskManagerDialog::reject);
}

PrivateDiskManagerDialog::~PrivateDiskManagerDialog()
{
    // Frees only the struct of pointers; the widgets themselves are children of the dialog and go
    // with it.
    delete ui;
}

// The first condition that fails decides the text, and up to the mode test the box stays unticked
// and disabled. After that, Mount offers storages that are not mounted and any other mode offers
// the mounted ones.
void PrivateDiskManagerDialog::setUpStorage(QCheckBox* box, const QString& storageName, bool present, uint8_t state,
                                            bool mounted, const char* privateLabel)
{
    const QString label = fromUtf8Field(privateLabel);
    bool enabled = false;
    bool ticked = false;
    QString text;
    if (!present) {
        text = tr("%1: not connected").arg(storageName);
    } else if (!(state & TAVRIX_SS_INITIALIZED)) {
        text = tr("%1: not initialized (no private disk)").arg(storageName);
    } else if (!(state & TAVRIX_SS_OWN_KEYS)) {
        text = tr("%1: initialized by another set of keys").arg(storageName);
    } else if (mode == Mount) {
        // Ticked but disabled: accept() counts the box, while the OK check ignores it.
        if (mounted) {
            text = tr("%1: already mounted").arg(label);
            ticked = true;
        } else {
            text = label;
            enabled = true;
        }
    } else {
        if (mounted) {
            text = label;
            enabled = true;
        } else {
            text = tr("%1: not mounted").arg(label);
        }
    }
    box->setText(text);
    // The name says which storage the box is for; its state is read after it.
    box->setAccessibleDescription(text);
    box->setChecked(ticked);
    box->setEnabled(enabled);
}

int PrivateDiskManagerDialog::exec()
{
    // Returns without showing anything when the device is null or no longer in the list.
    if (!device || !DeviceList::instance()->contains(device))
        return Rejected;

    if (mode == Mount)
        ui->infoLabel->setText(tr("Select storages on Tavrix \"%1\" to mount").arg(device->name()));
    else
        ui->infoLabel->setText(tr("Select storages on Tavrix \"%1\" to unmount").arg(device->name()));
    // The dialog takes its size from its contents, which would wrap the
    // prompt at the narrow width of the check boxes, leaving a word or two on
    // a line of their own: a short prompt gets one line, a long one wraps at
    // a readable width.
    const QFontMetrics metrics = ui->infoLabel->fontMetrics();
    // If an average character is 7 pixels wide, the cap is 420: a 300 pixel prompt gets 302, a 600
    // pixel one gets 420 and wraps.
    ui->infoLabel->setMinimumWidth(qMin(metrics.horizontalAdvance(ui->infoLabel->text()) + 2, 60 * metrics.averageCharWidth()));
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);

    const StorageInfo& s = *device->storageInfo();
    setUpStorage(ui->usbFlashCheckBox, tr("USB falsh"), s.flags & TAVRIX_SF_USB_PRESENT, s.usbState,
                 s.flags & TAVRIX_SF_USB_PRIVATE_MOUNTED, s.usbPrivateLabel);
    setUpStorage(ui->sdCardCheckBox, tr("SD card"), s.flags & TAVRIX_SF_SD_PRESENT, s.sdState,
                 s.flags & TAVRIX_SF_SD_PRIVATE_MOUNTED, s.sdPrivateLabel);
    // Needed even though setChecked() can trigger the slot: it signals only a change, and does so
    // before setEnabled() has run for that box. Here both boxes are final.
    storageCheckBoxStateChenged(0);
    return QDialog::exec();
}

void PrivateDiskManagerDialog::storageCheckBoxStateChenged(int)
{
    // Only a box the user can change counts. When mounting with USB already mounted, its locked
    // tick leaves OK disabled until the SD card is ticked too.
    const bool any = (ui->usbFlashCheckBox->isEnabled() && ui->usbFlashCheckBox->isChecked())
                     || (ui->sdCardCheckBox->isEnabled() && ui->sdCardCheckBox->isChecked());
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(any);
}

void PrivateDiskManagerDialog::accept()
{
    // A ticked box that cannot be changed ("already mounted") stays in the
    // mask: the token mounts the whole set it is given.
    uint8_t mask = 0;
    // With USB already mounted and the SD card newly ticked, a mount sends both bits. For an
    // unmount the boxes start unticked, so the mask holds just what the user ticked.
    if (ui->usbFlashCheckBox->isChecked())
        mask |= TAVRIX_STORAGE_MASK_USB;
    if (ui->sdCardCheckBox->isChecked())
        mask |= TAVRIX_STORAGE_MASK_SD;

    int result = TAVRIX_OK;
    if (mode == Mount) {
        const uint8_t* pin = device->userPinCopy();
        // Without a PIN no mount command is sent and the dialog ends as rejected, with a message
        // only if the device reports an error.
        if (!pin) {
            if (device->hasError())
                QMessageBox::critical(this, tr("Error"), device->errorString());
            reject();
            return;
        }
        result = mount_private_disks(device->slot(), pin, mask);
        // Comes before the result is examined, so the copy is wiped on success and failure alike
        // and does not linger while an error box is open. Do not use pin after this.
        device->wipeUserPinCopy();
    } else if (mode == Unmount) {
        result = unmount_private_disks(device->slot(), mask);
    } else {
        // A mode that is neither Mount nor Unmount closes the dialog as accepted without sending a
        // command.
        QDialog::accept();
        return;
    }

    // The storage information is read again only after a success. A failure shows its message and
    // still ends as accepted, so the value from exec() does not tell the two apart.
    if (result == TAVRIX_OK) {
        device->readStorageInfo();
    } else {
        const QString error = QString::fromUtf8(error_text(result));
        QMessageBox::critical(this, tr("Error"),
                              mode == Mount ? tr("Failed to mount storage: %1.").arg(error)
                                            : tr("Failed to unmount storage: %1.").arg(error));
    }
    // The main window refreshes its panel either way.
    QDialog::accept();
}

} // namespace NS_PrivateDiskManagerDialog
