/*
 * Folder changes and udev add or remove events only start a short timer, and flush() then compares
 * a fresh scan of the drive sockets with the last known set and sends at most one message. The
 * rescan and liveness timers skip that step and send their messages directly. Everything ends in
 * deliver(), which runs DeviceList's enumeration synchronously. That call can spin a nested event
 * loop, so state is updated before it, not after.
 */
#include "device/DeviceEventSource.h"

#include "device/DeviceList.h"
#include "protocol/transport.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <libudev.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// udevd's control socket: without it a monitor opens but never hears anything.
const char* const kUdevControl = "/run/udev/control";

bool isDriveSocketName(const QString& name)
{
    // Only lower-case hex passes: 24 digits (the 12 serial bytes), a dash and a decimal drive
    // number, as in "0a1b2c3d4e5f0a1b2c3d4e5f-0.sock".
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{24}-[0-9]+\\.sock$"));
    return pattern.match(name).hasMatch();
}

// Whether a process accepts connections on the socket at `path`. The probe
// never waits: a listener with a full backlog (a busy token) is alive. Only a
// refused connection or a vanished file means nobody is there.
bool hasListener(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The comparison is >= because the terminating NUL must fit too: with a 108-byte sun_path the
    // longest accepted path has 107 bytes.
    if (size_t(encoded.size()) >= sizeof address.sun_path)
        return true; // not ours to judge; the transport skips such paths anyway
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()) + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Without a descriptor nothing was learned about the listener, so the drive counts as alive
    // and is not reported gone.
    if (fd < 0)
        return true;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    // Evaluated before close(), which may overwrite errno. Other failures, such as EAGAIN from a
    // full backlog, leave this false.
    const bool refused = rc != 0 && (errno == ECONNREFUSED || errno == ENOENT);
    ::close(fd);
    return !refused;
}

} // namespace

DeviceEventSource::DeviceEventSource(QObject* parent)
    : QObject(parent)
    , m_udevControl(QString::fromLatin1(kUdevControl))
    , m_udevEnabled(true)
    , m_rescanInterval(2000)
    , m_started(false)
    , m_window(nullptr)
    , m_udev(nullptr)
    , m_monitor(nullptr)
    , m_notifier(nullptr)
    , m_watcher(new QFileSystemWatcher(this))
    , m_coalesce(new QTimer(this))
    , m_rescan(new QTimer(this))
    , m_liveness(new QTimer(this))
    , m_pendingArrival(false)
    , m_pendingRemoval(false)
{
    m_folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/tavrix-tokens");
    // Each start() on a running single-shot timer begins the wait again, so flush() runs 100 ms
    // after the last change: changes at 0, 60 and 120 ms give one flush at about 220 ms.
    m_coalesce->setSingleShot(true);
    m_coalesce->setInterval(100);
    connect(m_coalesce, &QTimer::timeout, this, &DeviceEventSource::flush);
    connect(m_rescan, &QTimer::timeout, this, &DeviceEventSource::rescan);
    m_liveness->setInterval(2000);
    connect(m_liveness, &QTimer::timeout, this, &DeviceEventSource::checkLiveness);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &DeviceEventSource::folderChanged);
}

DeviceEventSource::~DeviceEventSource()
{
    // The window is not owned; the destroyed handler in startWhenShown() has already nulled the
    // pointer if the window went first.
    if (m_window)
        m_window->removeEventFilter(this);
    closeUdev();
}

void DeviceEventSource::setTokenFolder(const QString& path)
{
    // A trailing slash has to go, because QFileInfo::absolutePath() in updateWatches() would
    // otherwise return the folder itself instead of its parent.
    m_folder = QDir::cleanPath(path);
}

QString DeviceEventSource::tokenFolder() const
{
    return m_folder;
}

void DeviceEventSource::setUdevEnabled(bool enabled)
{
    m_udevEnabled = enabled;
}

void DeviceEventSource::setUdevControlPath(const QString& path)
{
    m_udevControl = path;
}

void DeviceEventSource::setRescanInterval(int ms)
{
    // Zero or a negative value selects the default. The value is read when start() sets up the
    // rescan timer, so a later change does not reach a running one.
    m_rescanInterval = ms > 0 ? ms : 2000;
}

void DeviceEventSource::setCoalesceInterval(int ms)
{
    // Unlike the other intervals, zero is accepted here: flush() then runs on the next pass of the
    // event loop.
    m_coalesce->setInterval(ms >= 0 ? ms : 100);
}

void DeviceEventSource::setLivenessInterval(int ms)
{
    m_liveness->setInterval(ms > 0 ? ms : 2000);
}

void DeviceEventSource::startWhenShown(QObject* window)
{
    if (m_started || !window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    // This connection stays when another window replaces the watched one, so the handler clears
    // the pointer only if the destroyed object is still the current one.
    connect(window, &QObject::destroyed, this, [this](QObject* gone) {
        if (gone == m_window)
            m_window = nullptr;
    });
    window->installEventFilter(this);
}

bool DeviceEventSource::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Show) {
        m_window->removeEventFilter(this);
        m_window = nullptr;
        // Let the show finish first, as the first native message would.
        QTimer::singleShot(0, this, &DeviceEventSource::start);
    }
    return QObject::eventFilter(watched, event);
}

void DeviceEventSource::start()
{
    if (m_started)
        return;
    // Set before anything is delivered, so a second call made from a nested event loop returns at
    // once.
    m_started = true;

    // Watch first, so that a drive appearing during the first enumeration
    // still produces a message afterwards.
    updateWatches();
    m_drives = scanDrives();

    if (!openUdev()) {
        DeviceList::instance()->reportError(
            tr("Device events are not available on this system: hardware Tavrix tokens are looked for every %1 "
               "seconds.")
                .arg(m_rescanInterval / 1000.0));
        m_rescan->start(m_rescanInterval);
    }
    m_liveness->start();

    // Sent even when the scan found no drives, since hardware tokens already plugged in produce no
    // event of their own.
    deliver(TRANSPORT_DEVICE_ARRIVAL);
}

bool DeviceEventSource::isStarted() const
{
    return m_started;
}

bool DeviceEventSource::hasUdevMonitor() const
{
    return m_monitor != nullptr;
}

bool DeviceEventSource::openUdev()
{
    if (!m_udevEnabled || ::access(QFile::encodeName(m_udevControl).constData(), F_OK) != 0)
        return false;
    m_udev = udev_new();
    if (!m_udev)
        return false;
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    // The two subsystem filters are alternatives, and they must be in place before receiving is
    // enabled. A null monitor ends the chain before it is used.
    if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "scsi_generic", nullptr) < 0
        || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "block", nullptr) < 0
        || udev_monitor_enable_receiving(m_monitor) < 0) {
        closeUdev();
        return false;
    }
    const int fd = udev_monitor_get_fd(m_monitor);
    if (fd < 0) {
        closeUdev();
        return false;
    }
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DeviceEventSource::readUdev);
    return true;
}

void DeviceEventSource::closeUdev()
{
    // The notifier goes first because the descriptor it watches belongs to the monitor. Nulling
    // each pointer lets this run on a half-opened monitor and again from the destructor.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    m_monitor = nullptr;
    if (m_udev)
        udev_unref(m_udev);
    m_udev = nullptr;
}

void DeviceEventSource::readUdev()
{
    if (!m_monitor)
        return;
    bool any = false;
    // Drains everything queued, so a burst sets the flags once. Each received device is a
    // reference that has to be released here.
    while (udev_device* dev = udev_monitor_receive_device(m_monitor)) {
        const char* action = udev_device_get_action(dev);
        if (action && std::strcmp(action, "add") == 0) {
            m_pendingArrival = true;
            any = true;
        } else if (action && std::strcmp(action, "remove") == 0) {
            m_pendingRemoval = true;
            any = true;
        }
        udev_device_unref(dev);
    }
    if (any)
        m_coalesce->start();
}

void DeviceEventSource::updateWatches()
{
    const QString parent = QFileInfo(m_folder).absolutePath();
    // Called again on every folder change, because the watcher drops a directory that is deleted;
    // a folder made anew is picked up through its parent's watch.
    const QStringList watched = m_watcher->directories();
    // The parent tells when the token folder itself is made or removed.
    if (!watched.contains(parent) && QFileInfo(parent).isDir())
        m_watcher->addPath(parent);
    if (!watched.contains(m_folder) && QFileInfo(m_folder).isDir())
        m_watcher->addPath(m_folder);
}

QSet<QString> DeviceEventSource::scanDrives() const
{
    QSet<QString> drives;
    const QDir dir(m_folder);
    if (!dir.exists())
        return drives;
    // QDir lists sockets only when System is asked for.
    const QStringList entries = dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        if (!isDriveSocketName(name))
            continue;
        // A drive made again under its old name (a token restarted within
        // one coalescing interval) is a different file: the transport must
        // hear about it.
        struct stat info;
        // The file may vanish between the listing and this call; it is then treated as absent.
        if (::lstat(QFile::encodeName(dir.filePath(name)).constData(), &info) != 0)
            continue;
        // The change time tells a new file apart even where the file system
        // hands the freed inode number straight to it.
        drives.insert(QStringLiteral("%1@%2:%3:%4.%5")
                          .arg(name)
                          .arg(quint64(info.st_dev))
                          .arg(quint64(info.st_ino))
                          .arg(qint64(info.st_ctim.tv_sec))
                          .arg(qint64(info.st_ctim.tv_nsec)));
    }
    return drives;
}

void DeviceEventSource::folderChanged()
{
    updateWatches();
    m_coalesce->start();
}

void DeviceEventSource::flush()
{
    const QSet<QString> now = scanDrives();
    bool arrival = m_pendingArrival;
    bool removal = m_pendingRemoval;
    // Cleared before delivering, so that udev events read during a nested event loop set the flags
    // afresh and are not lost.
    m_pendingArrival = m_pendingRemoval = false;
    for (const QString& name : now) {
        if (!m_drives.contains(name)) {
            arrival = true;
            break;
        }
    }
    // A drive recreated under its old name has a new identity, so it counts as both arrival and
    // removal, and the arrival message is the one sent.
    for (const QString& name : qAsConst(m_drives)) {
        if (!now.contains(name)) {
            removal = true;
            break;
        }
    }
    m_drives = now;
    // Forgets dead drives whose file is gone or was replaced, so a restarted token is probed
    // again.
    m_dead &= now;
    // Every message makes the library rescan everything, so one message
    // covers both directions.
    if (arrival)
        deliver(TRANSPORT_DEVICE_ARRIVAL);
    else if (removal)
        deliver(TRANSPORT_DEVICE_REMOVE_COMPLETE);
}

void DeviceEventSource::rescan()
{
    deliver(TRANSPORT_DEVICE_ARRIVAL);
}

void DeviceEventSource::checkLiveness()
{
    bool newlyDead = false;
    for (const QString& drive : qAsConst(m_drives)) {
        if (m_dead.contains(drive))
            continue;
        // Cuts the identity off again: "x-0.sock@27:5012:900.25" gives "x-0.sock". The name
        // pattern allows no "@", so the first one is the separator.
        const QString name = drive.left(drive.indexOf(QLatin1Char('@')));
        if (!hasListener(QDir(m_folder).filePath(name))) {
            // Remembered so that a stale socket file causes one message, not one on every tick.
            m_dead.insert(drive);
            newlyDead = true;
        }
    }
    // The library's scan drops a drive nobody listens on.
    if (newlyDead)
        deliver(TRANSPORT_DEVICE_REMOVE_COMPLETE);
}

void DeviceEventSource::deliver(unsigned event)
{
    // A local is enough here: a nested eventsLoop() call does not keep the pointer but notes that
    // a rescan is due.
    TransportMessage message = {TRANSPORT_MSG_DEVICECHANGE, event};
    DeviceList::instance()->eventsLoop(&message);
    emit deviceChangeDelivered(event);
}
