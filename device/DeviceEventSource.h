#ifndef TAVRIX_DEVICE_EVENT_SOURCE_H
#define TAVRIX_DEVICE_EVENT_SOURCE_H

#include <QObject>
#include <QSet>
#include <QString>

class QFileSystemWatcher;
class QSocketNotifier;
class QTimer;
struct udev;
struct udev_monitor;

// Turns the platform's device events into the protocol library's device-change
// messages and hands them to DeviceList::eventsLoop() on the GUI thread:
//  - a udev monitor (subsystems scsi_generic and block) for hardware tokens;
//  - a watch on the virtual token folder and its parent for emulated tokens;
//  - where no udev monitor can be had, a slow periodic rescan, reported once
//    through DeviceList::error();
//  - a slow check that the known virtual drives still have a listener: a
//    killed emulator leaves its socket files behind and changes nothing that
//    a watch or udev would report.
// A burst of changes is coalesced into one message, so one plug is one
// enumeration. The first message (which makes the library enumerate) is sent
// by start(), or when the watched window is first shown.
class DeviceEventSource : public QObject
{
    Q_OBJECT
public:
    explicit DeviceEventSource(QObject* parent = nullptr);
    ~DeviceEventSource() override;

    // Defaults: the runtime folder's "tavrix-tokens", udev on, a 2000 ms
    // rescan without udev, 100 ms coalescing, a 2000 ms liveness check. Set before start().
    void setTokenFolder(const QString& path);
    QString tokenFolder() const;
    void setUdevEnabled(bool enabled);
    void setRescanInterval(int ms);
    void setCoalesceInterval(int ms);
    void setLivenessInterval(int ms);
    // Where udevd's control socket is looked for (default /run/udev/control):
    // a monitor is only opened where it exists. Tests running in a mocked
    // device tree point it at a file of that tree.
    void setUdevControlPath(const QString& path);

    // Calls start() once `window` receives its first Show event.
    void startWhenShown(QObject* window);
    // Sends the first message now and begins watching. Only the first call
    // does anything.
    void start();

    bool isStarted() const;
    // True when hardware hotplug is watched by udev rather than by rescans.
    bool hasUdevMonitor() const;

signals:
    // A message went to DeviceList::eventsLoop(); `event` is the wParam
    // (arrival 0x8000 or removal 0x8004).
    void deviceChangeDelivered(unsigned event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void readUdev();
    void folderChanged();
    void flush();
    void rescan();
    void checkLiveness();

private:
    bool openUdev();
    void closeUdev();
    void updateWatches();
    // The drive sockets in the token folder, each named with its file
    // identity so that a drive made again under its old name differs.
    QSet<QString> scanDrives() const;
    void deliver(unsigned event);

    QString m_folder;
    QString m_udevControl;
    bool m_udevEnabled;
    int m_rescanInterval;
    bool m_started;
    QObject* m_window;
    udev* m_udev;
    udev_monitor* m_monitor;
    QSocketNotifier* m_notifier;
    QFileSystemWatcher* m_watcher;
    QTimer* m_coalesce;
    QTimer* m_rescan;
    QTimer* m_liveness;
    QSet<QString> m_drives;
    // Known drives found without a listener, reported once each.
    QSet<QString> m_dead;
    bool m_pendingArrival;
    bool m_pendingRemoval;
};

#endif
