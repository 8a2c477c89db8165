// libFuzzer target: the event log as a token answers it, through the
// protocol library's list commands into tavrixctl's reader and its table.
// Input: see fuzz/support/ReplyTransport.h; the replies are the 512 slots
// of 14 bytes (a 16-bit status, a sequence number, the time and the type).
#include "TokenReport.h"
#include "fuzz/support/ReplyTransport.h"
#include "protocol/tavrix_bytes.h"
#include "protocol/tavrix_constants.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const uint8_t kPin[16] = {'8', '7', '6', '5', '4', '3', '2', '1'};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ReplyTransport::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReplyTransport::start(data, size);
    ScannedToken token;
    token.slotNumbers = {0};
    QJsonArray events;
    const int code = TokenReport::events(token, kPin, &events);

    // The used slots, in slot order, each as the token stored it; on a
    // failure those read before it.
    const uint8_t* replies = size > 2 ? data + 2 : nullptr;
    const size_t length = size > 2 ? size - 2 : 0;
    int next = 0;
    for (const QJsonValue& value : events) {
        const QJsonObject event = value.toObject();
        const int slot = event.value("slot").toInt(-1);
        if (slot < next || slot >= TAVRIX_SLOTS_EVENT_LOG)
            std::abort();
        next = slot + 1;
        const size_t at = size_t(slot) * TAVRIX_LIST_SIZE_EVENT;
        if (code == 0 && at + TAVRIX_LIST_SIZE_EVENT <= length) {
            const uint8_t* record = replies + at;
            if (get_le16(record) == TAVRIX_RECORD_EMPTY
                || qint64(event.value("seconds").toDouble()) != qint64(get_le32(record + 6))
                || qint64(event.value("type").toDouble()) != qint64(get_le32(record + 10)))
                std::abort();
        }
        if (event.value("utc").toString().isEmpty()
            || event.value("text").toString() != TokenReport::eventText(uint32_t(event.value("type").toDouble())))
            std::abort();
    }
    // With every slot read, no used one is missing.
    if (code == 0) {
        int count = 0;
        for (size_t at = 0; at < length && at < size_t(TAVRIX_SLOTS_EVENT_LOG) * TAVRIX_LIST_SIZE_EVENT;
             at += TAVRIX_LIST_SIZE_EVENT) {
            // Past the input the token reads 0xFF.
            const unsigned status = replies[at] | (at + 1 < length ? replies[at + 1] : 0xFF) << 8;
            count += status != TAVRIX_RECORD_EMPTY;
        }
        if (count != events.size())
            std::abort();
    }

    // The table has a line per event under its heading.
    const QString table = TokenReport::eventsTable(events);
    if (table.count(QLatin1Char('\n')) != (events.isEmpty() ? 1 : events.size() + 1))
        std::abort();
    return 0;
}
