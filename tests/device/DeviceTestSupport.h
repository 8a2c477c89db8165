#ifndef TAVRIX_TESTS_DEVICE_TEST_SUPPORT_H
#define TAVRIX_TESTS_DEVICE_TEST_SUPPORT_H

#include "device/Device.h"
#include "device/DeviceList.h"
#include "protocol/tavrix_protocol.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/resource.h>
#include <unistd.h>

namespace DeviceTest {

// The VmFlags of the mapping in /proc/self/smaps that holds `address`
// ("lo": locked, "dd": left out of core dumps); empty when none does.
inline QStringList memoryFlags(const void* address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    const quintptr at = quintptr(address);
    bool inside = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        // A mapping's header starts with its range, "start-end".
        const int space = line.indexOf(' ');
        const int dash = line.left(space).indexOf('-');
        if (dash > 0) {
            bool ok1 = false, ok2 = false;
            const quintptr start = line.left(dash).toULongLong(&ok1, 16);
            const quintptr end = line.mid(dash + 1, space - dash - 1).toULongLong(&ok2, 16);
            inside = ok1 && ok2 && at >= start && at < end;
        } else if (inside && line.startsWith("VmFlags:")) {
            return QString::fromLatin1(line.mid(8)).split(' ', Qt::SkipEmptyParts);
        }
    }
    return {};
}

// Whether the process may lock a few pages (root has no limit).
inline bool lockingAllowed()
{
    struct rlimit limit = {};
    getrlimit(RLIMIT_MEMLOCK, &limit);
    return geteuid() == 0 || limit.rlim_cur >= rlim_t(sysconf(_SC_PAGESIZE)) * 16;
}

// Counts the transport's slot callbacks before handing them to DeviceList.
struct CallbackCounter
{
    int arrivals = 0;
    int removals = 0;
};

inline CallbackCounter& callbackCounter()
{
    static CallbackCounter counter;
    return counter;
}

inline int countingArrived(int slot)
{
    ++callbackCounter().arrivals;
    return DeviceList::arrived(slot);
}

inline int countingRemoved(int slot)
{
    ++callbackCounter().removals;
    return DeviceList::removed(slot);
}

// protocol_init with the list's callbacks (counted); once per process.
inline bool initProtocol()
{
    static const DeviceCallbacks callbacks = {&countingArrived, &countingRemoved};
    static const int rc = protocol_init(&callbacks);
    return rc == TAVRIX_OK;
}

// What the platform event source would send after a plug or an unplug.
inline void rescan()
{
    TransportMessage message = {TRANSPORT_MSG_DEVICECHANGE, TRANSPORT_DEVICE_ARRIVAL};
    DeviceList::instance()->eventsLoop(&message);
}

// "0123456789ab..." (24 hex digits) -> "01.23.45.67.89.AB..."
inline QString dottedSerial(const QString& hex)
{
    QStringList parts;
    for (int i = 0; i + 1 < hex.size(); i += 2)
        parts << hex.mid(i, 2).toUpper();
    return parts.join(QLatin1Char('.'));
}

inline SPDevice deviceWithSerial(const QString& hex)
{
    const QByteArray serial = QByteArray::fromHex(hex.toLatin1());
    for (const SPDevice& d : DeviceList::instance()->deviceList()) {
        if (d->serial() == serial)
            return d;
    }
    return SPDevice();
}

} // namespace DeviceTest

#endif
