/*
 * Translates between the token's fixed-size password-store records and Qt types, and fetches the
 * store with list requests. The read functions hand a successful reply to decodeEntries or
 * decodeGroups, which drop empty slots and number the others by their position. Records to be
 * added are built in a layout of their own, which carries the password and no status. The class
 * keeps no state: lists, buffers and membership bitmaps belong to the caller.
 */
#include "device/AuthenticationStore.h"

#include "device/ByteHelpers.h"
#include "protocol/tavrix_commands.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Listed slots begin with a two-byte status; records to add do not, and they put the password
// between login and website. With 256-byte names the record fields start at 0, 256, 384 and 512,
// and the last one ends at 768.
enum {
    StatusSize = 2,
    EntryLabelOffset = 2,
    EntryLoginOffset = EntryLabelOffset + TAVRIX_NAME_FIELD_SIZE,
    EntryWebsiteOffset = EntryLoginOffset + AuthenticationStore::LoginFieldSize,
    GroupNameOffset = 2,
    GroupMembersOffset = GroupNameOffset + TAVRIX_NAME_FIELD_SIZE,
    RecordLabelOffset = 0,
    RecordLoginOffset = RecordLabelOffset + TAVRIX_NAME_FIELD_SIZE,
    RecordPasswordOffset = RecordLoginOffset + AuthenticationStore::LoginFieldSize,
    RecordWebsiteOffset = RecordPasswordOffset + AuthenticationStore::PasswordSize
};

// A changed field size stops the build here instead of shifting the later fields of what the token
// sends or gets.
static_assert(EntryWebsiteOffset + TAVRIX_NAME_FIELD_SIZE == TAVRIX_LIST_SIZE_AUTH_ENTRY, "entry slot layout");
static_assert(GroupMembersOffset + TAVRIX_AUTH_MEMBER_BITMAP_SIZE == TAVRIX_LIST_SIZE_AUTH_GROUP, "group slot layout");
static_assert(RecordWebsiteOffset + TAVRIX_NAME_FIELD_SIZE == TAVRIX_ADD_SIZE_AUTH_ENTRY, "entry record layout");

bool isEmptySlot(const uint8_t* slot)
{
    // Put together byte by byte, low byte first, so neither host byte order nor alignment matters:
    // bytes 0x34 0x12 read as 0x1234.
    return (uint32_t(slot[0]) | uint32_t(slot[1]) << 8) == TAVRIX_RECORD_EMPTY;
}

// A zero-padded field that the token may have filled completely.
QString textField(const uint8_t* field, int size)
{
    const char* text = reinterpret_cast<const char*>(field);
    // The search is bounded by the field: "abc" and a zero give length 3, and a field without a
    // zero gives its full size instead of running into the next field.
    const void* end = std::memchr(text, 0, size_t(size));
    const int length = end ? int(static_cast<const char*>(end) - text) : size;
    return QString::fromUtf8(text, length);
}

} // namespace

bool AuthenticationStore::decodeEntrySlot(const uint8_t slot[TAVRIX_LIST_SIZE_AUTH_ENTRY], uint32_t number,
                                          AuthenticationEntry* entry)
{
    if (!slot || !entry || isEmptySlot(slot))
        return false;
    // The slot does not carry its own number, so the caller works it out from the position. For an
    // empty slot `entry` is left as it was.
    entry->number = number;
    entry->label = textField(slot + EntryLabelOffset, TAVRIX_NAME_FIELD_SIZE);
    entry->login = textField(slot + EntryLoginOffset, LoginFieldSize);
    entry->website = textField(slot + EntryWebsiteOffset, TAVRIX_NAME_FIELD_SIZE);
    return true;
}

bool AuthenticationStore::decodeGroupSlot(const uint8_t slot[TAVRIX_LIST_SIZE_AUTH_GROUP], uint32_t number,
                                          AuthenticationGroupRecord* group)
{
    if (!slot || !group || isEmptySlot(slot))
        return false;
    group->number = number;
    group->name = textField(slot + GroupNameOffset, TAVRIX_NAME_FIELD_SIZE);
    // This constructor copies the bytes, so the bitmap outlives the reply buffer.
    group->members = QByteArray(reinterpret_cast<const char*>(slot + GroupMembersOffset),
                                TAVRIX_AUTH_MEMBER_BITMAP_SIZE);
    return true;
}

void AuthenticationStore::decodeEntries(const uint8_t* reply, int length, uint32_t first,
                                        QList<AuthenticationEntry>* entries)
{
    if (!reply || !entries)
        return;
    // Only whole slots pass: with 642-byte slots a 1300-byte reply gives two, and the last 16
    // bytes are ignored.
    for (int i = 0; (i + 1) * TAVRIX_LIST_SIZE_AUTH_ENTRY <= length; ++i) {
        AuthenticationEntry entry;
        // Skipped slots still use up a number: index 3 of a reply that starts at 102 is entry 105
        // even if the slots before it were empty.
        if (decodeEntrySlot(reply + i * TAVRIX_LIST_SIZE_AUTH_ENTRY, first + uint32_t(i), &entry))
            entries->append(entry);
    }
}

void AuthenticationStore::decodeGroups(const uint8_t* reply, int length, uint32_t first,
                                       QList<AuthenticationGroupRecord>* groups)
{
    if (!reply || !groups)
        return;
    for (int i = 0; (i + 1) * TAVRIX_LIST_SIZE_AUTH_GROUP <= length; ++i) {
        AuthenticationGroupRecord group;
        if (decodeGroupSlot(reply + i * TAVRIX_LIST_SIZE_AUTH_GROUP, first + uint32_t(i), &group))
            groups->append(group);
    }
}

int AuthenticationStore::passwordLength(const uint8_t buffer[PasswordSize])
{
    if (!buffer)
        return 0;
    const void* end = std::memchr(buffer, 0, PasswordSize);
    return end ? int(static_cast<const uint8_t*>(end) - buffer) : int(PasswordSize);
}

bool AuthenticationStore::makeEntryRecord(const QString& label, const QString& login, const uint8_t* password,
                                          int passwordLength, const QString& website,
                                          uint8_t record[TAVRIX_ADD_SIZE_AUTH_ENTRY])
{
    // Zeroed first because copyBytes below writes just passwordLength bytes; the rest of the
    // password field must be zero to mark its end.
    std::memset(record, 0, TAVRIX_ADD_SIZE_AUTH_ENTRY);
    char* bytes = reinterpret_cast<char*>(record);
    if (passwordLength < 0 || passwordLength > PasswordSize || (passwordLength > 0 && !password)
        || !toUtf8Field(label, bytes + RecordLabelOffset, TAVRIX_NAME_FIELD_SIZE)
        || !toUtf8Field(login, bytes + RecordLoginOffset, LoginFieldSize)
        || !toUtf8Field(website, bytes + RecordWebsiteOffset, TAVRIX_NAME_FIELD_SIZE)) {
        // Label and login may already be written when a later field turns out too long, so the
        // whole record is cleared again.
        std::memset(record, 0, TAVRIX_ADD_SIZE_AUTH_ENTRY);
        return false;
    }
    // Comes after all checks, so a refused record never held the password. With length 0 the
    // pointer may be null; copyBytes then does nothing.
    copyBytes(record + RecordPasswordOffset, password, passwordLength);
    return true;
}

bool AuthenticationStore::makeGroupRecord(const QString& name, uint8_t record[TAVRIX_ADD_SIZE_AUTH_GROUP])
{
    std::memset(record, 0, TAVRIX_ADD_SIZE_AUTH_GROUP);
    // The name field is the whole record, so a name may take up to 255 bytes of UTF-8 plus its
    // zero.
    return toUtf8Field(name, reinterpret_cast<char*>(record), TAVRIX_ADD_SIZE_AUTH_GROUP) != nullptr;
}

QByteArray AuthenticationStore::emptyMembers()
{
    return QByteArray(TAVRIX_AUTH_MEMBER_BITMAP_SIZE, char(0xFF));
}

bool AuthenticationStore::isMember(const QByteArray& members, uint32_t entry)
{
    const uint32_t byte = entry / 8;
    if (byte >= uint32_t(members.size()))
        return false;
    // Entry 10 is bit 2 of byte 1, and it is a member when that bit is 0.
    return testBitClear(uint8_t(members.at(int(byte))), entry % 8);
}

void AuthenticationStore::setMember(QByteArray& members, uint32_t entry, bool member)
{
    const uint32_t byte = entry / 8;
    if (byte >= uint32_t(members.size()))
        return;
    const uint8_t old = uint8_t(members.at(int(byte)));
    // Joining clears the bit and leaving sets it: adding entry 10 to an empty group turns byte 1
    // from 0xFF into 0xFB.
    members[int(byte)] = char(member ? clearBit(old, entry % 8) : setBit(old, entry % 8));
}

bool AuthenticationStore::hasMembers(const QByteArray& members)
{
    // The cast matters where char is signed: 0xFF would then compare as -1 and a byte without
    // members would count as used.
    return std::any_of(members.cbegin(), members.cend(), [](char c) { return uint8_t(c) != 0xFF; });
}

int AuthenticationStore::readGroups(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE],
                                    QList<AuthenticationGroupRecord>* groups)
{
    std::vector<uint8_t> reply(size_t(GroupCount) * TAVRIX_LIST_SIZE_AUTH_GROUP);
    const int code = auth_group_list(slot, userPin, 0, GroupCount, reply.data());
    if (code == 0)
        decodeGroups(reply.data(), int(reply.size()), 0, groups);
    return code;
}

int AuthenticationStore::readEntries(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE],
                                     QList<AuthenticationEntry>* entries)
{
    std::vector<uint8_t> reply(size_t(EntriesPerRequest) * TAVRIX_LIST_SIZE_AUTH_ENTRY);
    for (uint32_t first = 0; first < uint32_t(EntryCount); first += EntriesPerRequest) {
        // The last request asks just for what remains, so the range never runs past EntryCount; at
        // most 102, the count fits a byte.
        const uint8_t count = uint8_t(std::min<uint32_t>(EntriesPerRequest, EntryCount - first));
        const int code = auth_entry_list(slot, userPin, first, count, reply.data());
        if (code != 0)
            return code;
        // The length comes from `count`, not from the buffer: after a shorter last request the
        // buffer's tail still holds slots of the request before, which would be listed twice under
        // wrong numbers.
        decodeEntries(reply.data(), int(count) * TAVRIX_LIST_SIZE_AUTH_ENTRY, first, entries);
    }
    return 0;
}
