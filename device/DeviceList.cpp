#include "device/DeviceList.h"

#include "device/BackgroundCall.h"
#include "device/WaitForDeviceReady.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_protocol.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <memory>
#include <vector>

struct DeviceListHolder
{
    DeviceList* list = new DeviceList;
    ~DeviceListHolder() { delete list; }
};

namespace {

const DeviceCallbacks g_callbacks = {&DeviceList::arrived, &DeviceList::removed};

// A virtual token's drives are "<serial>-<drive>.sock" side by side: the
// path up to the dash names the token before it has said its serial. A
// hardware node stands for itself.
QString driveGroupOf(const QString& path)
{
    static const QRegularExpression drive(QStringLiteral("^([0-9a-f]{24})-[0-9]+\\.sock$"));
    const QFileInfo file(path);
    const QRegularExpressionMatch match = drive.match(file.fileName());
    if (!match.hasMatch())
        return path;
    return file.path() + QLatin1Char('/') + match.captured(1);
}

// What the window calls a token that never answered: its serial as the
// drive's name gives it, or the node.
QString groupTitle(const QString& group)
{
    const QByteArray serial = QByteArray::fromHex(QFileInfo(group).fileName().toLatin1());
    if (serial.size() != TAVRIX_SERIAL_SIZE)
        return group;
    return Device::serialAsName(reinterpret_cast<const uint8_t*>(serial.constData()));
}

QString slotPath(int slot)
{
    char path[TRANSPORT_PATH_SIZE];
    if (transport_slot_path(slot, path, sizeof path) != TAVRIX_OK)
        return QString();
    return QFile::decodeName(path);
}

} // namespace

// One new drive and what its probe found.
struct DeviceList::Probe
{
    int slot;
    QString group;
    // Null when the drive belongs to a token already given up: it joins that
    // token without being asked anything.
    std::unique_ptr<Device> device;
};

// Runs while the application object is being destroyed: the tokens let go of
// their cached PINs and timers while the event dispatcher still exists, rather
// than during static destruction.
void DeviceList::releaseAtExit()
{
    DeviceList* list = instance();
    const QSet<SPDevice> known = list->devices;
    list->devices.clear();
    list->reloading.clear();
    list->m_announced.clear();
    for (const SPDevice& device : known)
        device->clearUP();
}

DeviceList::DeviceList()
    : QObject(nullptr)
    , m_reloadTimeout(120000)
    , m_eventsDepth(0)
    , m_eventsPending(false)
    , m_collectArrivals(false)
    , m_probing(false)
{
    registerDeviceMetaTypes();
    qAddPostRoutine(&DeviceList::releaseAtExit);
}

DeviceList::~DeviceList() = default;

DeviceList* DeviceList::instance()
{
    // Created on first use, destroyed at program exit.
    static DeviceListHolder holder;
    return holder.list;
}

const DeviceCallbacks* DeviceList::callbacks()
{
    return &g_callbacks;
}

int DeviceList::arrived(int slot)
{
    instance()->onSlotArrived(slot);
    return 0;
}

int DeviceList::removed(int slot)
{
    instance()->onSlotRemoved(slot);
    return 0;
}

void DeviceList::eventsLoop(void* message)
{
    // A handler of our own signals may spin a nested event loop while the
    // transport is still inside its enumeration; a message arriving then is
    // held back and delivered once the outer call has returned, so the
    // enumeration is never re-entered. Every enumeration rescans everything,
    // so one held-back rescan stands for any number of messages.
    if (m_eventsDepth > 0) {
        m_eventsPending = true;
        return;
    }
    TransportMessage rescan = {TRANSPORT_MSG_DEVICECHANGE, TRANSPORT_DEVICE_ARRIVAL};
    void* current = message;
    for (;;) {
        ++m_eventsDepth;
        // The transport reports the drives it found before those that are
        // gone. A token that restarted between two scans (old drives gone,
        // new ones there) must first lose its old drives, or the new ones
        // are counted on top of them and the token is never announced again.
        m_collectArrivals = true;
        const int rc = events_loop(current);
        m_collectArrivals = false;
        if (!m_arrivals.isEmpty()) {
            QList<int> arrivals;
            arrivals.swap(m_arrivals);
            addArrivedSlots(arrivals);
        }
        --m_eventsDepth;
        if (rc != TAVRIX_OK)
            emit error(tr("failed to call events_loop, error: %1").arg(QString::fromLatin1(error_text(rc))));
        if (!m_eventsPending)
            break;
        m_eventsPending = false;
        current = &rescan;
    }
}

void DeviceList::onSlotArrived(int slot)
{
    if (m_collectArrivals) {
        m_arrivals.append(slot);
        return;
    }
    addArrivedSlots({slot});
}

bool DeviceList::isProbing() const
{
    return m_probing;
}

void DeviceList::addArrivedSlots(const QList<int>& arrivals)
{
    std::vector<Probe> probes;
    for (int slot : arrivals)
        probes.push_back(Probe{slot, driveGroupOf(slotPath(slot)), nullptr});
    QSet<QString> givenUp;
    QSet<QByteArray> known;
    for (const SPDevice& d : qAsConst(devices)) {
        if (d->isNotAnswering())
            givenUp.insert(d->driveGroup());
        else
            known.insert(d->serial());
    }

    // The probes read each new drive's device information, and everything
    // else of a token seen for the first time, away from the GUI thread: a
    // token that does not answer takes a whole deadline per command. Once
    // one drive of a token has let its deadline pass, its other drives are
    // not asked at all. Input waits meanwhile (a dialog opened now could wait
    // for an enumeration held back until this one ends); timers, queued
    // calls and painting go on.
    QThread* home = thread();
    m_probing = true;
    BackgroundCall::runAndWait([&] {
        for (Probe& probe : probes) {
            if (givenUp.contains(probe.group))
                continue;
            probe.device.reset(new Device(probe.slot));
            Device& fresh = *probe.device;
            if (fresh.isOk() && !known.contains(fresh.serial())) {
                known.insert(fresh.serial());
                fresh.refresh();
            }
            if (fresh.isNotAnswering())
                givenUp.insert(probe.group);
            fresh.moveToThread(home);
        }
    }, QEventLoop::ExcludeUserInputEvents);
    m_probing = false;

    for (Probe& probe : probes)
        addProbedSlot(probe);
}

void DeviceList::addProbedSlot(Probe& probe)
{
    if (!probe.device || probe.device->isNotAnswering()) {
        addSilentSlot(probe);
        return;
    }
    std::unique_ptr<Device>& fresh = probe.device;
    const int slot = probe.slot;
    if (!fresh->isOk()) {
        emit error(tr("Tavrix firmware or interanl error: %1.").arg(fresh->errorString()));
        return;
    }

    SPDevice existing;
    for (const SPDevice& d : qAsConst(devices)) {
        if (!d->isNotAnswering() && d->sameSerial(*fresh)) {
            existing = d;
            break;
        }
    }

    if (!existing) {
        // Read in full by the probe.
        SPDevice sp = makeSPDevice(fresh.release());
        sp->setDriveGroup(probe.group);
        devices.insert(sp);
        if (sp->mode() == TAVRIX_MODE_LOADER) {
            m_announced.insert(sp);
            emit deviceAdded(sp);
        }
        return;
    }

    fresh.reset();
    existing->addSlot(slot);
    if (existing->mode() == TAVRIX_MODE_LOADER || existing->slotCount() == 4) {
        if (reloading.contains(existing)) {
            existing->refresh();
            m_announced.insert(existing);
            emit deviceReloaded(existing);
        } else if (!m_announced.contains(existing)) {
            m_announced.insert(existing);
            emit deviceAdded(existing);
        }
    }
}

void DeviceList::addSilentSlot(Probe& probe)
{
    for (const SPDevice& d : qAsConst(devices)) {
        if (d->isNotAnswering() && d->driveGroup() == probe.group) {
            d->addSlot(probe.slot);
            return;
        }
    }
    // Not reachable without a probe: a group is given up by a probe of this
    // batch (handled before) or by a token still in the list.
    if (!probe.device)
        return;
    // Listed at once, as failing: the window says why it cannot be used.
    SPDevice sp = makeSPDevice(probe.device.release());
    sp->setDriveGroup(probe.group);
    // Known by its serial, or by where its drives are when it never said it.
    const QByteArray serial = sp->serial();
    if (serial == QByteArray(TAVRIX_SERIAL_SIZE, '\0'))
        sp->setName(groupTitle(probe.group));
    else
        sp->setName(Device::serialAsName(reinterpret_cast<const uint8_t*>(serial.constData())));
    devices.insert(sp);
    m_announced.insert(sp);
    emit deviceAdded(sp);
}

void DeviceList::onSlotRemoved(int slot)
{
    SPDevice found;
    for (const SPDevice& d : qAsConst(devices)) {
        if (d->slotSet().contains(slot)) {
            found = d;
            break;
        }
    }
    if (!found)
        return;
    found->removeSlot(slot);
    if (!reloading.contains(found) && found->slotCount() == 0) {
        devices.remove(found);
        m_announced.remove(found);
        found->announceDetached();
        emit deviceRemoved(found);
    }
}

bool DeviceList::contains(const SPDevice& device) const
{
    return devices.contains(device);
}

bool DeviceList::reload(const SPDevice& device, unsigned mode, QString* error)
{
    auto setError = [error](const QString& text) {
        if (error)
            *error = text;
    };

    if (!device || !devices.contains(device)) {
        setError(tr("faild to reload device: no such device"));
        return false;
    }
    if (mode != TAVRIX_MODE_LOADER && mode != TAVRIX_MODE_FIRMWARE) {
        setError(tr("faild to reload device: invalid mode"));
        return false;
    }
    if (!device->isOk()) {
        setError(tr("faild to reload device: %1").arg(device->errorString()));
        return false;
    }
    if (device->mode() == mode)
        return true;

    // Keep the handle alive through the nested loop even if the caller's goes.
    const SPDevice sp = device;
    reloading.insert(sp);
    sp->clearUP();

    const int rc = mode == TAVRIX_MODE_LOADER ? switch_to_loader(sp->slot()) : switch_to_firmware(sp->slot());
    if (rc != TAVRIX_OK) {
        reloading.remove(sp);
        setError(tr("faild to reload device: %1").arg(QString::fromLatin1(error_text(rc))));
        return false;
    }

    {
        WaitForDeviceReady loop(sp);
        QTimer timer;
        timer.setSingleShot(true);
        timer.setInterval(m_reloadTimeout);
        connect(&timer, &QTimer::timeout, &loop, qOverload<>(&WaitForDeviceReady::quit));
        connect(this, &DeviceList::deviceReloaded, &loop, qOverload<SPDevice>(&WaitForDeviceReady::quit));
        timer.start();
        loop.exec();
    }

    reloading.remove(sp);

    if (sp->slotCount() == 0) {
        setError(tr("faild to reload device: firmware or internal error occured or device was removed"));
        devices.remove(sp);
        m_announced.remove(sp);
        sp->announceDetached();
        emit deviceRemoved(sp);
        return false;
    }
    if (sp->mode() != mode) {
        setError(tr("faild to reload device: invalid new mode"));
        return false;
    }
    return sp->isOk();
}

QList<SPDevice> DeviceList::deviceList() const
{
    return devices.values();
}

SPDevice DeviceList::deviceBySlot(int slot) const
{
    for (const SPDevice& d : devices) {
        if (d->slotSet().contains(slot))
            return d;
    }
    return SPDevice();
}

void DeviceList::setReloadTimeout(int ms)
{
    m_reloadTimeout = ms > 0 ? ms : 120000;
}

int DeviceList::reloadTimeout() const
{
    return m_reloadTimeout;
}

void DeviceList::reportError(const QString& text)
{
    emit error(text);
}
