#ifndef TAVRIX_TESTS_DEVICE_TEST_SUPPORT_H
#define TAVRIX_TESTS_DEVICE_TEST_SUPPORT_H

#include "device/Device.h"
#include "device/DeviceList.h"
#include "protocol/tavrix_protocol.h"
#include "tests/support/LockedMemory.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace DeviceTest {

using TavrixTest::lockingAllowed;
using TavrixTest::memoryFlags;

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
