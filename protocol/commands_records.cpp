// Record stores: generic add/delete/list, the per-store commands and the
// record updates.
#include "commands_common.h"

using namespace tavrix_commands;

namespace {

// The 32-bit digest takes bytes 4 to 7. The record commands therefore put the store in byte 3 and
// their numbers from byte 8 on.
constexpr int kDigestAt = 4;

// Turns a slot count into the reply length that record_list expects. For the synchro keys, 104
// slots of 258 bytes give 26832. A count of 0 gives length 0, and both that and a product above
// TAVRIX_DATA_SIZE are refused there. The caller's buffer must hold count times slotSize bytes,
// since its size is not passed along.
int list_store(int slot, uint8_t store, const uint8_t* pin, int pinKind, uint32_t first, uint8_t count, void* out,
               uint32_t slotSize)
{
    return record_list(slot, store, pin, pinKind, first, count, out, (uint32_t)count * slotSize);
}

// Sends new contents for an existing record. Unlike add and delete, these commands have an opcode
// of their own for the store, so no store byte is set.
template <typename Fill>
int record_update(int slot, uint8_t opcode, const uint8_t* pin, int pinKind, Fill fill, const void* data,
                  uint32_t length)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    // A null PIN must not reach send_with, which would build the command without challenge and
    // digest.
    if (pin == nullptr || data == nullptr)
        return TAVRIX_E_WRONG_ARGUMENTS;
    return send_with(slot, opcode, pin, pinKind, kDigestAt, fill, data, length, no_wait);
}

} // namespace

extern "C" {

// Adds a record in two exchanges under one open slot: the record is sent, then the token is asked
// which number it got. The second exchange runs just when the send succeeded. An error from it
// does not prove that nothing was stored, because the record had already gone out by then.
int record_add(int slot, uint8_t store, const uint8_t pin[TAVRIX_PIN_SIZE], int pinKind, const void* data,
               uint32_t length, uint32_t* number, uint8_t extra)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    if (pin == nullptr || data == nullptr || number == nullptr || length == 0 || length > TAVRIX_DATA_SIZE)
        return TAVRIX_E_WRONG_ARGUMENTS;
    return send_with(
        slot, TAVRIX_OP_RECORD_ADD, pin, pinKind, kDigestAt,
        [&](uint8_t* cdb) {
            cdb[3] = store;
            put_le32(cdb + 8, length);
            // Byte 12 is specific to the store: the synchro keys pass their algorithm in it, the
            // other add commands here pass 0.
            cdb[12] = extra;
        },
        data, length,
        [&](int s) {
            // Second exchange of the same command: the add result.
            uint8_t* cdb = new_command();
            // The new block replaces the one with the digest; this exchange needs neither PIN nor
            // challenge. The slot must not be closed in between, or another command could come
            // between the add and its result.
            cdb[0] = TAVRIX_OP_RECORD_ADD_RESULT;
            int rc = receive_reply(s, TAVRIX_RECORD_ADD_RESULT_SIZE);
            if (rc == 0) {
                const uint8_t* reply = reply_data();
                // The result holds the record number in bytes 0 to 3 and the store in byte 4. If
                // it names a different store, the number is not for this record and the caller's
                // variable stays untouched.
                if (reply[4] != store)
                    rc = TAVRIX_E_WRONG_STORAGE;
                else
                    *number = get_le32(reply);
            }
            // Wipes the result after a failed receive too, as this exchange does not pass through
            // receive_with.
            scrub_data_area(0, TAVRIX_RECORD_ADD_RESULT_SIZE);
            return rc;
        });
}

int record_delete(int slot, uint8_t store, const uint8_t pin[TAVRIX_PIN_SIZE], int pinKind, uint32_t number)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    if (pin == nullptr)
        return TAVRIX_E_WRONG_ARGUMENTS;
    // The record number goes out as given in bytes 8 to 11; the size of the store is not known
    // here, so judging the number is left to the token.
    return send_with(
        slot, TAVRIX_OP_RECORD_DELETE, pin, pinKind, kDigestAt,
        [&](uint8_t* cdb) {
            cdb[3] = store;
            put_le32(cdb + 8, number);
        },
        nullptr, 0, no_wait);
}

int record_list(int slot, uint8_t store, const uint8_t pin[TAVRIX_PIN_SIZE], int pinKind, uint32_t first,
                uint8_t count, void* out, uint32_t outLength)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    // outLength sizes both the reply and the copy into out. It has to match count times the slot
    // size of the store, a relation that is not checked here; list_store computes it for the
    // commands below.
    if (pin == nullptr || out == nullptr || count == 0 || outLength == 0 || outLength > TAVRIX_DATA_SIZE)
        return TAVRIX_E_WRONG_ARGUMENTS;
    return receive_with(
        slot, TAVRIX_OP_RECORD_LIST, pin, pinKind, kDigestAt,
        [&](uint8_t* cdb) {
            cdb[3] = store;
            put_le32(cdb + 8, first);
            cdb[12] = count;
            // The kind is sent next to the digest, and build_command has limited it to the two
            // valid values before this runs.
            cdb[13] = (uint8_t)pinKind;
        },
        outLength,
        [&](const uint8_t* reply) {
            // Last chance to take the data: receive_with wipes the reply area right after this
            // returns. The bytes are copied raw, with no look at the slots.
            memcpy(out, reply, outLength);
            return 0;
        });
}

int synchro_key_add(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint8_t algorithm,
                    const uint8_t record[TAVRIX_ADD_SIZE_SYNCHRO_KEY], uint32_t* number)
{
    // The algorithm is no part of the record; it travels as the extra byte of the command block.
    return record_add(slot, TAVRIX_STORE_SYNCHRO_KEYS, userPin, TAVRIX_PIN_KIND_USER, record,
                      TAVRIX_ADD_SIZE_SYNCHRO_KEY, number, algorithm);
}

int synchro_key_delete(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t number)
{
    return record_delete(slot, TAVRIX_STORE_SYNCHRO_KEYS, userPin, TAVRIX_PIN_KIND_USER, number);
}

int synchro_key_list(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t first, uint8_t count, void* out)
{
    // Slots come back in order, free ones included. A reader tells them apart by the 16-bit status
    // at the start of the slot, which is TAVRIX_RECORD_EMPTY for a free one.
    return list_store(slot, TAVRIX_STORE_SYNCHRO_KEYS, userPin, TAVRIX_PIN_KIND_USER, first, count, out,
                      TAVRIX_LIST_SIZE_SYNCHRO_KEY);
}

int corporate_key_add(int slot, const uint8_t adminPin[TAVRIX_PIN_SIZE],
                      const uint8_t record[TAVRIX_ADD_SIZE_CORPORATE_KEY], uint32_t* number)
{
    // Changes to the corporate stores are authorised by the administrator PIN, while their list
    // commands accept either kind.
    return record_add(slot, TAVRIX_STORE_CORPORATE_KEYS, adminPin, TAVRIX_PIN_KIND_ADMIN, record,
                      TAVRIX_ADD_SIZE_CORPORATE_KEY, number, 0);
}

int corporate_key_delete(int slot, const uint8_t adminPin[TAVRIX_PIN_SIZE], uint32_t number)
{
    return record_delete(slot, TAVRIX_STORE_CORPORATE_KEYS, adminPin, TAVRIX_PIN_KIND_ADMIN, number);
}

int corporate_key_list(int slot, const uint8_t pin[TAVRIX_PIN_SIZE], int pinKind, uint32_t first, uint8_t count,
                       void* out)
{
    // pinKind must say which PIN was passed, as it selects how the digest is made. An invalid kind
    // is reported after the slot was opened and closed again.
    return list_store(slot, TAVRIX_STORE_CORPORATE_KEYS, pin, pinKind, first, count, out,
                      TAVRIX_LIST_SIZE_CORPORATE_KEY);
}

int auth_entry_add(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], const uint8_t record[TAVRIX_ADD_SIZE_AUTH_ENTRY],
                   uint32_t* number)
{
    return record_add(slot, TAVRIX_STORE_AUTH_ENTRIES, userPin, TAVRIX_PIN_KIND_USER, record,
                      TAVRIX_ADD_SIZE_AUTH_ENTRY, number, 0);
}

int auth_entry_delete(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t number)
{
    return record_delete(slot, TAVRIX_STORE_AUTH_ENTRIES, userPin, TAVRIX_PIN_KIND_USER, number);
}

int auth_entry_list(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t first, uint8_t count, void* out)
{
    return list_store(slot, TAVRIX_STORE_AUTH_ENTRIES, userPin, TAVRIX_PIN_KIND_USER, first, count, out,
                      TAVRIX_LIST_SIZE_AUTH_ENTRY);
}

int auth_group_add(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], const uint8_t record[TAVRIX_ADD_SIZE_AUTH_GROUP],
                   uint32_t* number)
{
    return record_add(slot, TAVRIX_STORE_AUTH_GROUPS, userPin, TAVRIX_PIN_KIND_USER, record,
                      TAVRIX_ADD_SIZE_AUTH_GROUP, number, 0);
}

int auth_group_delete(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t number)
{
    return record_delete(slot, TAVRIX_STORE_AUTH_GROUPS, userPin, TAVRIX_PIN_KIND_USER, number);
}

int auth_group_list(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t first, uint8_t count, void* out)
{
    return list_store(slot, TAVRIX_STORE_AUTH_GROUPS, userPin, TAVRIX_PIN_KIND_USER, first, count, out,
                      TAVRIX_LIST_SIZE_AUTH_GROUP);
}

int auth_password_read(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t first, uint8_t count, void* out)
{
    // Reads its own store with the ordinary list command. The library wipes its data area
    // afterwards, but the copy in out belongs to the caller, who has to clear it.
    return list_store(slot, TAVRIX_STORE_AUTH_PASSWORDS, userPin, TAVRIX_PIN_KIND_USER, first, count, out,
                      TAVRIX_LIST_SIZE_AUTH_PASSWORD);
}

int corporate_group_add(int slot, const uint8_t adminPin[TAVRIX_PIN_SIZE],
                        const uint8_t record[TAVRIX_ADD_SIZE_CORPORATE_GROUP], uint32_t* number)
{
    return record_add(slot, TAVRIX_STORE_CORPORATE_GROUPS, adminPin, TAVRIX_PIN_KIND_ADMIN, record,
                      TAVRIX_ADD_SIZE_CORPORATE_GROUP, number, 0);
}

int corporate_group_delete(int slot, const uint8_t adminPin[TAVRIX_PIN_SIZE], uint32_t number)
{
    return record_delete(slot, TAVRIX_STORE_CORPORATE_GROUPS, adminPin, TAVRIX_PIN_KIND_ADMIN, number);
}

int corporate_group_list(int slot, const uint8_t pin[TAVRIX_PIN_SIZE], int pinKind, uint32_t first, uint8_t count,
                         void* out)
{
    return list_store(slot, TAVRIX_STORE_CORPORATE_GROUPS, pin, pinKind, first, count, out,
                      TAVRIX_LIST_SIZE_CORPORATE_GROUP);
}

int event_list(int slot, const uint8_t adminPin[TAVRIX_PIN_SIZE], uint32_t first, uint8_t count, void* out)
{
    // count has 8 bits, so one call covers at most 255 slots, or fewer if they would exceed
    // TAVRIX_DATA_SIZE. Longer ranges take several calls, with first moved on by the previous
    // count.
    return list_store(slot, TAVRIX_STORE_EVENT_LOG, adminPin, TAVRIX_PIN_KIND_ADMIN, first, count, out,
                      TAVRIX_LIST_SIZE_EVENT);
}

int reserved_record_list(int slot, const uint8_t adminPin[TAVRIX_PIN_SIZE], uint32_t first, uint8_t count, void* out)
{
    return list_store(slot, TAVRIX_STORE_RESERVED_6, adminPin, TAVRIX_PIN_KIND_ADMIN, first, count, out,
                      TAVRIX_LIST_SIZE_RESERVED_6);
}

int auth_group_set_members(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t group,
                           const uint8_t bitmap[TAVRIX_AUTH_MEMBER_BITMAP_SIZE])
{
    // The group number goes into bytes 8 to 11, behind the digest, and the complete bitmap is sent
    // as data, so the caller passes the full member set rather than a change to it.
    return record_update(
        slot, TAVRIX_OP_AUTH_GROUP_SET_MEMBERS, userPin, TAVRIX_PIN_KIND_USER,
        [&](uint8_t* cdb) { put_le32(cdb + 8, group); }, bitmap, TAVRIX_AUTH_MEMBER_BITMAP_SIZE);
}

int corporate_group_update(int slot, const uint8_t adminPin[TAVRIX_PIN_SIZE], uint32_t group,
                           const char name[TAVRIX_CORPORATE_GROUP_NAME_SIZE])
{
    // The name is read at its full field width, so a shorter text needs a buffer of
    // TAVRIX_CORPORATE_GROUP_NAME_SIZE bytes.
    return record_update(
        slot, TAVRIX_OP_CORPORATE_GROUP_UPDATE, adminPin, TAVRIX_PIN_KIND_ADMIN,
        [&](uint8_t* cdb) { put_le32(cdb + 8, group); }, name, TAVRIX_CORPORATE_GROUP_NAME_SIZE);
}

} // extern "C"
