#ifndef TAVRIX_TESTS_PROTOCOL_TEST_SUPPORT_H
#define TAVRIX_TESTS_PROTOCOL_TEST_SUPPORT_H

#include "protocol/transport.h"

#include <QString>
#include <QStringList>

namespace ProtocolTest {

// What the transport announced through kRecordingCallbacks, in order:
// "arrived N" and "removed N".
inline QStringList& slotEvents()
{
    static QStringList events;
    return events;
}

inline int recordArrived(int slot)
{
    slotEvents() << QStringLiteral("arrived %1").arg(slot);
    return 0;
}

inline int recordRemoved(int slot)
{
    slotEvents() << QStringLiteral("removed %1").arg(slot);
    return 0;
}

inline const DeviceCallbacks kRecordingCallbacks = {recordArrived, recordRemoved};

} // namespace ProtocolTest

#endif
