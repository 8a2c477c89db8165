// libFuzzer target: the password store's list-reply decoders, fed the input
// as a token's reply. Input: one byte choosing the store (even: entries, odd:
// groups), two bytes of the first slot number, then the reply.
#include "device/AuthenticationStore.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

void checkEntries(const uint8_t* reply, int length, uint32_t first)
{
    QList<AuthenticationEntry> entries;
    AuthenticationStore::decodeEntries(reply, length, first, &entries);
    if (entries.size() > length / TAVRIX_LIST_SIZE_AUTH_ENTRY)
        __builtin_trap();
    uint32_t next = first;
    for (const AuthenticationEntry& e : entries) {
        // In slot order, each within its own slot of the reply.
        if (e.number < next || e.number >= first + uint32_t(length / TAVRIX_LIST_SIZE_AUTH_ENTRY))
            __builtin_trap();
        next = e.number + 1;
        if (e.label.size() > TAVRIX_NAME_FIELD_SIZE || e.login.size() > AuthenticationStore::LoginFieldSize
            || e.website.size() > TAVRIX_NAME_FIELD_SIZE)
            __builtin_trap();
        // What goes back to the token either fits its fields or is refused
        // with nothing left in the record.
        uint8_t record[TAVRIX_ADD_SIZE_AUTH_ENTRY];
        const uint8_t password[3] = {'p', 'w', 0};
        if (AuthenticationStore::makeEntryRecord(e.label, e.login, password, 2, e.website, record)) {
            if (record[TAVRIX_NAME_FIELD_SIZE - 1] != 0 || record[TAVRIX_NAME_FIELD_SIZE + 127] != 0
                || record[TAVRIX_ADD_SIZE_AUTH_ENTRY - 1] != 0
                || std::memcmp(record + TAVRIX_NAME_FIELD_SIZE + 128, password, 3) != 0)
                __builtin_trap();
        } else {
            for (uint8_t b : record)
                if (b != 0)
                    __builtin_trap();
        }
    }
}

void checkGroups(const uint8_t* reply, int length, uint32_t first)
{
    QList<AuthenticationGroupRecord> groups;
    AuthenticationStore::decodeGroups(reply, length, first, &groups);
    if (groups.size() > length / TAVRIX_LIST_SIZE_AUTH_GROUP)
        __builtin_trap();
    for (const AuthenticationGroupRecord& g : groups) {
        if (g.members.size() != TAVRIX_AUTH_MEMBER_BITMAP_SIZE || g.name.size() > TAVRIX_NAME_FIELD_SIZE)
            __builtin_trap();
        uint8_t record[TAVRIX_ADD_SIZE_AUTH_GROUP];
        if (AuthenticationStore::makeGroupRecord(g.name, record) && record[TAVRIX_ADD_SIZE_AUTH_GROUP - 1] != 0)
            __builtin_trap();
        QByteArray members = g.members;
        for (uint32_t n = 0; n < 1100; n += 37) {
            const bool was = AuthenticationStore::isMember(members, n);
            AuthenticationStore::setMember(members, n, !was);
            if (n < 1024 && AuthenticationStore::isMember(members, n) == was)
                __builtin_trap();
            if (n >= 1024 && AuthenticationStore::isMember(members, n))
                __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > 70000)
        return 0;
    const uint32_t first = uint32_t(data[1]) | uint32_t(data[2]) << 8;
    const uint8_t* reply = data + 3;
    const int length = int(size - 3);
    if (data[0] & 1)
        checkGroups(reply, length, first);
    else
        checkEntries(reply, length, first);
    if (length >= AuthenticationStore::PasswordSize) {
        const int n = AuthenticationStore::passwordLength(reply);
        if (n < 0 || n > AuthenticationStore::PasswordSize || (n < AuthenticationStore::PasswordSize && reply[n] != 0))
            __builtin_trap();
    }
    return 0;
}
