/*
 * Runs the main window: a combo box holds the listed tokens, and deviceChanged() derives the panel
 * and the enabled actions from the selected one. A repeating poll reads the storage state of the
 * tokens on a background thread and reports drives that came or went. Findings that need the
 * user's decision go into pendingRequests, and checkRequestForUser() puts them as questions one
 * after another. Menu slots hold these questions back with requestBlock while their own dialogs
 * run; the run... helpers leave it alone, because handleRequest() calls them too. Notices go to
 * the tray, to the desktop's service or to the status bar.
 */
#include "MainWindow.h"

#include "AppInfo.h"
#include "DesktopNotifier.h"
#include "StatusBarNotice.h"
#include "tavrix_build_time.h"
#include "ui_MainWindow.h"

#include "dialogs/corporate/CorporateKeyManaging.h"
#include "dialogs/encryption/CryptographicTransformationFileDialog.h"
#include "dialogs/encryption/QuickCryptographicTransformationDataDialog.h"
#include "dialogs/help/Help.h"
#include "dialogs/synchro/SynchrKeyManager.h"
#include "dialogs/transactions/DeviceTransactionManager.h"

#include "device/BackgroundCall.h"
#include "device/ByteHelpers.h"
#include "dialogs/auth/AuthenticationDataStorageDialog.h"
#include "dialogs/common/ToolBarExtension.h"
#include "dialogs/firmware/UpdateFirmwareDialog.h"
#include "dialogs/storage/PrivateDiskManagerDialog.h"
#include "dialogs/storage/StorageManagingDialog.h"
#include "device/DeviceEventSource.h"
#include "device/DeviceList.h"
#include "device/PinPurpose.h"
#include "dialogs/admin/DeviceLabelDialog.h"
#include "dialogs/admin/PINResetDialog.h"
#include "dialogs/admin/ReadOnlyModeManagementDialog.h"
#include "dialogs/eventlog/EventLogViewer.h"
#include "dialogs/init/InitializeDeviceDialog.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_protocol.h"
#include "protocol/transport.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLayout>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include <memory>

namespace {

constexpr int notificationMs = 10000;
// Counted from the end of one updateDeviceStatus() run to the start of the next, since the timer
// is a single shot that is set again at the end of each run.
constexpr int pollIntervalMs = 2000;
constexpr int firstPollMs = 100;
// The question check follows each poll after this delay.
constexpr int requestCheckDelayMs = 50;
// requestBlock value of a menu action that holds back every question.
constexpr int blockAllRequests = int(0x80000000u);
constexpr int minimumPinLength = 4;
// How much of a long token name the token list and the panel ask room for,
// in average characters; what is longer is cut in the middle.
constexpr int listedNameCharacters = 24;
constexpr int panelNameCharacters = 16;
// The same for a disk's name (before its size): room for a usual one.
constexpr int diskNameCharacters = 20;

const char* const grayTrayIcon = ":/images/icons/tavrix_tray_icon_gray.png";
const char* const redTrayIcon = ":/images/icons/tavrix_tray_icon_red.png";

// Holds back the questions while an action runs; back to 0 when it ends.
class RequestBlocker
{
public:
    // Keeps a reference to the window's requestBlock, so the object must not outlive the window.
    // The destructor writes 0 rather than the earlier value, so two blockers must not be nested:
    // the inner one would let questions through while the outer action still runs.
    // checkRequestForUser() tests for non-zero only, so whichever non-zero value is given holds
    // back every kind of question.
    RequestBlocker(int& block, int value) : block(block) { block = value; }
    ~RequestBlocker() { block = 0; }
    RequestBlocker(const RequestBlocker&) = delete;
    RequestBlocker& operator=(const RequestBlocker&) = delete;

private:
    int& block;
};

bool isFirmwareMode(const Device& device)
{
    return device.deviceInfo()->mode == TAVRIX_MODE_FIRMWARE;
}

bool isInitialized(const Device& device)
{
    return device.securityInfo()->initialized != 0;
}

bool userPinAvailable(const Device& device)
{
    // The field counts the attempts left, so 0 means the PIN is blocked. The same holds for the
    // administrator's counter below.
    return device.securityInfo()->userAttempts != 0;
}

// A firmware-mode token whose user PIN is set and not blocked.
bool userPinUsable(const Device& device)
{
    return device.deviceInfo()->mode == TAVRIX_MODE_FIRMWARE && isInitialized(device) && userPinAvailable(device);
}

bool adminPinAvailable(const Device& device)
{
    return device.securityInfo()->adminAttempts != 0;
}

// A token without a name of its own is known by its serial number, of one
// length for all tokens: shown whole, never cut.
bool namedBySerial(const Device& device)
{
    return device.name() == Device::serialAsName(device.deviceInfo()->serial);
}

// Presence and mounting are bits of the flags word shared by both drives, while initialization is
// a bit in each drive's own state byte. Mixing up the two fields would still compile.
bool usbPresent(const StorageInfo& s) { return s.flags & TAVRIX_SF_USB_PRESENT; }
bool sdPresent(const StorageInfo& s) { return s.flags & TAVRIX_SF_SD_PRESENT; }
bool usbInitialized(const StorageInfo& s) { return s.usbState & TAVRIX_SS_INITIALIZED; }
bool sdInitialized(const StorageInfo& s) { return s.sdState & TAVRIX_SS_INITIALIZED; }
bool usbMounted(const StorageInfo& s) { return s.flags & TAVRIX_SF_USB_PRIVATE_MOUNTED; }
bool sdMounted(const StorageInfo& s) { return s.flags & TAVRIX_SF_SD_PRIVATE_MOUNTED; }

} // namespace

MainWindow::MainWindow(bool systemTrayAvailable, QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui_MainWindow)
    , deviceList(DeviceList::instance())
{
    ui->setupUi(this);
    nameToolBarExtension(ui->mainToolBar);
    // Exactly one of trayIcon and notifier is created here, and the other stays null. Later code
    // tests trayIcon to learn which way the program runs: closing, notices and the tray's colour
    // all depend on it.
    if (systemTrayAvailable)
        setupTray();
    else
        setupWithoutTray();

    // Connected before the event source is started further down, so that the tokens found by the
    // first enumeration reach deviceAdded().
    connect(deviceList, &DeviceList::deviceAdded, this, &MainWindow::deviceAdded);
    connect(deviceList, &DeviceList::deviceRemoved, this, &MainWindow::deviceRemoved);
    connect(deviceList, &DeviceList::deviceReloaded, this, &MainWindow::deviceReloaded);
    connect(deviceList, &DeviceList::error, this, &MainWindow::deviceListError);

    setWindowTitle(tr("Tavrix manager"));
    // The window takes the size its contents need and cannot be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    connect(ui->action_Close, &QAction::triggered, this, &QWidget::close);
    connect(ui->actionAbout_Tavrix_manager, &QAction::triggered, this, &MainWindow::about);
    connect(ui->actionTable_of_Contents, &QAction::triggered, this, &MainWindow::helpTableOfContents);
    connect(ui->actionCorporate_key_managing, &QAction::triggered, this, &MainWindow::corporateKeyManaging);
    connect(ui->deviceComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this, &MainWindow::deviceChanged);
    // An entry shown whole has no tooltip data, so its empty string also clears the tooltip left
    // by the entry selected before.
    connect(ui->deviceComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        ui->deviceComboBox->setToolTip(ui->deviceComboBox->itemData(index, Qt::ToolTipRole).toString());
    });
    connect(ui->lockUnlockUPToolButton, &QToolButton::clicked, this, qOverload<>(&MainWindow::lockUnlockUP));
    connect(ui->tReadOnlyModeCheckBox, &QCheckBox::clicked, this, &MainWindow::deviceReadOnlyModeChange);
    connect(ui->actionUpdate_firmware, &QAction::triggered, this, &MainWindow::updateDeviceFirmware);
    connect(ui->actionStorage_managing, &QAction::triggered, this, &MainWindow::storageManaging);
    connect(ui->actionSynchro_key_managing, &QAction::triggered, this, &MainWindow::synchrKeyManaging);
    connect(ui->actionEncrypt_files, &QAction::triggered, this, &MainWindow::encryptFiles);
    connect(ui->actionDecrypt_files, &QAction::triggered, this, &MainWindow::decryptFiles);
    connect(ui->actionQuick_cryptographictransformation, &QAction::triggered, this,
            &MainWindow::quickCryptographictransformation);
    connect(ui->actionMount_private_disk, &QAction::triggered, this, &MainWindow::mountPrivateDisk);
    connect(ui->actionUnmountPrivate_disk, &QAction::triggered, this, &MainWindow::unmountPrivateDisk);
    connect(ui->actionAuthentication_data_storage, &QAction::triggered, this,
            &MainWindow::execAutheticationDataStorage);
    connect(ui->actionReset_Tavrix_Label, &QAction::triggered, this, &MainWindow::resetDeviceLabel);
    connect(ui->actionReset_user_PIN, &QAction::triggered, this, &MainWindow::resetUserPIN);
    connect(ui->actionReset_admin_PIN, &QAction::triggered, this, &MainWindow::resetAdminPIN);
    connect(ui->actionChange_alarm_PIN, &QAction::triggered, this, &MainWindow::changeAlarmCode);
    connect(ui->actionRead_only_mode_management, &QAction::triggered, this, &MainWindow::readOnlyModeManagement);
    connect(ui->actionEvent_log, &QAction::triggered, this, &MainWindow::showEventLog);
    connect(ui->actionInitialize_device, &QAction::triggered, this, &MainWindow::initializeDevice);

    alignLabelColumns();
    ui->dDeviceLabelLabel->setWidthLimit(panelNameCharacters);
    for (ElidedLabel* disk : {ui->dUSBPublicDiskLabel, ui->dUSBPrivateDiskLabel, ui->dSDPublicDiskLabel,
                              ui->dSDPrivateDiskLabel})
        disk->setWidthLimit(diskNameCharacters);
    // The combo box is still empty and has sent no signal, so the state without a token is set up
    // by hand: actions off, panel hidden, explanation shown.
    deviceChanged(-1);

    if (trayIcon)
        trayIcon->show();
    ui->statusBar->hide();
    ui->threadTransactionProgressBar->hide();
    // A click on the busy bar opens the background-tasks window.
    ui->threadTransactionProgressBar->installEventFilter(this);
    connect(ui->actionDevice_background_operation_management, &QAction::triggered, this,
            &MainWindow::showDeviceTransactionManager);

    // Tokens appear and vanish through the platform's device events; the
    // first enumeration runs once the window is shown.
    eventSource = new DeviceEventSource(this);
    eventSource->startWhenShown(this);
    // One object serves all polls: pollDeviceStatus() asks it whether the last read is still
    // running before it starts another.
    storagePoll = new BackgroundCall(this);

    QTimer::singleShot(firstPollMs, this, &MainWindow::updateDeviceStatus);
}

MainWindow::~MainWindow()
{
    // The help window, the event log viewer and the transaction manager are created without a
    // parent, so Qt does not delete them with this window. Those never opened are still null,
    // which delete accepts. The transaction manager goes before ui, because its signals lead to
    // slots that use ui.
    delete help;
    delete eventLogViewer;
    // Waits for the transactions still running.
    delete transactionManager;
    delete ui;
}

void MainWindow::setupTray()
{
    minimizeAction = new QAction(tr("&Minimize"), this);
    connect(minimizeAction, &QAction::triggered, this, &QWidget::hide);
    restoreAction = new QAction(tr("&Restore"), this);
    connect(restoreAction, &QAction::triggered, this, &QWidget::showNormal);
    quitAction = new QAction(tr("&Quit"), this);
    connect(quitAction, &QAction::triggered, this, &MainWindow::quitApplication);

    trayIconMenu = new QMenu(this);
    trayIconMenu->addAction(minimizeAction);
    trayIconMenu->addAction(restoreAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(quitAction);

    trayIcon = new QSystemTrayIcon(QIcon(QString::fromLatin1(grayTrayIcon)), this);
    trayIcon->setToolTip(tr("This is Tavrix_manager"));
    trayIcon->setContextMenu(trayIconMenu);

    // The tray menu's Quit and the window's own menu entry both lead to quitApplication(), which
    // asks about unfinished work. Closing the window merely hides it in this setup.
    connect(trayIcon, &QSystemTrayIcon::messageClicked, this, &MainWindow::messageClicked);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::iconActivated);
    connect(ui->actionQuit, &QAction::triggered, this, &MainWindow::quitApplication);

    // The window lives in the tray: neither minimized nor maximized.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
}

void MainWindow::setupWithoutTray()
{
    // Closing the window ends the program when there is no tray, so a separate Quit entry would do
    // the same thing twice.
    ui->actionQuit->setVisible(false);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // No tray to show balloons: notices go to the desktop's notification
    // service, or, where none runs, to the status bar while they last.
    notifier = new DesktopNotifier(this);
    // The status bar has one line and no heading, so the title is dropped.
    connect(notifier, &DesktopNotifier::notifyFailed, this,
            [this](const QString&, const QString& text, int milliseconds) { showInStatusBar(text, milliseconds); });
    // Qt sends an empty message when a timed one runs out. The bar is hidden then, and
    // showInStatusBar() shows it again for the next notice.
    connect(ui->statusBar, &QStatusBar::messageChanged, this, [this](const QString& message) {
        if (message.isEmpty())
            ui->statusBar->hide();
    });
    // A notice longer than the window is wide is shown cut, whole in a tooltip.
    new StatusBarNotice(ui->statusBar);
}

// Measures in one pass and applies in a second, because the widest title is not known before all
// have been seen: widths of 80, 120 and 95 pixels give 120 to each label. A title label added to
// one of the boxes has to join the list, or its row may fall out of line.
void MainWindow::alignLabelColumns()
{
    // The three group boxes have grids of their own; one width for their
    // title column lines the values up across the boxes.
    const QList<QLabel*> titles = {ui->tStatusLabel, ui->tDeviceLabelLabel, ui->tLastDisconnectedLabel,
                                   ui->tFirmwareVersionLabel, ui->dReadOnlyModeLabel, ui->tUSBStatusLabel,
                                   ui->tUSBPublicDiskLabel, ui->tUSBPrivateDiskLabel, ui->tSDStatusLabel,
                                   ui->tSDPublicDiskLabel, ui->tSDPrivateDiskLabel};
    int width = 0;
    for (QLabel* label : titles)
        width = qMax(width, label->sizeHint().width());
    for (QLabel* label : titles)
        label->setMinimumWidth(width);
}

void MainWindow::fitDeviceComboBox()
{
    // Some styles draw the text in less room than the size they ask for, which
    // would cut the end of a serial-number name.
    QComboBox* combo = ui->deviceComboBox;
    // Takes the larger of the style's own wish and the longest entry plus some room. With a
    // longest entry of 200 pixels and an average character of 7 pixels the second value is 200 +
    // 21 + 24 = 245. Being fixed, the width has to be worked out again whenever an entry is
    // renamed or removed.
    int width = 0;
    for (int i = 0; i < combo->count(); ++i)
        width = qMax(width, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
    // A fixed width, not a minimum: the combo box caches the minimum size it
    // first asked for, and the layout would keep it as wide as the longest
    // name it ever held.
    combo->setFixedWidth(qMax(combo->sizeHint().width(), width + 3 * combo->fontMetrics().averageCharWidth() + 24));
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The window grows with the panel; keep it on the screen.
    if (!isVisible())
        return;
    const QScreen* screen = this->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QRect frame = frameGeometry();
    // Moves the window up just far enough. On a screen whose usable rows are 0 to 1079, a frame
    // 800 high starting at row 400 ends at 1199; it moves to 1079 - 800 + 1 = 280 and then ends at
    // 1079. A frame taller than the screen is left where it is.
    if (frame.bottom() > available.bottom() && frame.height() <= available.height())
        move(x(), qMax(available.top(), available.bottom() - frame.height() + 1));
}

// Gives a null pointer when nothing is selected, so callers that use the token themselves have to
// test it. Ask again after a dialog: the token may have been removed while it was open, and
// another one selected.
SPDevice MainWindow::currentDevice() const
{
    const int index = ui->deviceComboBox->currentIndex();
    if (index < 0)
        return SPDevice();
    return ui->deviceComboBox->itemData(index, Qt::UserRole).value<SPDevice>();
}

// Compares object identity, not names, since two tokens may bear the same name. The index is good
// only until the list changes. deviceAdded() lists no null token, so a null pointer yields -1,
// just as an unlisted token does.
int MainWindow::indexOfDevice(const Device* device) const
{
    for (int i = 0; i < ui->deviceComboBox->count(); ++i) {
        if (ui->deviceComboBox->itemData(i, Qt::UserRole).value<SPDevice>().data() == device)
            return i;
    }
    return -1;
}

QString MainWindow::formatSize(uint32_t count, uint32_t size)
{
    // Both factors are widened before the multiplication, because a 32-bit product would wrap:
    // 8388608 sectors of 512 bytes make 4294967296, which is 0 in 32 bits. Here it gives exactly 4
    // GiB and is shown as "4.00GBytes".
    const quint64 bytes = quint64(count) * quint64(size);
    constexpr quint64 kib = 1024;
    constexpr quint64 mib = kib * 1024;
    constexpr quint64 gib = mib * 1024;
    // QString::number always uses the C locale: a point, never a comma.
    if (bytes < kib)
        return tr("%1Bytes").arg(QString::number(bytes));
    if (bytes < mib)
        return tr("%1KBytes").arg(QString::number(double(bytes) / double(kib), 'f', 2));
    if (bytes < gib)
        return tr("%1MBytes").arg(QString::number(double(bytes) / double(mib), 'f', 2));
    return tr("%1GBytes").arg(QString::number(double(bytes) / double(gib), 'f', 2));
}

QString MainWindow::formatDisconnectionTime(uint32_t seconds)
{
    // 0 and 0xFFFFFFFF are what a token reports when it has no time recorded.
    if (seconds == 0 || seconds == 0xFFFFFFFFu)
        return tr("not defined");
    // The value counts seconds since the epoch in UTC and is shown in the computer's own time
    // zone: 86400 reads 02.01.1970 00:00 where local time is UTC. Widening to qint64 keeps values
    // above 2147483647 positive.
    return QDateTime::fromSecsSinceEpoch(qint64(seconds)).toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

bool MainWindow::hasDeviceTransactions(const SPDevice& device) const
{
    // Until the first transaction made the manager no token has any.
    return transactionManager && transactionManager->hasDeviceTransactions(device);
}

// Knows three layouts. Without a token the info label stands alone; a token in loader mode shows
// the status box without its PIN button, read-only row and drives; a token in firmware mode shows
// everything. fullInfoShown has no effect while deviceShown is false.
void MainWindow::setStatusPanelVisible(bool deviceShown, bool fullInfoShown)
{
    const bool full = deviceShown && fullInfoShown;
    ui->infoLabel->setVisible(!deviceShown);
    ui->lockUnlockUPToolButton->setVisible(full);
    ui->deviceStatusGroupBox->setVisible(deviceShown);
    ui->dReadOnlyModeLabel->setVisible(full);
    ui->tReadOnlyModeCheckBox->setVisible(full);
    ui->usbFlashStatusGroupBox->setVisible(full);
    ui->sdCardStatusGroupBox->setVisible(full);
}

void MainWindow::setUserActionsEnabled(bool on, const SPDevice& device)
{
    // A null token switches the actions off whatever `on` says. The storage pointer is null in
    // that case, and it is dereferenced only behind `usable &&`, so that test has to stay first in
    // each condition.
    const bool usable = on && device;
    const StorageInfo* storage = usable ? device->storageInfo() : nullptr;
    // A user PIN reset and the quick dialog are withheld while background work for this token is
    // queued or running. queueTransaction() and allDeviceTransactionsDone() refresh the panel so
    // that this answer stays current.
    const bool busy = usable && hasDeviceTransactions(device);
    ui->actionReset_user_PIN->setEnabled(usable && !busy);
    ui->actionChange_alarm_PIN->setEnabled(usable);
    ui->actionStorage_managing->setEnabled(usable && Device::hasStorage(*storage));
    ui->actionMount_private_disk->setEnabled(usable && Device::canMount(*storage));
    ui->actionUnmountPrivate_disk->setEnabled(usable && Device::canUnmount(*storage));
    ui->actionSynchro_key_managing->setEnabled(usable);
    ui->actionEncrypt_files->setEnabled(usable);
    ui->actionDecrypt_files->setEnabled(usable);
    ui->actionAuthentication_data_storage->setEnabled(usable);
    ui->actionQuick_cryptographictransformation->setEnabled(usable && !busy);
}

void MainWindow::setAdminActionsEnabled(bool on, const SPDevice& device)
{
    const bool usable = on && device;
    const bool busy = usable && hasDeviceTransactions(device);
    ui->actionRead_only_mode_management->setEnabled(usable);
    ui->actionUpdate_firmware->setEnabled(usable && !busy);
    ui->actionInitialize_device->setEnabled(usable && !busy);
    ui->actionReset_Tavrix_Label->setEnabled(usable);
    ui->actionReset_admin_PIN->setEnabled(usable);
    // setUserActionsEnabled() sets this action too, and deviceChanged() calls the administrator's
    // method second, so the value given here stands. With the user PIN blocked and the
    // administrator PIN usable, the action is first switched off and then on again, which leaves
    // the way to unblock the user PIN open.
    ui->actionReset_user_PIN->setEnabled(usable && !busy);
    ui->actionCorporate_key_managing->setEnabled(usable);
    ui->actionEvent_log->setEnabled(usable);
}

void MainWindow::setAllDeviceActionsEnabled(bool on)
{
    // With a null token both methods arrive at "off" even for on = true, so in practice this
    // serves to switch everything off. Callers then enable again the few actions that still make
    // sense.
    setUserActionsEnabled(on, SPDevice());
    setAdminActionsEnabled(on, SPDevice());
}

void MainWindow::setFirmwareActionTitle(bool install)
{
    // deviceChanged() ends here for every kind of selection, so the title of the install case
    // cannot stay behind after switching from a token in loader mode to another one.
    const QString text = install ? tr("&Install firmware") : tr("&Update firmware");
    // The mnemonic marks only the menu entry; the tool tip is plain text.
    const QString plain = QString(text).remove(QLatin1Char('&'));
    ui->actionUpdate_firmware->setText(text);
    ui->actionUpdate_firmware->setIconText(plain);
    ui->actionUpdate_firmware->setToolTip(plain);
}

void MainWindow::showUserPinState(bool unlocked)
{
    // The button shows what a press will do, not the present state: an unlocked PIN gets the lock
    // icon, and a locked one the unlock icon.
    if (unlocked) {
        ui->lockUnlockUPToolButton->setIcon(QIcon(QStringLiteral(":/images/icons/lock.png")));
        ui->lockUnlockUPToolButton->setToolTip(tr("Tavrix user PIN is unlocked. Press to lock."));
        ui->lockUnlockUPToolButton->setAccessibleName(tr("Lock the user PIN"));
    } else {
        ui->lockUnlockUPToolButton->setIcon(QIcon(QStringLiteral(":/images/icons/unlock.png")));
        ui->lockUnlockUPToolButton->setToolTip(tr("Tavrix user PIN is locked. Press to unlock."));
        ui->lockUnlockUPToolButton->setAccessibleName(tr("Unlock the user PIN"));
    }
}

void MainWindow::showStorage(bool present, uint8_t state, bool privateMounted, const char* publicLabel,
                             const char* privateLabel, uint32_t publicSectors, uint32_t privateSectors,
                             uint32_t sectorSize, bool usb)
{
    // One routine fills both groups; `usb` picks the labels and also the translation context,
    // since a language may need different forms of "connected" for a flash drive and a card.
    QLabel* status = usb ? ui->dUSBStatusLabel : ui->dSDStatusLabel;
    QLabel* publicTitle = usb ? ui->tUSBPublicDiskLabel : ui->tSDPublicDiskLabel;
    ElidedLabel* publicValue = usb ? ui->dUSBPublicDiskLabel : ui->dSDPublicDiskLabel;
    QLabel* privateTitle = usb ? ui->tUSBPrivateDiskLabel : ui->tSDPrivateDiskLabel;
    ElidedLabel* privateValue = usb ? ui->dUSBPrivateDiskLabel : ui->dSDPrivateDiskLabel;
    QLabel* const rows[] = {publicTitle, publicValue, privateTitle, privateValue};
    // A disk is shown as "name / size": a long name is cut in the middle, the
    // size always shown whole.
    auto showDisk = [](ElidedLabel* value, const char* label, uint32_t sectors, uint32_t sectorSize) {
        // The size is passed as the kept ending, so a long name gives way first: what remains of
        // it is followed by, for example, " / 4.00GBytes" in full.
        value->setFullText(fromUtf8Field(label), Qt::ElideMiddle,
                           QStringLiteral(" / %1").arg(formatSize(sectors, sectorSize)));
    };

    // Returns before labels and sizes are read: with no drive, the status text alone is shown and
    // the four disk rows disappear. They are shown again at the end of the method once a drive is
    // there.
    if (!present) {
        status->setText(usb ? tr("not connected", "USB flash is not connected")
                            : tr("not connected", "SD card is not connected"));
        for (QLabel* label : rows)
            label->hide();
        return;
    }
    // The private disk has three faces: name and size when mounted, "not mounted" when the drive
    // is initialized but closed, and "not exist" before initialization. The two fixed texts use
    // Qt::ElideNone so that they are not cut.
    if (state & TAVRIX_SS_INITIALIZED) {
        status->setText(usb ? tr("connected", "USB flash is connected") : tr("connected", "SD card is connected"));
        if (privateMounted)
            showDisk(privateValue, privateLabel, privateSectors, sectorSize);
        else
            privateValue->setFullText(usb ? tr("not mounted", "USB flash is not mounted")
                                          : tr("not mounted", "SD card is not mounted"),
                                      Qt::ElideNone);
    } else {
        status->setText(usb ? tr("connected, but uninitialized", "USB flash is connected, but uninitialized")
                            : tr("connected, but uninitialized", "SD card is connected, but uninitialized"));
        privateValue->setFullText(tr("not exist"), Qt::ElideNone);
    }
    // The public disk is shown with name and size whether or not the drive is initialized.
    showDisk(publicValue, publicLabel, publicSectors, sectorSize);
    for (QLabel* label : rows)
        label->show();
}

void MainWindow::refreshPanel()
{
    // The combo box signals a changed selection, not a changed token. This runs the same code for
    // the entry that stays selected, so that new data of the token shows.
    deviceChanged(ui->deviceComboBox->currentIndex());
}

// Rebuilds the whole panel from the token's stored data and keeps nothing from the previous state,
// so it may be called as often as needed. The order of the tests matters: a null token and one
// that is not ok have to be ruled out before deviceInfo() is dereferenced. Each branch first sets
// the actions broadly and then enables the exceptions, so an exception must come after the broad
// call.
void MainWindow::deviceChanged(int index)
{
    const SPDevice device = index < 0 ? SPDevice() : ui->deviceComboBox->itemData(index, Qt::UserRole).value<SPDevice>();
    bool installFirmware = false;

    if (index < 0) {
        setAllDeviceActionsEnabled(false);
        setStatusPanelVisible(false, false);
        ui->infoLabel->setText(ui->deviceComboBox->count() > 0 ? tr("Please select Tavrix") : noDeviceText());
    } else if (!device) {
        setAllDeviceActionsEnabled(false);
        setStatusPanelVisible(false, false);
        ui->infoLabel->setText(tr("Internal error: invalid Tavrix device"));
    } else if (!device->isOk()) {
        setAllDeviceActionsEnabled(false);
        setStatusPanelVisible(false, false);
        ui->infoLabel->setText(device->errorString());
    } else if (device->deviceInfo()->mode == TAVRIX_MODE_LOADER) {
        setAllDeviceActionsEnabled(false);
        setStatusPanelVisible(true, false);
        ui->dDeviceLabelLabel->setFullText(device->name(), namedBySerial(*device) ? Qt::ElideNone : Qt::ElideMiddle);
        ui->dLastDeisconnectedLabel->setText(tr("not defined"));
        const uint32_t version = device->deviceInfo()->firmwareVersion;
        // In loader mode a version other than 0 is taken to mean that firmware is installed but
        // did not start, and 0 that there is none. The version row is hidden in the second case
        // and has to be shown again explicitly in the firmware branch below.
        if (version != 0) {
            ui->dStatusLabel->setText(tr("firmware boot failed"));
            ui->dFirmwareVersionLabel->setText(QString::number(version));
        } else {
            ui->dStatusLabel->setText(tr("no firmvare installed"));
        }
        ui->tFirmwareVersionLabel->setVisible(version != 0);
        ui->dFirmwareVersionLabel->setVisible(version != 0);
        // A token in loader mode offers this one action; the call above has just switched it off
        // with the others.
        ui->actionUpdate_firmware->setEnabled(true);
        installFirmware = true;
    } else if (device->deviceInfo()->mode == TAVRIX_MODE_FIRMWARE) {
        setStatusPanelVisible(true, true);
        ui->dDeviceLabelLabel->setFullText(device->name(), namedBySerial(*device) ? Qt::ElideNone : Qt::ElideMiddle);
        ui->dLastDeisconnectedLabel->setText(formatDisconnectionTime(device->lastDisconnectionTime()));
        ui->tFirmwareVersionLabel->show();
        ui->dFirmwareVersionLabel->show();
        ui->dFirmwareVersionLabel->setText(QString::number(device->deviceInfo()->firmwareVersion));
        const ReadOnlyInfo* readOnly = device->readOnlyInfo();
        // setChecked() does not emit clicked(), the signal deviceReadOnlyModeChange() is connected
        // to, so refreshing the panel sends no command to the token.
        ui->tReadOnlyModeCheckBox->setChecked(readOnly->readOnlyOn != 0);
        // Switching takes the user PIN: a token without PINs yet, or with its
        // user PIN blocked, could only ask for one that does not work.
        ui->tReadOnlyModeCheckBox->setEnabled(readOnly->userSwitchAllowed != 0 && userPinUsable(*device));

        // For an initialized token the two PINs are judged separately, user first. A blocked user
        // PIN takes away the user's actions and the lock button, which setStatusPanelVisible() had
        // just shown; a blocked administrator PIN takes away the administrator's actions except
        // initialization.
        if (isInitialized(*device)) {
            ui->dStatusLabel->setText(tr("ready to use", "Tavrix device is ready to use"));
            if (userPinAvailable(*device)) {
                setUserActionsEnabled(true, device);
                showUserPinState(device->isUPEntered());
            } else {
                setUserActionsEnabled(false, device);
                ui->lockUnlockUPToolButton->hide();
            }
            if (adminPinAvailable(*device)) {
                setAdminActionsEnabled(true, device);
            } else {
                setAdminActionsEnabled(false, device);
                // Re-initialization is the only way out of a blocked administrator PIN.
                ui->actionInitialize_device->setEnabled(true);
            }
        } else {
            // Without PINs, nothing that asks for one can work, so updating the firmware and
            // initializing are all that is offered.
            setAllDeviceActionsEnabled(false);
            ui->dStatusLabel->setText(tr("not initialized", "Tavrix device is not initialized"));
            ui->actionUpdate_firmware->setEnabled(true);
            ui->actionInitialize_device->setEnabled(true);
            ui->lockUnlockUPToolButton->hide();
        }

        const StorageInfo& s = *device->storageInfo();
        showStorage(usbPresent(s), s.usbState, usbMounted(s), s.usbPublicLabel, s.usbPrivateLabel, s.usbPublicSectors,
                    s.usbPrivateSectors, s.usbSectorSize, true);
        showStorage(sdPresent(s), s.sdState, sdMounted(s), s.sdPublicLabel, s.sdPrivateLabel, s.sdPublicSectors,
                    s.sdPrivateSectors, s.sdSectorSize, false);

        // An open viewer follows the selection. A hidden one is left alone and gets the selected
        // token when showEventLog() opens it again.
        if (eventLogViewer && eventLogViewer->isVisible())
            eventLogViewer->setDevice(device);
    } else {
        setAllDeviceActionsEnabled(false);
        setStatusPanelVisible(false, false);
        ui->infoLabel->setText(tr("Internal error: invalid Tavrix device mode"));
    }

    setFirmwareActionTitle(installFirmware);
    // An empty list would show as a blank box, so it is hidden until there is a token to pick.
    ui->deviceComboBox->setVisible(ui->deviceComboBox->count() > 0);
}

void MainWindow::deviceAdded(SPDevice spDevice)
{
    // A token is listed once, however often it is announced.
    if (!spDevice || indexOfDevice(spDevice.data()) >= 0)
        return;
    // Only queues the questions. They are put later by checkRequestForUser(), so no dialog opens
    // in the middle of adding the token.
    collectRequests(spDevice);
    // The overload taking a bool handles the token's signal, while the one without arguments
    // handles the button. The slots connected here find their token through sender(), so they are
    // meant to be reached by a signal and not called directly.
    connect(spDevice.data(), &Device::upStateChanged, this, qOverload<bool>(&MainWindow::lockUnlockUP));
    connect(spDevice.data(), &Device::pinBlocked, this, &MainWindow::devicePINBlocked);
    // Queued: the token may be given up in the middle of a dialog's command.
    connect(spDevice.data(), &Device::stoppedAnswering, this, &MainWindow::deviceStoppedAnswering,
            Qt::QueuedConnection);
    // The token is passed along with the empty text, because adding the first entry selects it at
    // once and deviceChanged() then reads the token from the entry. The text follows in the next
    // step, which also sets the tooltip and the width of the box.
    ui->deviceComboBox->addItem(QIcon(), QString(), QVariant::fromValue(spDevice));
    setDeviceEntryText(ui->deviceComboBox->count() - 1, *spDevice);
    // Appending the first entry selects it, which refreshes the panel.
    if (spDevice->isNotAnswering())
        showNotification(tr("Tavrix manager"), tr("Tavrix device \"%1\" does not answer").arg(spDevice->name()),
                         QSystemTrayIcon::Warning, notificationMs);
    else
        showNotification(tr("Tavrix manager"), tr("New Tavrix device \"%1\" was plugged in").arg(spDevice->name()),
                         QSystemTrayIcon::Information, notificationMs);
}

// Takes the name as an argument so that the same marking can be put on the whole name and on a cut
// one.
QString MainWindow::deviceEntryText(const Device& device, const QString& name)
{
    if (device.isNotAnswering())
        return tr("%1 (not answering)", "a token given up in the token list").arg(name);
    return name;
}

void MainWindow::setDeviceEntryText(int index, const Device& device)
{
    QComboBox* combo = ui->deviceComboBox;
    const QString name = device.name();
    // The name is cut before the marking is added, so "(not answering)" stays readable behind a
    // long name. With an average character 7 pixels wide, 24 characters allow 168 pixels; a name
    // wider than that loses its middle.
    const QString shown =
        namedBySerial(device)
            ? name
            : combo->fontMetrics().elidedText(name, Qt::ElideMiddle,
                                              listedNameCharacters * combo->fontMetrics().averageCharWidth());
    const QString whole = deviceEntryText(device, name);
    combo->setItemText(index, deviceEntryText(device, shown));
    // The whole entry where it is cut: for the list's tooltip and the removal notice.
    combo->setItemData(index, shown == name ? QVariant() : QVariant(whole), Qt::ToolTipRole);
    // A new text for the selected entry does not change the current index, so the slot that copies
    // the tooltip on selection does not run and the copy has to be made here.
    if (index == combo->currentIndex())
        combo->setToolTip(shown == name ? QString() : whole);
    fitDeviceComboBox();
}

QString MainWindow::deviceEntryWholeText(int index) const
{
    // Tooltip data exists only where the entry was cut, so without it the entry's own text is
    // already the whole one.
    const QVariant whole = ui->deviceComboBox->itemData(index, Qt::ToolTipRole);
    return whole.isValid() ? whole.toString() : ui->deviceComboBox->itemText(index);
}

void MainWindow::deviceStoppedAnswering()
{
    const Device* device = qobject_cast<Device*>(sender());
    const int index = indexOfDevice(device);
    // The signal is queued, so the token may have left the list before this slot runs. A null
    // sender ends here as well, since it is not found either.
    if (index < 0)
        return;
    setDeviceEntryText(index, *device);
    if (index == ui->deviceComboBox->currentIndex())
        refreshPanel();
    showNotification(tr("Tavrix manager"), tr("Tavrix device \"%1\" does not answer").arg(device->name()),
                     QSystemTrayIcon::Warning, notificationMs);
}

void MainWindow::deviceRemoved(SPDevice spDevice)
{
    const int index = indexOfDevice(spDevice.data());
    if (index < 0)
        return;
    // Read before the entry goes: after removeItem() the same index belongs to the next token or
    // to none.
    const QString text = deviceEntryWholeText(index);
    // The combo box selects another entry (or none), which refreshes the panel.
    ui->deviceComboBox->removeItem(index);
    fitDeviceComboBox();
    // A token that goes sends no change of its PIN state; with none left no
    // user PIN is unlocked.
    if (trayIcon && ui->deviceComboBox->count() == 0)
        trayIcon->setIcon(QIcon(QString::fromLatin1(grayTrayIcon)));
    showNotification(tr("Tavrix manager"), tr("Tavrix device \"%1\" was removed").arg(text),
                     QSystemTrayIcon::Information, notificationMs);
}

void MainWindow::deviceReloaded(SPDevice spDevice)
{
    // The panel shows the selected token alone, so a reload of another one changes nothing on the
    // screen.
    if (spDevice && spDevice == currentDevice())
        refreshPanel();
}

void MainWindow::devicePINBlocked()
{
    const Device* device = qobject_cast<Device*>(sender());
    if (device && device == currentDevice().data())
        refreshPanel();
}

void MainWindow::deviceListError(QString errStr)
{
    showNotification(tr("Tavrix manager"), tr("error: %1").arg(errStr), QSystemTrayIcon::Information,
                     notificationMs);
}

// Called after dialogs that may have renamed the token. The entry is looked up again because the
// token may have been unplugged meanwhile; in that case there is nothing to rename.
void MainWindow::updateDeviceName(const SPDevice& device)
{
    const int index = indexOfDevice(device.data());
    if (index < 0)
        return;
    setDeviceEntryText(index, *device);
    if (index == ui->deviceComboBox->currentIndex())
        refreshPanel();
}

void MainWindow::lockUnlockUP()
{
    RequestBlocker blocker(requestBlock, blockAllRequests);
    const SPDevice device = currentDevice();
    if (!device)
        return;
    // The button is a toggle: a cached user PIN is dropped, otherwise the token is asked for one.
    // The button's look is not touched here; it changes in lockUnlockUP(bool) when the token
    // signals its new PIN state.
    if (device->isUPEntered()) {
        device->clearUP();
        return;
    }
    // No PIN and no error is not treated as a failure, so an entry the user gave up shows no
    // message.
    if (!device->userPin() && device->hasError())
        QMessageBox::critical(this, tr("Error"), device->errorString());
}

void MainWindow::lockUnlockUP(bool state)
{
    const Device* device = qobject_cast<Device*>(sender());
    // Several tokens may send this signal, but the button and the tray colour speak for the
    // selected one, so the others are ignored. The tray icon is red while that token's user PIN is
    // unlocked.
    if (!device || device != currentDevice().data())
        return;
    showUserPinState(state);
    if (trayIcon)
        trayIcon->setIcon(QIcon(QString::fromLatin1(state ? redTrayIcon : grayTrayIcon)));
}

void MainWindow::execAutheticationDataStorage()
{
    NS_AuthenticationDataStorageDialog::AuthenticationDataStorageDialog dialog(currentDevice(), this);
    dialog.exec();
}

void MainWindow::deviceReadOnlyModeChange(bool state)
{
    const SPDevice device = currentDevice();
    // The same conditions that enable the check box in deviceChanged(), tested again because the
    // token may have changed since the panel was drawn. A null or failed token is ruled out before
    // its data is read.
    if (device && device->isOk() && device->readOnlyInfo()->userSwitchAllowed && userPinUsable(*device)) {
        // The command writes both settings together, so the present permission is passed back
        // unchanged and only the mode itself switches.
        const uint8_t userSwitchAllowed = device->readOnlyInfo()->userSwitchAllowed;
        if (const uint8_t* pin = device->userPinCopy()) {
            const int code = set_read_only_mode(device->slot(), userSwitchAllowed, state ? 1 : 0, TAVRIX_PIN_KIND_USER, pin);
            // The copy is wiped right after the command, before the result is looked at, so it
            // does not remain in memory while an error message is open.
            device->wipeUserPinCopy();
            // After success the read-only data is read again, because the refresh below takes the
            // state of the check box from the token's stored data and not from the user's click.
            if (code != 0)
                QMessageBox::critical(this, tr("Error"),
                                      tr("Failed to change read only mode state: %1").arg(QString::fromUtf8(error_text(code))));
            else
                device->readReadOnlyInfo();
        }
    }
    // Puts the check box back to the token's real state after a cancelled
    // PIN entry or a failed command.
    refreshPanel();
}

void MainWindow::initializeDevice()
{
    RequestBlocker blocker(requestBlock, InitializeDevice);
    const SPDevice device = currentDevice();
    if (!device || !device->isOk())
        return;
    // Re-initializing an initialized token needs its administrator, unless
    // that PIN is blocked: then re-initialization is the only way out.
    if (isInitialized(*device) && adminPinAvailable(*device) && !device->checkAdminPin()) {
        if (device->hasError())
            QMessageBox::critical(this, tr("Error"), device->errorString());
        return;
    }
    runInitializationWizard(device);
    // The token's new state may call for other questions, such as one about its storage. They wait
    // in the queue until the blocker of this method is gone.
    collectRequests(device);
}

// Shared by the menu action and by handleRequest(). It sets no blocker of its own, because both
// callers already hold requestBlock and a blocker ending here would clear it too early.
int MainWindow::runInitializationWizard(const SPDevice& device)
{
    NS_InitializeDeviceDialog::InitializeDeviceDialog wizard(device, this);
    const int result = wizard.exec();
    // Done whatever the result, so that the list agrees with the name the token object holds now.
    updateDeviceName(device);
    // A user PIN cached before belongs to the token's former life.
    if (result == QDialog::Accepted && device->isUPEntered())
        device->clearUP();
    return result;
}

void MainWindow::resetDeviceLabel()
{
    RequestBlocker blocker(requestBlock, blockAllRequests);
    const SPDevice device = currentDevice();
    NS_DeviceLabelDialog::DeviceLabelDialog dialog(device, TAVRIX_DEVICE_NAME_SIZE, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Looked up after the dialog: a token unplugged while it was open is no longer listed and
    // gives -1.
    const int index = indexOfDevice(device.data());
    if (index >= 0 && device->isOk())
        setDeviceEntryText(index, *device);
    refreshPanel();
}

void MainWindow::resetUserPIN()
{
    RequestBlocker blocker(requestBlock, blockAllRequests);
    const SPDevice device = currentDevice();
    if (!device)
        return;
    const int result = runUserPinReset(device);
    // A negative result means neither PIN was usable and no dialog was shown. If another token is
    // selected by now, neither the cached PIN nor the panel is touched.
    if (result < 0 || currentDevice() != device)
        return;
    // The cached user PIN is no longer the token's.
    if (result == QDialog::Accepted && device->isUPEntered())
        device->clearUP();
    refreshPanel();
}

int MainWindow::runUserPinReset(const SPDevice& device)
{
    // Both PINs usable: the user picks which one authorizes the change; with
    // the user PIN blocked only the administrator PIN can reset it.
    const bool user = userPinAvailable(*device);
    const bool admin = adminPinAvailable(*device);
    // Usable PINs and purpose: both give a choice, one alone gives that one, and none gives -1
    // without a dialog. The value -1 differs from QDialog's Rejected (0) and Accepted (1), so
    // callers can tell "not possible" from "cancelled".
    PinPurpose purpose;
    if (user && admin)
        purpose = PinPurposeSelectableNewUser;
    else if (user)
        purpose = PinPurposeUserNewUser;
    else if (admin)
        purpose = PinPurposeAdminNewUser;
    else
        return -1;
    PINResetDialog dialog(device, purpose, minimumPinLength, this);
    return dialog.exec();
}

void MainWindow::resetAdminPIN()
{
    RequestBlocker blocker(requestBlock, blockAllRequests);
    PINResetDialog dialog(currentDevice(), PinPurposeAdminNewAdmin, minimumPinLength, this);
    dialog.exec();
}

void MainWindow::changeAlarmCode()
{
    RequestBlocker blocker(requestBlock, blockAllRequests);
    PINResetDialog dialog(currentDevice(), PinPurposeUserNewAlarm, minimumPinLength, this);
    dialog.exec();
}

void MainWindow::readOnlyModeManagement()
{
    RequestBlocker blocker(requestBlock, blockAllRequests);
    NS_ReadOnlyModeManagementDialog::ReadOnlyModeManagementDialog dialog(currentDevice(), this);
    dialog.exec();
    // The dialog can change both the mode and whether the user may switch it, and the panel shows
    // the two through the check box, so it is redrawn.
    refreshPanel();
}

void MainWindow::showEventLog()
{
    // Not modal and without a parent: it stays open beside the main window.
    if (!eventLogViewer)
        eventLogViewer = new NS_EventLogViewer::EventLogViewer;
    // A viewer that is already open keeps its content. One that was closed still exists as an
    // object and is shown again below with the token selected now.
    if (eventLogViewer->isVisible())
        return;
    eventLogViewer->setDevice(currentDevice());
    eventLogViewer->show();
}

void MainWindow::updateDeviceStatus()
{
    pollDeviceStatus();
    // The question check runs from a timer of its own, 50 ms later, so this method returns without
    // waiting for an answer and the poll goes on behind an open question. While a check is running
    // no second one is scheduled.
    if (!requestCheckRunning)
        QTimer::singleShot(requestCheckDelayMs, this, &MainWindow::checkRequestForUser);
    QTimer::singleShot(pollIntervalMs, this, &MainWindow::updateDeviceStatus);
}

QString MainWindow::noDeviceText()
{
    // A token whose node this user may not open shows no slot at all: say
    // why rather than that there is none.
    char nodes[4][TRANSPORT_PATH_SIZE];
    // Fills in at most four paths, while the count it returns may be higher; the loop below
    // therefore stops at four as well. The text then lists, for example, two paths as "first,
    // second".
    const int refused = transport_inaccessible_nodes(nodes, 4);
    if (refused == 0)
        return tr("Tavrix devices not found. Please pluge in Tavrix.");
    QStringList paths;
    for (int i = 0; i < refused && i < 4; ++i)
        paths << QString::fromLocal8Bit(nodes[i]);
    return tr("A Tavrix token was found (%1), but this user may not open it. The udev rule %2 that gives the user at "
              "the seat access is missing or was not applied yet: install it and run\n%3\nthen plug the token in again.")
        .arg(paths.join(QStringLiteral(", ")), QStringLiteral("60-tavrix-token.rules"),
             QStringLiteral("sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=scsi_generic"));
}

// One token's storage read by the poll.
struct MainWindow::StorageRead
{
    // A snapshot taken before the read starts. Slot and generation show afterwards whether the
    // answer still fits the token, because the token may have moved or been read by someone else
    // while the thread was waiting.
    SPDevice device;
    int slot;
    quint64 generation;
    int result;
    StorageInfo info;
};

void MainWindow::pollDeviceStatus()
{
    // Rights given meanwhile (or taken) change why no token shows.
    if (ui->deviceComboBox->count() == 0 && ui->infoLabel->isVisible())
        ui->infoLabel->setText(noDeviceText());
    // A token that lets its deadline pass holds a read for that long: the
    // reads run on a thread of their own, and a poll while one still runs
    // is skipped. A token given up is no longer ok and not read at all.
    if (storagePoll->isRunning())
        return;
    // Both lambdas below hold this pointer, so the buffers live until the results have been taken,
    // long after this method has returned. The thread writes them and the window's thread reads
    // them afterwards, which is why they need no lock.
    auto reads = std::make_shared<std::vector<StorageRead>>();
    for (int i = 0; i < ui->deviceComboBox->count(); ++i) {
        const SPDevice device = ui->deviceComboBox->itemData(i, Qt::UserRole).value<SPDevice>();
        // Storage is read from initialized tokens in firmware mode. isOk() has to come before the
        // mode and security data are looked at.
        if (!device || !device->isOk() || !isFirmwareMode(*device) || !isInitialized(*device))
            continue;
        // The result starts as an error, so an entry the thread did not get to could not pass for
        // a successful read.
        reads->push_back(StorageRead{device, device->slot(), device->storageGeneration(), TAVRIX_E_ERROR, {}});
    }
    // Returns without starting a thread when no listed token qualifies.
    if (reads->empty())
        return;
    // The thread only sends commands on the slots and fills the buffers: the
    // tokens themselves belong to this thread.
    storagePoll->start(
        [reads] {
            for (StorageRead& read : *reads)
                read.result = get_storage_info(read.slot, &read.info);
        },
        [this, reads] { takeStorageReads(*reads); });
}

void MainWindow::takeStorageReads(const std::vector<StorageRead>& reads)
{
    for (const StorageRead& read : reads) {
        const SPDevice& device = read.device;
        // Gone, given up, moved to another drive or read anew meanwhile: this
        // read says nothing newer.
        if (indexOfDevice(device.data()) < 0 || !device->isOk() || !device->slotSet().contains(read.slot)
            || device->storageGeneration() != read.generation)
            continue;
        // A copy, not a reference: takeStorageInfo() is about to replace the token's data, and
        // storageChanged() needs the old names to say which drive was removed.
        const StorageInfo before = *device->storageInfo();
        // True leads to a comparison of old and new drives. Otherwise the panel is redrawn if this
        // token is selected, and no notice is shown.
        if (device->takeStorageInfo(read.result, read.info))
            storageChanged(device, before);
        else if (device == currentDevice())
            refreshPanel();
    }
}

void MainWindow::storageChanged(const SPDevice& device, const StorageInfo& before)
{
    const QString eol = QStringLiteral("\n");
    const StorageInfo& now = *device->storageInfo();
    QString notice;
    bool storageChanged = false;
    // The "new" flag tells a drive that was swapped between two polls from one that simply stayed,
    // since both are present before and after. A swap from A to B gives two lines, "A was removed"
    // and "B was connected"; a drive present both times without the flag gives none.
    if (usbPresent(now) && (now.flags & TAVRIX_SF_NEW_USB)) {
        if (usbPresent(before))
            notice += tr("USB flash \"%1\" was removed.%2").arg(fromUtf8Field(before.usbFlashName), eol);
        notice += tr("New USB flash \"%1\" was connected.%2").arg(fromUtf8Field(now.usbFlashName), eol);
        // Set for arrivals alone: a drive that has gone leaves nothing to ask the user about.
        storageChanged = true;
    } else if (!usbPresent(now) && usbPresent(before)) {
        notice += tr("USB flash \"%1\" was removed.%2").arg(fromUtf8Field(before.usbFlashName), eol);
    }
    // An SD card is known by the name of its public disk.
    if (sdPresent(now) && (now.flags & TAVRIX_SF_NEW_SD)) {
        if (sdPresent(before))
            notice += tr("SD card \"%1\" was removed.%2").arg(fromUtf8Field(before.sdPublicLabel), eol);
        notice += tr("New SD card \"%1\" was connected.%2").arg(fromUtf8Field(now.sdPublicLabel), eol);
        storageChanged = true;
    } else if (!sdPresent(now) && sdPresent(before)) {
        notice += tr("SD card \"%1\" was removed.%2").arg(fromUtf8Field(before.sdPublicLabel), eol);
    }
    // USB and SD changes found in one poll are joined into a single notice. The panel is brought
    // up to date first, so that it agrees with the notice when this appears.
    if (!notice.isEmpty()) {
        if (device == currentDevice())
            refreshPanel();
        showNotification(tr("Tavrix manager"), notice, QSystemTrayIcon::Information, notificationMs);
    }
    if (storageChanged)
        collectStorageRequests(device);
    // The token may have failed while its new state was taken. With no notice the branch above did
    // not redraw anything, and the panel would go on showing a working token.
    if (!device->isOk() && device == currentDevice())
        refreshPanel();
}

void MainWindow::queueRequest(RequestKind kind, const SPDevice& device)
{
    // Tokens of one kind keep the order in which they were queued, since checkRequestForUser()
    // takes from the front. The same token may wait under several kinds at once.
    pendingRequests[kind].append(device);
}

void MainWindow::collectRequests(const SPDevice& device)
{
    // A token that is not ok has no reliable mode or PIN state to derive questions from, so
    // nothing is queued for it.
    if (!device || !device->isOk())
        return;
    const uint32_t mode = device->deviceInfo()->mode;
    if (mode == TAVRIX_MODE_LOADER) {
        queueRequest(InstallFirmware, device);
    } else if (mode == TAVRIX_MODE_FIRMWARE) {
        if (isInitialized(*device)) {
            // A blocked administrator PIN hides a blocked user PIN: without the administrator the
            // user PIN cannot be unblocked, and re-initialization replaces both. With attempts of
            // 0 and 0, AdminPinBlocked alone is queued; with 3 and 0 for administrator and user,
            // it is UnblockUserPin.
            if (!adminPinAvailable(*device))
                queueRequest(AdminPinBlocked, device);
            else if (!userPinAvailable(*device))
                queueRequest(UnblockUserPin, device);
            // Comes on top of the PIN questions, so one token can queue several. An uninitialized
            // token gets no storage questions, because it has to be initialized first.
            collectStorageRequests(device);
        } else {
            queueRequest(InitializeDevice, device);
        }
    }
}

void MainWindow::collectStorageRequests(const SPDevice& device)
{
    const StorageInfo& s = *device->storageInfo();
    // Without a newly connected drive there is nothing to ask, so a drive the user has already
    // been asked about does not come up at each poll.
    if (!(s.flags & (TAVRIX_SF_NEW_USB | TAVRIX_SF_NEW_SD)))
        return;
    // With the user PIN blocked no storage question is queued, yet the flags are still reset
    // below, so the same connection is not taken up again after the PIN has been unblocked.
    if (userPinAvailable(*device)) {
        if (Device::canMount(s))
            queueRequest(MountPrivateDisk, device);
        if (usbPresent(s) && !usbInitialized(s))
            queueRequest(InitializeUsbFlash, device);
        if (sdPresent(s) && !sdInitialized(s))
            queueRequest(InitializeSdCard, device);
    }
    // So that the same connection is not reported again.
    device->resetStorageFlags(s.flags);
}

void MainWindow::checkRequestForUser()
{
    // The poll's timers keep firing inside the questions' and dialogs' own
    // event loops: a second run returns at once.
    // Nor while new tokens are being probed: a question's event loop would
    // hold the probe's results back until it is answered.
    if (requestBlock != 0 || requestCheckRunning || DeviceList::instance()->isProbing())
        return;
    requestCheckRunning = true;
    // Emptying the queue includes questions added on the way: handleRequest() may queue a
    // follow-up, and the poll may add new drives. These are put in the same run, lower kinds
    // first.
    while (!pendingRequests.isEmpty()) {
        // The map is ordered by kind: the first entry is the smallest one.
        const auto first = pendingRequests.begin();
        const RequestKind kind = first.key();
        // Set before the dialog opens, and cleared after it. requestCheckRunning covers the short
        // gaps between questions, when requestBlock is 0.
        requestBlock = kind;
        // A list that has run empty stays in the map until the next pass removes it. Two tokens
        // waiting under one kind thus take three passes: two questions, then the removal.
        if (first.value().isEmpty()) {
            pendingRequests.erase(first);
        } else {
            // Taken before asking: what the poll queues meanwhile may reshape the map.
            const SPDevice device = first.value().takeFirst();
            handleRequest(kind, device);
        }
        requestBlock = 0;
    }
    requestCheckRunning = false;
}

bool MainWindow::askUser(const QString& text)
{
    QMessageBox box(QMessageBox::Question, tr("Tavrix manager"), text, QMessageBox::Yes | QMessageBox::No);
    box.setObjectName(QStringLiteral("requestQuestionBox"));
    // The token's name comes from the token: shown as it is, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.layout()->setSizeConstraint(QLayout::SetFixedSize);
    // Closing the box without choosing counts as No, because nothing but the Yes button gives Yes.
    return box.exec() == QMessageBox::Yes;
}

void MainWindow::handleRequest(RequestKind kind, const SPDevice& device)
{
    // A token removed since it was queued is no longer valid.
    if (!device || !device->isOk())
        return;
    // Whatever caused the question may be settled by now, through the menu or by a pulled drive.
    // Each case below therefore checks its reason again and drops the question silently if it no
    // longer holds.
    const bool firmware = isFirmwareMode(*device);
    const bool initialized = firmware && isInitialized(*device);
    // A reference to the token's own data, so it reflects what later reads put there.
    const StorageInfo& s = *device->storageInfo();
    const QString name = device->name();
    // The answer may come after the token went away.
    auto stillThere = [&] { return device->isOk(); };

    switch (kind) {
    // The dialog opens directly, without a question before it.
    case MountPrivateDisk:
        if (firmware && Device::canMount(s))
            runMountDialog(device);
        break;
    case InitializeUsbFlash:
    case InitializeSdCard: {
        // Both kinds share this branch and differ in the drive examined, the text and the bit
        // passed on. The token has to be initialized, and the drive present and not yet
        // initialized.
        const bool usb = kind == InitializeUsbFlash;
        const bool present = usb ? usbPresent(s) : sdPresent(s);
        const bool ready = usb ? usbInitialized(s) : sdInitialized(s);
        if (!initialized || !present || ready)
            break;
        const QString text = usb ? tr("Tavrix \"%1\": USB flash not initialized. Would you like to initialize it?")
                                 : tr("Tavrix \"%1\": SD card not initialized. Would you like to initialize it?");
        // The left operand opens the question and waits for its answer, so stillThere() has to
        // stand on the right: it then looks at the token as it is after the answer.
        if (!askUser(text.arg(name)) || !stillThere())
            break;
        using NS_StorageManagingDialog::StorageManagingDialog;
        runStorageManaging(device, usb ? StorageManagingDialog::UsbFlashBit : StorageManagingDialog::SdCardBit);
        refreshPanel();
        break;
    }
    case UnblockUserPin:
        // Reached only with a usable administrator PIN and a blocked user PIN, so
        // runUserPinReset() will choose the administrator's purpose.
        if (!firmware || !adminPinAvailable(*device) || userPinAvailable(*device))
            break;
        if (!askUser(tr("Tavrix \"%1\": user PIN is blocked. Would you like to unblock it?").arg(name)) || !stillThere())
            break;
        // The cached user PIN is no longer the token's.
        if (runUserPinReset(device) == QDialog::Accepted && device->isUPEntered())
            device->clearUP();
        refreshPanel();
        break;
    case AdminPinBlocked:
    case InitializeDevice: {
        // The two kinds have opposite conditions: AdminPinBlocked is dropped when the
        // administrator PIN has attempts left again, and InitializeDevice when the token has been
        // initialized meanwhile.
        if (!firmware || (kind == AdminPinBlocked ? adminPinAvailable(*device) : isInitialized(*device)))
            break;
        const QString text =
            kind == AdminPinBlocked
                ? tr("Tavrix \"%1\": administrator PIN is blocked. To unblock it you must reinitialize your device; "
                     "all cryptographic keys, authentication data storage and log information will be erased. Would "
                     "you like to reinitialized it?")
                : tr("You plugged in uninitialized Tavrix \"%1\". Would you like to initialize it?");
        if (!askUser(text.arg(name)) || !stillThere())
            break;
        // What is queued here, for example a question about a drive in the token, is picked up by
        // the loop in checkRequestForUser() that is still running.
        if (runInitializationWizard(device) == QDialog::Accepted)
            collectRequests(device);
        break;
    }
    case InstallFirmware:
        if (!askUser(tr("You plugged in new Tavrix \"%1\". Would you like to install firmware on device?").arg(name)) ||
            !stillThere())
            break;
        // The token has to be judged anew after the installation: if it now runs firmware without
        // being initialized, InitializeDevice is queued and asked in the same run.
        if (runFirmwareWizard(device) == QDialog::Accepted)
            collectRequests(device);
        break;
    }
}

void MainWindow::showNotification(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                                  int milliseconds)
{
    // Tries three ways in order: the tray balloon, the desktop's service, the status bar. Storage
    // notices end in a line break, which is trimmed for the service. If the service accepts the
    // call but reports an error later, notifyFailed() brings the text to the status bar after all.
    if (trayIcon)
        trayIcon->showMessage(title, text + QStringLiteral("\n\n"), icon, milliseconds);
    else if (!notifier || !notifier->notify(title, text.trimmed(), milliseconds))
        showInStatusBar(text, milliseconds);
}

void MainWindow::showInStatusBar(const QString& text, int milliseconds)
{
    // The bar is hidden while it has nothing to say, so it is shown first. When the time runs out,
    // the handler connected in setupWithoutTray() hides it again.
    ui->statusBar->show();
    ui->statusBar->showMessage(text, milliseconds);
}

void MainWindow::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // A single click is enough to bring the window back; other reasons, such as the click that
    // opens the context menu, leave it as it is.
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
        showNormal();
}

void MainWindow::messageClicked()
{
    // Notifications carry no action.
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The event is ignored on both paths, so the window is not closed by Qt itself. Without a
    // visible tray icon quitApplication() decides, and if the user answers No there, the window
    // simply stays open. With one, the window is hidden after the explanation and the program goes
    // on.
    if (!trayIcon || !trayIcon->isVisible()) {
        // Nowhere to come back from: closing ends the program, asking first
        // when background work would be lost.
        event->ignore();
        quitApplication();
        return;
    }
    QMessageBox::information(this, tr("Tavrix manager"),
                             tr("The program will keep running in the system tray. To terminate the program, choose "
                                "<b>Quit</b> in the context menu of the system tray entry or in the main menu of "
                                "<b>File</b> entry"));
    hide();
    event->ignore();
}

void MainWindow::updateDeviceFirmware()
{
    RequestBlocker blocker(requestBlock, InstallFirmware);
    const SPDevice device = currentDevice();
    if (!device)
        return;
    // A token in loader mode, or one not initialized yet, has no
    // administrator PIN to ask for.
    if (isFirmwareMode(*device) && isInitialized(*device) && !device->checkAdminPin()) {
        if (device->hasError())
            QMessageBox::critical(this, tr("Error"), device->errorString());
        return;
    }
    runFirmwareWizard(device);
    // The new firmware may leave the token in a state that needs the user, such as not being
    // initialized. The question for it comes up after this method's blocker is gone.
    collectRequests(device);
}

// Used by the menu action and by handleRequest(), both of which hold requestBlock themselves. The
// administrator PIN is not asked for here: updateDeviceFirmware() does that before it calls this
// method.
int MainWindow::runFirmwareWizard(const SPDevice& device)
{
    NS_UpdateFirmwareDialog::UpdateFirmwareDialog dialog(device, this);
    const int result = dialog.exec();
    // The token came back under the name the new firmware reads.
    updateDeviceName(device);
    return result;
}

void MainWindow::storageManaging()
{
    // Holds back both storage questions while the dialog runs.
    RequestBlocker blocker(requestBlock, InitializeUsbFlash | InitializeSdCard);
    const SPDevice device = currentDevice();
    if (!device)
        return;
    using NS_StorageManagingDialog::StorageManagingDialog;
    runStorageManaging(device, StorageManagingDialog::UsbFlashBit | StorageManagingDialog::SdCardBit);
    // The token may have been pulled while the dialog was open. Another one is then selected, and
    // its panel was already drawn by the combo box's signal.
    if (currentDevice() == device)
        refreshPanel();
}

// `storages` is a combination of the dialog's drive bits: the menu passes both, while a question
// passes the bit of the drive it was about.
void MainWindow::runStorageManaging(const SPDevice& device, int storages)
{
    // On its own, not over the main window.
    NS_StorageManagingDialog::StorageManagingDialog dialog(device, storages);
    dialog.exec();
}

void MainWindow::mountPrivateDisk()
{
    RequestBlocker blocker(requestBlock, MountPrivateDisk);
    const SPDevice device = currentDevice();
    if (!device)
        return;
    // Calls the helper that handleRequest() uses as well; what differs is the blocker and the
    // refresh around it.
    runMountDialog(device);
    if (currentDevice() == device)
        refreshPanel();
}

void MainWindow::runMountDialog(const SPDevice& device)
{
    using NS_PrivateDiskManagerDialog::PrivateDiskManagerDialog;
    PrivateDiskManagerDialog dialog(device, PrivateDiskManagerDialog::Mount, this);
    dialog.exec();
}

void MainWindow::unmountPrivateDisk()
{
    RequestBlocker blocker(requestBlock, blockAllRequests);
    const SPDevice device = currentDevice();
    if (!device)
        return;
    using NS_PrivateDiskManagerDialog::PrivateDiskManagerDialog;
    PrivateDiskManagerDialog dialog(device, PrivateDiskManagerDialog::Unmount, this);
    // A cancelled dialog leaves the panel as it is, and the next poll picks up whatever changed
    // anyway.
    if (dialog.exec() == QDialog::Accepted)
        refreshPanel();
}

void MainWindow::queueTransaction(Transaction* transaction, const SPDevice& device)
{
    if (!transaction)
        return;
    // The manager is made with the first transaction, and its menu entry becomes visible at the
    // same moment. The signals are connected before addTransaction(), so that a start reported
    // straight away is not missed. It has no parent and is deleted in the destructor.
    if (!transactionManager) {
        transactionManager = new DeviceTransactionManager;
        connect(transactionManager, &DeviceTransactionManager::transactionStarted, this,
                &MainWindow::deviceTransactionStarted);
        connect(transactionManager, &DeviceTransactionManager::transactionFinished, this,
                &MainWindow::deviceTransactionFinished);
        connect(transactionManager, qOverload<SPDevice>(&DeviceTransactionManager::allTransactionsDone), this,
                &MainWindow::allDeviceTransactionsDone);
        connect(transactionManager, qOverload<>(&DeviceTransactionManager::allTransactionsDone), this,
                &MainWindow::allTransactionsDone);
        ui->actionDevice_background_operation_management->setVisible(true);
    }
    transactionManager->addTransaction(transaction, device);
    // Stays visible until allTransactionsDone(), whichever token the work belongs to.
    ui->threadTransactionProgressBar->show();
    // Actions that wait for the token's transactions.
    if (device && device == currentDevice())
        refreshPanel();
}

void MainWindow::showDeviceTransactionManager()
{
    if (!transactionManager)
        return;
    transactionManager->show();
    transactionManager->raise();
    transactionManager->activateWindow();
}

void MainWindow::quitApplication()
{
    if (!transactionManager || !transactionManager->hasTransactions()) {
        qApp->quit();
        return;
    }
    // A second request while the transactions are being cancelled does nothing: the user has
    // already agreed, and the end is on its way.
    if (quitWhenTransactionsDone)
        return;
    const auto answer = QMessageBox::question(this, tr("Question"),
                                              tr("There are unfinished transactions. Would you like to quit?"),
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // The work may have finished while the question was open. allTransactionsDone() has then
    // already run with the flag still false and will not come again, so the program has to quit
    // from here.
    if (!transactionManager->hasTransactions()) {
        qApp->quit();
        return;
    }
    // The workers end what runs and skip what waits; the event loop goes on
    // meanwhile, and allTransactionsDone() quits.
    quitWhenTransactionsDone = true;
    transactionManager->cancelAllTransactions();
}

void MainWindow::deviceTransactionStarted(SPDevice spDevice, QString msg)
{
    // The token may be null; the title then has an empty name before the colon.
    showNotification(tr("%1: background operation").arg(spDevice ? spDevice->name() : QString()), msg,
                     QSystemTrayIcon::Information, notificationMs);
}

void MainWindow::deviceTransactionFinished(SPDevice spDevice, QString msg, bool isOk)
{
    // Success and failure are shown alike, as the message text passed in is expected to say how it
    // ended.
    Q_UNUSED(isOk)
    showNotification(tr("%1: background operation").arg(spDevice ? spDevice->name() : QString()), msg,
                     QSystemTrayIcon::Information, notificationMs);
}

void MainWindow::allDeviceTransactionsDone(SPDevice spDevice)
{
    // The last transaction of this token is done, so the actions withheld while it was busy can be
    // enabled again.
    if (spDevice && spDevice == currentDevice())
        refreshPanel();
}

void MainWindow::allTransactionsDone()
{
    ui->threadTransactionProgressBar->hide();
    // The second half of a quit that had to wait: quitApplication() set the flag before
    // cancelling, so that it is already in place if this signal comes during the cancelling.
    if (quitWhenTransactionsDone)
        qApp->quit();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->threadTransactionProgressBar && event->type() == QEvent::MouseButtonRelease)
        showDeviceTransactionManager();
    // The click is passed on rather than consumed, so the progress bar and the base class still
    // see the event.
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::about()
{
    QMessageBox::about(this, tr("About Tavrix_manager"),
                       tr("<h2><b>Tavrix_manager</b></h2><p>Version: %1</p><p>Build: %2 %3</p>")
                           .arg(QString::fromLatin1(AppInfo::version), QStringLiteral(TAVRIX_BUILD_TIME),
                                QStringLiteral(TAVRIX_BUILD_DATE)));
}

QString MainWindow::helpCollectionFile(const QString& programDir, const QString& localeName)
{
    // Keeps the language and drops the country: "de_DE" becomes "de". A name without an
    // underscore, such as "C", stays as it is and ends up with the English manual unless a folder
    // of that name exists.
    const QString language = localeName.section(QLatin1Char('_'), 0, 0);
    // A language without a manual of its own gets the English one rather
    // than none at all.
    QStringList languages{language};
    if (language != QLatin1String("en"))
        languages << QStringLiteral("en");
    const QDir dir(programDir);
    for (const QString& lang : languages) {
        // The language is the outer loop, so the user's language wins in either place before
        // English is tried. For a program in /usr/bin and "de" the order is /usr/help/de,
        // /usr/share/tavrix-manager/help/de, then the same two with "en". An empty string tells
        // the caller that none of them has the file.
        for (const QString& place : {QStringLiteral("../help/"), QStringLiteral("../share/tavrix-manager/help/")}) {
            const QString file = QDir::cleanPath(dir.filePath(place + lang + QStringLiteral("/help.qhc")));
            if (QFileInfo(file).isFile())
                return file;
        }
    }
    return QString();
}

void MainWindow::helpTableOfContents()
{
    // The help window is kept once it has been opened. If it was closed it is shown again, and if
    // it is hidden behind others it is brought to the front.
    if (help) {
        if (help->isHidden()) {
            help->show();
        } else {
            help->raise();
            help->activateWindow();
        }
        return;
    }
    const QString file = helpCollectionFile(QCoreApplication::applicationDirPath(), QLocale::system().name());
    if (file.isEmpty()) {
        QMessageBox::critical(this, tr("Error"), tr("Help files not found"));
        return;
    }
    help = new Help(file);
    if (help->setupError().isEmpty()) {
        help->show();
        return;
    }
    QMessageBox::critical(this, tr("Error"), help->setupError());
    // A failed window is not kept, since the test at the top would otherwise show it next time;
    // with null, the next call tries again from the start.
    delete help;
    help = nullptr;
}

void MainWindow::corporateKeyManaging()
{
    NS_CorporateKeyManager::CorporateKeyManaging dialog(currentDevice(), this);
    // Modal, so it ends before this method returns and can live on the stack.
    dialog.exec();
}

void MainWindow::synchrKeyManaging()
{
    const SPDevice device = currentDevice();
    if (!device)
        return;
    NS_SynchroKeyManager::SynchrKeyManager manager(device, this);
    manager.exec();
}

void MainWindow::encryptFiles()
{
    runFileDialog(true);
}

void MainWindow::decryptFiles()
{
    runFileDialog(false);
}

void MainWindow::runFileDialog(bool encrypt)
{
    const SPDevice device = currentDevice();
    if (!device)
        return;
    NS_CryptographicTransformationFileDialog::CryptographicTransformationFileDialog dialog(device, encrypt, this);
    // The dialog does not do the work itself: once accepted, it hands over a transaction that runs
    // in the background after the dialog is gone. Encrypting and decrypting differ only in the
    // flag passed to the dialog.
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (Transaction* transaction = dialog.takeTransaction())
        queueTransaction(transaction, device);
}

void MainWindow::quickCryptographictransformation()
{
    const SPDevice device = currentDevice();
    if (!device)
        return;
    NS_QuickCryptographicTransformationDataDialog::QuickCryptographicTransformationDataDialog dialog(device, this);
    // Unlike the file dialogs this one leaves no transaction behind, so nothing is queued after
    // it. Its menu action is switched off while the token has background work.
    dialog.exec();
}
