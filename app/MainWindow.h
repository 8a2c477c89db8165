#ifndef TAVRIX_MAIN_WINDOW_H
#define TAVRIX_MAIN_WINDOW_H

#include "device/Device.h"

#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QSystemTrayIcon>

#include <cstdint>
#include <vector>

class BackgroundCall;
class DesktopNotifier;
class DeviceEventSource;
class DeviceTransactionManager;
class DeviceList;
class Help;
class QAction;
class QMenu;
class Transaction;
class Ui_MainWindow;
namespace NS_EventLogViewer {
class EventLogViewer;
}

// The program's only main window: lists the attached tokens, shows the
// selected one's state, enables the actions that make sense for it, follows
// token arrivals and removals and polls the tokens' storages.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Kinds of question put to the user, in the order they are asked.
    enum RequestKind {
        MountPrivateDisk = 2,
        InitializeUsbFlash = 4,
        InitializeSdCard = 8,
        UnblockUserPin = 16,
        AdminPinBlocked = 32,
        InitializeDevice = 64,
        InstallFirmware = 128
    };

    explicit MainWindow(bool systemTrayAvailable, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The token of the combo box's current entry, or null.
    SPDevice currentDevice() const;

    // Rewrites the entry text of `device` with its current name (a dialog may
    // have renamed it) and refreshes the panel when it is the selected one.
    void updateDeviceName(const SPDevice& device);

    // The source of token arrivals and removals.
    DeviceEventSource* deviceEventSource() const { return eventSource; }

    // The event log window, once the "Event log" action was used; else null.
    NS_EventLogViewer::EventLogViewer* eventLogWindow() const { return eventLogViewer; }

    // Questions waiting to be asked, per kind.
    const QMap<RequestKind, QList<SPDevice>>& pendingRequestQueue() const { return pendingRequests; }
    // What holds the questions back now: the kind being asked, the value an
    // action set while it runs, or 0 when questions may be asked.
    int requestBlockValue() const { return requestBlock; }

    // "1023Bytes", "1.00KBytes", "1.50MBytes", "1.00GBytes": count * size bytes.
    static QString formatSize(uint32_t count, uint32_t size);
    // Local "dd.MM.yyyy HH:mm" of a time in seconds since 1970, or "not defined".
    static QString formatDisconnectionTime(uint32_t seconds);
    // What the panel says when no token is listed: none plugged in, or one
    // found that this user may not open (the udev rule is missing).
    static QString noDeviceText();

    // The manual's collection for a locale name ("ru_RU"): the language's
    // own manual beside the program (<programDir>/../help/<lang>/help.qhc)
    // or in the installed data folder (<programDir>/../share/tavrix-manager/
    // help/<lang>/help.qhc), else the English one there; empty when none exists.
    static QString helpCollectionFile(const QString& programDir, const QString& localeName);

    // The help window once it was opened, or null.
    Help* helpWindow() const { return help; }

    // Hands a background transaction for `device` to the device transaction
    // manager (made on first use), which queues it on the token's worker;
    // shows the busy bar. Ownership of the transaction passes on.
    void queueTransaction(Transaction* transaction, const SPDevice& device);
    // The background-tasks window once a transaction was queued, or null.
    DeviceTransactionManager* deviceTransactionManager() const { return transactionManager; }

public slots:
    void showDeviceTransactionManager();
    // Quits at once without background work; otherwise asks, and on Yes
    // cancels all of it and quits once every transaction has ended.
    void quitApplication();
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void messageClicked();
    // Asks the queued questions one after another, smallest kind first.
    void checkRequestForUser();
    void updateDeviceStatus();
    void deviceChanged(int index);
    void deviceAdded(SPDevice spDevice);
    void deviceRemoved(SPDevice spDevice);
    void deviceReloaded(SPDevice spDevice);
    void deviceListError(QString errStr);
    void lockUnlockUP();
    void lockUnlockUP(bool state);
    void devicePINBlocked();
    void deviceReadOnlyModeChange(bool);
    void initializeDevice();
    void resetDeviceLabel();
    void resetUserPIN();
    void resetAdminPIN();
    void changeAlarmCode();
    void readOnlyModeManagement();
    void showEventLog();
    void about();
    void helpTableOfContents();
    void synchrKeyManaging();
    void encryptFiles();
    void decryptFiles();
    void quickCryptographictransformation();
    void updateDeviceFirmware();
    void storageManaging();
    void mountPrivateDisk();
    void unmountPrivateDisk();
    void execAutheticationDataStorage();
    void corporateKeyManaging();
    void deviceTransactionStarted(SPDevice spDevice, QString msg);
    void deviceTransactionFinished(SPDevice spDevice, QString msg, bool isOk);
    void allDeviceTransactionsDone(SPDevice spDevice);
    void allTransactionsDone();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupTray();
    // The file encryption dialog; its transaction, if any, goes to the background.
    void runFileDialog(bool encrypt);
    void setupWithoutTray();
    void alignLabelColumns();
    void fitDeviceComboBox();
    void setStatusPanelVisible(bool deviceShown, bool fullInfoShown);
    void setUserActionsEnabled(bool on, const SPDevice& device);
    void setAdminActionsEnabled(bool on, const SPDevice& device);
    void setAllDeviceActionsEnabled(bool on);
    void setFirmwareActionTitle(bool install);
    void showUserPinState(bool unlocked);
    void showStorage(bool present, uint8_t state, bool privateMounted, const char* publicLabel,
                     const char* privateLabel, uint32_t publicSectors, uint32_t privateSectors, uint32_t sectorSize,
                     bool usb);
    void refreshPanel();
    // Reads the storages of the listed tokens away from the GUI thread;
    // takeStorageReads() takes what it read.
    void pollDeviceStatus();
    struct StorageRead;
    void takeStorageReads(const std::vector<StorageRead>& reads);
    void storageChanged(const SPDevice& device, const StorageInfo& before);
    // The list's text for a token: its name (or what is shown of it), and
    // that it does not answer.
    static QString deviceEntryText(const Device& device, const QString& name);
    // Writes the list entry at `index` for `device`: a long name cut in the
    // middle, whole in the entry's tooltip (and the box's, when selected).
    void setDeviceEntryText(int index, const Device& device);
    // The entry's text before it was cut.
    QString deviceEntryWholeText(int index) const;
    void deviceStoppedAnswering();
    void showNotification(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                          int milliseconds);
    void showInStatusBar(const QString& text, int milliseconds);
    void collectRequests(const SPDevice& device);
    void collectStorageRequests(const SPDevice& device);
    void queueRequest(RequestKind kind, const SPDevice& device);
    // One queued question: its conditions checked again on the token's
    // current information, asked, and its action run on Yes.
    void handleRequest(RequestKind kind, const SPDevice& device);
    bool askUser(const QString& text);
    // The dialogs of the actions, for any token (the slots pass the selected one).
    void runMountDialog(const SPDevice& device);
    void runStorageManaging(const SPDevice& device, int storages);
    int runUserPinReset(const SPDevice& device);
    int runInitializationWizard(const SPDevice& device);
    int runFirmwareWizard(const SPDevice& device);
    bool hasDeviceTransactions(const SPDevice& device) const;
    int indexOfDevice(const Device* device) const;

    Ui_MainWindow* ui;
    DeviceList* deviceList;
    DeviceEventSource* eventSource = nullptr;
    BackgroundCall* storagePoll = nullptr;
    QSystemTrayIcon* trayIcon = nullptr;
    DesktopNotifier* notifier = nullptr;
    QMenu* trayIconMenu = nullptr;
    QAction* minimizeAction = nullptr;
    QAction* restoreAction = nullptr;
    QAction* quitAction = nullptr;
    Help* help = nullptr;
    NS_EventLogViewer::EventLogViewer* eventLogViewer = nullptr;
    DeviceTransactionManager* transactionManager = nullptr;
    // Quit was confirmed while transactions ran: quit once they all ended.
    bool quitWhenTransactionsDone = false;

    QMap<RequestKind, QList<SPDevice>> pendingRequests;
    int requestBlock = 0;
    bool requestCheckRunning = false;
};

#endif
