// libFuzzer target: the synchro key list as a token answers it, through the
// protocol library's list command into the reader the key manager and the
// key choosers share. Input: see fuzz/support/ReplyTransport.h; the replies
// are the 104 slots of 258 bytes (a 16-bit status, the label field).
#include "dialogs/synchro/SynchroKeyList.h"
#include "fuzz/support/ReplyTransport.h"
#include "protocol/tavrix_constants.h"
#include "protocol/tavrix_protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using NS_SynchroKeyManager::SynchroKeyEntry;
using NS_SynchroKeyManager::SynchroKeyList;

namespace {

const uint8_t kPin[16] = {'1', '2', '3', '4'};

// Whether slot `i` of the replies is in use (past the input: free).
bool used(const uint8_t* replies, size_t size, int i)
{
    const size_t at = size_t(i) * TAVRIX_LIST_SIZE_SYNCHRO_KEY;
    const unsigned low = at < size ? replies[at] : 0xFF;
    const unsigned high = at + 1 < size ? replies[at + 1] : 0xFF;
    return (low | high << 8) != TAVRIX_RECORD_EMPTY;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ReplyTransport::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReplyTransport::start(data, size);
    QList<SynchroKeyEntry> keys;
    keys.append({7, QStringLiteral("stale")});
    const int code = SynchroKeyList::read(0, kPin, &keys);
    if (code != TAVRIX_OK) {
        // A failed read leaves nothing behind, not even what was there.
        if (!keys.isEmpty())
            std::abort();
        return 0;
    }
    // Every used slot once, in slot order, with a label that fits its field
    // and stops at the field's first zero byte.
    const uint8_t* replies = size > 2 ? data + 2 : nullptr;
    const size_t length = size > 2 ? size - 2 : 0;
    int next = 0;
    for (const SynchroKeyEntry& key : keys) {
        if (key.number < next || key.number >= TAVRIX_SLOTS_SYNCHRO_KEYS || !used(replies, length, key.number))
            std::abort();
        for (int free = next; free < key.number; ++free)
            if (used(replies, length, free))
                std::abort();
        next = key.number + 1;
        if (key.label.size() > TAVRIX_NAME_FIELD_SIZE || key.label.contains(QChar(0)))
            std::abort();
    }
    for (int free = next; free < TAVRIX_SLOTS_SYNCHRO_KEYS; ++free)
        if (used(replies, length, free))
            std::abort();
    return 0;
}
