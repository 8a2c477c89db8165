/*
 * Lets the user split a storage of the token anew, format its private disk or rename its disks,
 * and sends the choice as one blocking init_storage call. exec fills the storage list and signals
 * do the rest: the chosen storage fills actions, labels and sizes, the chosen action shows or
 * hides fields, and updateState decides whether OK can be pressed. The two size slots share total
 * and keep both sizes together within it. accept then asks, fetches the PIN and runs the command,
 * after which the dialog closes on success and failure alike.
 */
#include "StorageManagingDialog.h"

#include "ui_StorageManagingDialog.h"

#include "device/ByteHelpers.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_constants.h"
#include "protocol/tavrix_protocol.h"

#include <QMessageBox>
#include <QPushButton>
#include <QVariant>

#include <climits>

namespace NS_StorageManagingDialog {

namespace {

// A size in MiB. sectorsPerMiB below has the same value but is a conversion factor, 1048576 / 512
// = 2048.
constexpr int privateDiskLimitMiB = 2048;
constexpr uint32_t sectorsPerMiB = 2048; // 512-byte sectors

bool storageInitialized(const StorageInfo& s, uint8_t storage)
{
    return (storage == TAVRIX_STORAGE_USB ? s.usbState : s.sdState) & TAVRIX_SS_INITIALIZED;
}

} // namespace

StorageManagingDialog::StorageManagingDialog(const SPDevice& device, int storageSelection, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_StorageManagingDialog)
    , device(device)
    , storageSelection(storageSelection)
{
    qRegisterMetaType<init_parameter_typedef>("init_parameter_typedef");
    ui->setupUi(this);
    setWindowTitle(tr("Storage managing"));
    ui->publicLabelLineEdit->setLengthLimits(1, labelFieldBytes);
    ui->privateLabelLineEdit->setLengthLimits(1, labelFieldBytes);
    // The bar keeps its room while hidden: the dialog must not change its
    // size while init_storage blocks the event loop.
    QSizePolicy barPolicy = ui->progressBar->sizePolicy();
    barPolicy.setRetainSizeWhenHidden(true);
    ui->progressBar->setSizePolicy(barPolicy);
    ui->progressBar->hide();

    connect(ui->storageComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &StorageManagingDialog::onStorageComboBoxCurrentIndexChanged);
    connect(ui->actionComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &StorageManagingDialog::onActionComboBoxCurrentIndexChanged);
    // The sliders drive the spin boxes here; the two size slots set the sliders in return. Setting
    // an unchanged value emits nothing, so the round trip ends by itself.
    connect(ui->publicSizeSlider, &QSlider::valueChanged, ui->publicSizeSpinBox, &QSpinBox::setValue);
    connect(ui->privateSizeSlider, &QSlider::valueChanged, ui->privateSizeSpinBox, &QSpinBox::setValue);
    connect(ui->publicSizeSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
            &StorageManagingDialog::onPublicSizeSpinBoxValueChanged);
    connect(ui->privateSizeSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
            &StorageManagingDialog::onPrivateSizeSpinBoxValueChanged);
    connect(ui->publicLabelLineEdit, &QLineEdit::textChanged, this, &StorageManagingDialog::updateState);
    connect(ui->privateLabelLineEdit, &QLineEdit::textChanged, this, &StorageManagingDialog::updateState);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &StorageManagingDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &StorageManagingDialog::reject);
}

StorageManagingDialog::~StorageManagingDialog()
{
    delete ui;
}

// Multiplies in 64 bits, since byte counts from 4 GiB on do not fit in 32: 15523840 sectors of 512
// bytes are 7948206080 bytes, and shifting by 20 gives 7580 MiB. A rest below one MiB is dropped.
uint32_t StorageManagingDialog::totalMiB(uint32_t sectorSize, uint32_t sectorCount)
{
    const quint64 mib = (quint64(sectorSize) * quint64(sectorCount)) >> 20;
    // Spin boxes count in int; no storage comes near that many MiB.
    return mib > quint64(INT_MAX) ? uint32_t(INT_MAX) : uint32_t(mib);
}

// 7580 gives 2048, 3000 gives 1500 and 1 gives 0. This is the split first offered; later the
// private maximum follows the public size.
int StorageManagingDialog::privateMaximum(uint32_t totalMiB)
{
    return totalMiB >= 2 * uint32_t(privateDiskLimitMiB) ? privateDiskLimitMiB : int(totalMiB / 2);
}

// Returns Rejected without showing anything when the device is missing or not ok, or when no
// selected storage is present. Clearing a filled list emits index -1, which the slot ignores.
int StorageManagingDialog::exec()
{
    if (!device || !device->isOk())
        return Rejected;
    const StorageInfo& s = *device->storageInfo();
    ui->storageComboBox->clear();
    // Adding the first entry selects it, which fills the rest of the form.
    if ((storageSelection & UsbFlashBit) && (s.flags & TAVRIX_SF_USB_PRESENT))
        ui->storageComboBox->addItem(tr("USB flash"), QVariant::fromValue<quint8>(TAVRIX_STORAGE_USB));
    if ((storageSelection & SdCardBit) && (s.flags & TAVRIX_SF_SD_PRESENT))
        ui->storageComboBox->addItem(tr("SD card"), QVariant::fromValue<quint8>(TAVRIX_STORAGE_SD));
    if (ui->storageComboBox->count() == 0)
        return Rejected;
    updateState();
    return QDialog::exec();
}

void StorageManagingDialog::onStorageComboBoxCurrentIndexChanged(int index)
{
    if (index < 0 || !device)
        return;
    const uint8_t storage = ui->storageComboBox->itemData(index).value<quint8>();
    const StorageInfo& s = *device->storageInfo();
    const bool usb = storage == TAVRIX_STORAGE_USB;
    const bool initialized = storageInitialized(s, storage);

    // Refilling selects the first entry, so a change of storage puts the action back to
    // initializing and shows all fields again.
    ui->actionComboBox->clear();
    ui->actionComboBox->addItem(tr("Initialize storage"),
                                QVariant::fromValue<init_parameter_typedef>(TAVRIX_INIT_STORAGE_FULL));
    if (initialized) {
        ui->actionComboBox->addItem(tr("Format private disk"),
                                    QVariant::fromValue<init_parameter_typedef>(TAVRIX_INIT_STORAGE_FORMAT_PRIVATE));
        ui->actionComboBox->addItem(tr("Change disk labels"),
                                    QVariant::fromValue<init_parameter_typedef>(TAVRIX_INIT_STORAGE_LABELS));
    }

    ui->publicLabelLineEdit->setText(fromUtf8Field(usb ? s.usbPublicLabel : s.sdPublicLabel));
    if (initialized)
        ui->privateLabelLineEdit->setText(fromUtf8Field(usb ? s.usbPrivateLabel : s.sdPrivateLabel));

    // total must be set before the spin boxes change, because their slots run at once and compute
    // with it. The private size goes first and the public one gets the remainder: 7580 MiB gives
    // 2048 private and 5532 public.
    total = usb ? totalMiB(s.usbSectorSize, s.usbSectorCount) : totalMiB(s.sdSectorSize, s.sdSectorCount);
    const int privateMax = privateMaximum(total);
    ui->privateSizeSpinBox->setMaximum(privateMax);
    ui->privateSizeSlider->setMaximum(privateMax);
    ui->privateSizeSpinBox->setValue(privateMax);
    const int publicMax = int(total) - privateMax;
    ui->publicSizeSpinBox->setMaximum(publicMax);
    ui->publicSizeSlider->setMaximum(publicMax);
    ui->publicSizeSpinBox->setValue(publicMax);
    updateState();
}

void StorageManagingDialog::showFields(bool labels, bool sizes)
{
    for (QWidget* w : {static_cast<QWidget*>(ui->publicLabelLabel), static_cast<QWidget*>(ui->publicLabelLineEdit),
                       static_cast<QWidget*>(ui->privateLabelLabel), static_cast<QWidget*>(ui->privateLabelLineEdit)})
        w->setVisible(labels);
    for (QWidget* w : {static_cast<QWidget*>(ui->publicSizeLabel), static_cast<QWidget*>(ui->publicSizeSpinBox),
                       static_cast<QWidget*>(ui->publicSizeSlider), static_cast<QWidget*>(ui->privateSizeLabel),
                       static_cast<QWidget*>(ui->privateSizeSpinBox), static_cast<QWidget*>(ui->privateSizeSlider)})
        w->setVisible(sizes);
}

// Returns false and leaves *action alone when no entry is current, as an invalid variant cannot
// convert to an int. Callers therefore preset the action they want as a fallback.
bool StorageManagingDialog::currentAction(init_parameter_typedef* action) const
{
    const QVariant data = ui->actionComboBox->currentData();
    if (!data.canConvert<init_parameter_typedef>())
        return false;
    *action = data.value<init_parameter_typedef>();
    return true;
}

void StorageManagingDialog::onActionComboBoxCurrentIndexChanged(int index)
{
    if (index < 0)
        return;
    init_parameter_typedef action = 0;
    if (!currentAction(&action))
        showFields(true, true);
    else if (action == TAVRIX_INIT_STORAGE_FULL)
        showFields(true, true);
    else if (action == TAVRIX_INIT_STORAGE_FORMAT_PRIVATE)
        showFields(false, false);
    else if (action == TAVRIX_INIT_STORAGE_LABELS)
        showFields(true, false);
    updateState();
}

// The private disk may take what the public one leaves, up to the limit. With a total of 7580, a
// public size of 6580 caps the private one at 1000, while 5000 leaves 2580, which is capped at
// 2048.
void StorageManagingDialog::onPublicSizeSpinBoxValueChanged(int value)
{
    const int privateMax = qMin(int(total) - value, privateDiskLimitMiB);
    // Lowering the maximum lowers the private size too, which runs its slot.
    ui->privateSizeSpinBox->setMaximum(qMax(0, privateMax));
    ui->privateSizeSlider->setMaximum(qMax(0, privateMax));
    ui->publicSizeSlider->setValue(value);
    updateState();
}

void StorageManagingDialog::onPrivateSizeSpinBoxValueChanged(int value)
{
    // With a total of 7580 and 1000 MiB private, the public disk may grow to 6580. A negative
    // maximum would pull the minimum of spin box and slider below zero too, hence qMax.
    const int publicMax = qMax(0, int(total) - value);
    ui->publicSizeSpinBox->setMaximum(publicMax);
    ui->publicSizeSlider->setMaximum(publicMax);
    ui->privateSizeSlider->setValue(value);
    updateState();
}

void StorageManagingDialog::updateState(const QString&)
{
    // A label keeps below its field's size, so the field keeps a terminator.
    for (LineEdit* edit : {ui->publicLabelLineEdit, ui->privateLabelLineEdit}) {
        // With a maximum of 32, a label of 32 bytes or more is cut to 31. setText emits
        // textChanged and so enters updateState again, where the shorter text passes this test and
        // the nesting ends.
        if (LineEdit::utf8Length(edit->text()) >= edit->maximumLength()) {
            const QString cut = LineEdit::clipped(edit->text(), edit->maximumLength() - 1);
            if (cut != edit->text())
                edit->setText(cut);
        }
    }

    bool enable = false;
    if (ui->actionComboBox->currentIndex() >= 0) {
        init_parameter_typedef action = TAVRIX_INIT_STORAGE_FULL;
        if (!currentAction(&action))
            action = TAVRIX_INIT_STORAGE_FULL;
        const bool publicLabel = !ui->publicLabelLineEdit->text().isEmpty();
        const bool privateLabel = !ui->privateLabelLineEdit->text().isEmpty();
        switch (action) {
        case TAVRIX_INIT_STORAGE_FORMAT_PRIVATE:
            enable = true;
            break;
        case TAVRIX_INIT_STORAGE_LABELS:
            enable = publicLabel && privateLabel;
            break;
        case TAVRIX_INIT_STORAGE_FULL:
            // A private size of 0 is allowed and then needs no private label. So 7580 public and 0
            // private pass with that label empty, while 7579 and 1 do not.
            enable = ui->publicSizeSpinBox->value() > 0 && publicLabel
                     && (ui->privateSizeSpinBox->value() == 0 || privateLabel);
            break;
        default:
            enable = false;
            break;
        }
    }
    if (QPushButton* ok = ui->buttonBox->button(QDialogButtonBox::Ok))
        ok->setEnabled(enable);
}

// Renaming goes ahead without a question. The two-argument arg() fills both places in one pass, so
// a "%1" inside the device name is not replaced.
bool StorageManagingDialog::confirmErase(init_parameter_typedef action)
{
    QString text;
    const QString storage = ui->storageComboBox->currentText();
    if (action == TAVRIX_INIT_STORAGE_FULL)
        text = tr("All data on the %1 of Tavrix \"%2\", on its public and its private disk, will be erased. "
                  "Initialize the storage?")
                   .arg(storage, device->name());
    else if (action == TAVRIX_INIT_STORAGE_FORMAT_PRIVATE)
        text = tr("All data on the private disk of the %1 of Tavrix \"%2\" will be erased. Format the private disk?")
                   .arg(storage, device->name());
    else
        return true;
    QMessageBox box(QMessageBox::Question, tr("Storage managing"), text, QMessageBox::Yes | QMessageBox::No, this);
    // Enter and Escape both answer No, so erasing takes a deliberate Yes. Plain text keeps markup
    // characters in a device name from being rendered.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

// accept passes its own dialog as the target, and the cast back relies on that. Values are clamped
// because QProgressBar ignores one outside its range.
void StorageManagingDialog::reportProgress(void* target, int value)
{
    // Runs inside init_storage on the GUI thread, which is blocked until the
    // token is done; a progress bar repaints itself at once when its shown
    // value changes, so each report reaches the screen without the event loop.
    auto* dialog = static_cast<StorageManagingDialog*>(target);
    dialog->ui->progressBar->setValue(qBound(0, value, 100));
}

void StorageManagingDialog::accept()
{
    if (!device || ui->storageComboBox->currentIndex() < 0)
        return;
    init_parameter_typedef action = TAVRIX_INIT_STORAGE_FULL;
    if (!currentAction(&action))
        action = TAVRIX_INIT_STORAGE_FULL;
    // Initializing and formatting wipe the disks: a misclick must not.
    if (!confirmErase(action))
        return;

    // Fetched only after the confirmation, so this copy is not held while the question is open.
    // Without a PIN the dialog closes, with a message only if the device reports an error.
    const uint8_t* pin = device->userPinCopy();
    if (!pin) {
        if (device->hasError())
            QMessageBox::critical(this, tr("Error"), device->errorString());
        reject();
        return;
    }

    // The buttons stay off while the command runs. repaint draws the bar at once; a queued update
    // would wait until init_storage has returned.
    ui->buttonBox->setEnabled(false);
    ui->progressBar->setValue(0);
    ui->progressBar->show();
    ui->progressBar->repaint();

    const uint8_t storage = ui->storageComboBox->currentData().value<quint8>();
    // 5532 MiB become 11329536 sectors. Sizes and labels are passed with every action, also when
    // their fields are hidden.
    const uint32_t publicSectors = uint32_t(ui->publicSizeSpinBox->value()) * sectorsPerMiB;
    const uint32_t privateSectors = uint32_t(ui->privateSizeSpinBox->value()) * sectorsPerMiB;
    char publicLabel[TAVRIX_DISK_LABEL_SIZE];
    char privateLabel[TAVRIX_DISK_LABEL_SIZE];
    toUtf8Field(ui->publicLabelLineEdit->text(), publicLabel, TAVRIX_DISK_LABEL_SIZE);
    toUtf8Field(ui->privateLabelLineEdit->text(), privateLabel, TAVRIX_DISK_LABEL_SIZE);

    const int result = init_storage(device->slot(), pin, storage, uint8_t(action), publicSectors, privateSectors,
                                    publicLabel, privateLabel, this, &StorageManagingDialog::reportProgress);
    // Wiped before any message box opens, on success and failure alike; pin must not be read from
    // here on.
    device->wipeUserPinCopy();
    ui->progressBar->hide();

    if (result == TAVRIX_OK) {
        device->readStorageInfo();
        ui->buttonBox->setEnabled(true);
        // The base class version is named explicitly: a plain accept() would start the command a
        // second time.
        QDialog::accept();
        return;
    }

    const QString error = QString::fromUtf8(error_text(result));
    QString message;
    if (action == TAVRIX_INIT_STORAGE_FULL)
        message = tr("Failed to initialize storage: %1").arg(error);
    else if (action == TAVRIX_INIT_STORAGE_FORMAT_PRIVATE)
        message = tr("Failed to format private disk: %1").arg(error);
    else if (action == TAVRIX_INIT_STORAGE_LABELS)
        message = tr("Failed to rename disk labels: %1").arg(error);
    // message stays empty for an action outside these three; the dialog is rejected either way.
    if (!message.isEmpty())
        QMessageBox::critical(this, tr("Error"), message);
    ui->buttonBox->setEnabled(true);
    reject();
}

} // namespace NS_StorageManagingDialog
