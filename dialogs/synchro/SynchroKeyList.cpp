#include "SynchroKeyList.h"

#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_constants.h"

#include <cstring>
#include <vector>

namespace NS_SynchroKeyManager {

int SynchroKeyList::read(int slot, const uint8_t userPin[16], QList<SynchroKeyEntry>* keys)
{
    keys->clear();
    std::vector<uint8_t> records(size_t(TAVRIX_SLOTS_SYNCHRO_KEYS) * TAVRIX_LIST_SIZE_SYNCHRO_KEY, 0);
    const int code = synchro_key_list(slot, userPin, 0, TAVRIX_SLOTS_SYNCHRO_KEYS, records.data());
    if (code != TAVRIX_OK)
        return code;
    // Each slot: a 16-bit status (all ones when the slot is free), then the
    // label field.
    for (int i = 0; i < TAVRIX_SLOTS_SYNCHRO_KEYS; ++i) {
        const uint8_t* p = records.data() + size_t(i) * TAVRIX_LIST_SIZE_SYNCHRO_KEY;
        if ((p[0] | p[1] << 8) == TAVRIX_RECORD_EMPTY)
            continue;
        // A label that fills its whole field has no terminating zero.
        const char* label = reinterpret_cast<const char*>(p + 2);
        keys->append({i, QString::fromUtf8(label, int(strnlen(label, TAVRIX_NAME_FIELD_SIZE)))});
    }
    return TAVRIX_OK;
}

} // namespace NS_SynchroKeyManager
