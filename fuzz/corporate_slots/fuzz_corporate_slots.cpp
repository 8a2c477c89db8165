// libFuzzer target: the token's corporate key store as the managing window
// reads it, group slots and then key slots through the protocol library's
// list commands. Input: the refusal of ReplyTransport (two bytes), the
// length of the group part (two bytes, little-endian), the group slots
// (254 bytes each: a 16-bit status, the name field, the digest), then the
// key slots (32 bytes each: a 16-bit status, the digest, the group number).
// Each part is padded with free slots to the whole store, so that short
// inputs reach the key slots.
#include "corporate/CorporateKeyTokenDatabase.h"
#include "fuzz/support/ReplyTransport.h"
#include "protocol/tavrix_constants.h"
#include "protocol/tavrix_protocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace NS_CorporateKeyManager;

namespace {

const uint8_t kPin[16] = {'8', '7', '6', '5', '4', '3', '2', '1'};
constexpr size_t kGroupBytes = size_t(CorporateKeyTokenDatabase::GroupSlots) * TAVRIX_LIST_SIZE_CORPORATE_GROUP;
constexpr size_t kKeyBytes = size_t(CorporateKeyTokenDatabase::KeySlots) * TAVRIX_LIST_SIZE_CORPORATE_KEY;

bool used(const uint8_t* slot)
{
    return (slot[0] | slot[1] << 8) != TAVRIX_RECORD_EMPTY;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ReplyTransport::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    // The whole store as the token would list it, kept between inputs.
    static std::vector<uint8_t> stream(2 + kGroupBytes + kKeyBytes);
    const size_t groupPart = std::min<size_t>(size_t(data[2] | data[3] << 8), size - 4);
    const size_t keyPart = std::min(size - 4 - groupPart, kKeyBytes);
    uint8_t* groups = stream.data() + 2;
    uint8_t* keys = groups + kGroupBytes;
    std::memcpy(stream.data(), data, 2);
    std::memcpy(groups, data + 4, groupPart);
    std::memset(groups + groupPart, 0xFF, kGroupBytes - groupPart);
    std::memcpy(keys, data + 4 + groupPart, keyPart);
    std::memset(keys + keyPart, 0xFF, kKeyBytes - keyPart);
    ReplyTransport::start(stream.data(), stream.size());

    QList<InternalCorporateKeyGroup*> read;
    QString error;
    const bool ok = CorporateKeyTokenDatabase::load(0, kPin, &read, &error);
    if (!ok) {
        // A failed read appends nothing and says why.
        if (!read.isEmpty() || error.isEmpty())
            std::abort();
        return 0;
    }

    // Every used group slot once, in slot order, with a name that fits its
    // field; every used key slot that names a loaded group in that group,
    // in slot order, and in no other.
    std::vector<int> owner(CorporateKeyTokenDatabase::KeySlots, -1);
    int next = 0;
    for (const InternalCorporateKeyGroup* group : read) {
        if (group->id() < next || group->id() >= CorporateKeyTokenDatabase::GroupSlots
            || !used(groups + size_t(group->id()) * TAVRIX_LIST_SIZE_CORPORATE_GROUP) || !group->hasDigest()
            || group->name().size() > TAVRIX_CORPORATE_GROUP_NAME_SIZE || group->name().contains(QChar(0)))
            std::abort();
        for (int free = next; free < group->id(); ++free)
            if (used(groups + size_t(free) * TAVRIX_LIST_SIZE_CORPORATE_GROUP))
                std::abort();
        next = group->id() + 1;
        int previous = -1;
        for (const CorporateKeyEntry& key : group->keys()) {
            if (key.id <= previous || key.id >= CorporateKeyTokenDatabase::KeySlots || owner[size_t(key.id)] != -1
                || key.hasValue())
                std::abort();
            const uint8_t* slot = keys + size_t(key.id) * TAVRIX_LIST_SIZE_CORPORATE_KEY;
            if (!used(slot) || (slot[2 + TAVRIX_DIGEST_SIZE] | slot[3 + TAVRIX_DIGEST_SIZE] << 8) != group->id()
                || std::memcmp(key.digest.data(), slot + 2, TAVRIX_DIGEST_SIZE) != 0)
                std::abort();
            owner[size_t(key.id)] = group->id();
            previous = key.id;
        }
    }
    for (int free = next; free < CorporateKeyTokenDatabase::GroupSlots; ++free)
        if (used(groups + size_t(free) * TAVRIX_LIST_SIZE_CORPORATE_GROUP))
            std::abort();
    for (int i = 0; i < CorporateKeyTokenDatabase::KeySlots; ++i) {
        const uint8_t* slot = keys + size_t(i) * TAVRIX_LIST_SIZE_CORPORATE_KEY;
        const int group = slot[2 + TAVRIX_DIGEST_SIZE] | slot[3 + TAVRIX_DIGEST_SIZE] << 8;
        const bool groupUsed = !read.isEmpty() && group < CorporateKeyTokenDatabase::GroupSlots
                               && used(groups + size_t(group) * TAVRIX_LIST_SIZE_CORPORATE_GROUP);
        if (used(slot) && groupUsed && owner[size_t(i)] != group)
            std::abort();
    }
    qDeleteAll(read);
    return 0;
}
