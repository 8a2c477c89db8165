// libFuzzer target: the event log as a token answers it, through the
// protocol library's list commands into tavrixctl's reader and its table.
// Input: the refusal of fuzz/support/ReplyTransport.h (two bytes), then
// used slots of 16 bytes each: the slot number (two bytes, little-endian,
// taken modulo 512) and the slot's 14 bytes (a 16-bit status, a sequence
// number, the time and the type). Every other slot of the 512 is free. A
// few records anywhere in the log, across the reader's requests of 255
// slots, take a short input; a byte per slot made the corpus grow into
// inputs of hundreds of events that ran a few hundred a second.
#include "TokenReport.h"
#include "fuzz/support/ReplyTransport.h"
#include "protocol/tavrix_bytes.h"
#include "protocol/tavrix_constants.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
    if (size < 2)
        return 0;
    constexpr size_t kLogBytes = size_t(TAVRIX_SLOTS_EVENT_LOG) * TAVRIX_LIST_SIZE_EVENT;
    static uint8_t stream[2 + kLogBytes];
    uint8_t* log = stream + 2;
    std::memcpy(stream, data, 2);
    std::memset(log, 0xFF, kLogBytes);
    for (size_t at = 2; at + 16 <= size; at += 16) {
        const size_t slot = get_le16(data + at) % TAVRIX_SLOTS_EVENT_LOG;
        std::memcpy(log + slot * TAVRIX_LIST_SIZE_EVENT, data + at + 2, TAVRIX_LIST_SIZE_EVENT);
    }
    ReplyTransport::start(stream, sizeof stream);
    ScannedToken token;
    token.slotNumbers = {0};
    QJsonArray events;
    const int code = TokenReport::events(token, kPin, &events);

    // The used slots, in slot order, each as the token stored it; on a
    // failure those read before it.
    int next = 0;
    for (const QJsonValue& value : events) {
        const QJsonObject event = value.toObject();
        const int slot = event.value("slot").toInt(-1);
        if (slot < next || slot >= TAVRIX_SLOTS_EVENT_LOG)
            std::abort();
        for (int free = next; free < slot; ++free)
            if (get_le16(log + size_t(free) * TAVRIX_LIST_SIZE_EVENT) != TAVRIX_RECORD_EMPTY)
                std::abort();
        next = slot + 1;
        const uint8_t* record = log + size_t(slot) * TAVRIX_LIST_SIZE_EVENT;
        if (get_le16(record) == TAVRIX_RECORD_EMPTY
            || qint64(event.value("seconds").toDouble()) != qint64(get_le32(record + 6))
            || qint64(event.value("type").toDouble()) != qint64(get_le32(record + 10)))
            std::abort();
        if (event.value("utc").toString().isEmpty()
            || event.value("text").toString() != TokenReport::eventText(uint32_t(event.value("type").toDouble())))
            std::abort();
    }
    // With every slot read, no used one is missing.
    if (code == 0)
        for (int free = next; free < TAVRIX_SLOTS_EVENT_LOG; ++free)
            if (get_le16(log + size_t(free) * TAVRIX_LIST_SIZE_EVENT) != TAVRIX_RECORD_EMPTY)
                std::abort();

    // The table has a line per event under its heading.
    const QString table = TokenReport::eventsTable(events);
    if (table.count(QLatin1Char('\n')) != (events.isEmpty() ? 1 : events.size() + 1))
        std::abort();
    return 0;
}
