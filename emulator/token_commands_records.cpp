// Record store commands of the virtual token.
#include "TokenDevice.h"

#include "token_commands.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace TavrixEmu {

using namespace TokenCommands;

// --- Records ---------------------------------------------------------------

namespace {

// The PIN each store's add and delete are bound to.
int storePinKind(int store)
{
    // Unknown store numbers also fall to the user PIN, so callers must reject them before they
    // rely on this answer.
    switch (store) {
    case TAVRIX_STORE_CORPORATE_KEYS:
    case TAVRIX_STORE_CORPORATE_GROUPS:
    case TAVRIX_STORE_RESERVED_6:
    case TAVRIX_STORE_EVENT_LOG:
        return TAVRIX_PIN_KIND_ADMIN;
    default:
        return TAVRIX_PIN_KIND_USER;
    }
}

// Gives the size of one slot in a list reply, which differs from the size of the data that an add
// takes. 0 means that there is no such store.
uint32_t listSlotSize(int store)
{
    switch (store) {
    case TAVRIX_STORE_SYNCHRO_KEYS: return TAVRIX_LIST_SIZE_SYNCHRO_KEY;
    case TAVRIX_STORE_CORPORATE_KEYS: return TAVRIX_LIST_SIZE_CORPORATE_KEY;
    case TAVRIX_STORE_AUTH_ENTRIES: return TAVRIX_LIST_SIZE_AUTH_ENTRY;
    case TAVRIX_STORE_AUTH_GROUPS: return TAVRIX_LIST_SIZE_AUTH_GROUP;
    case TAVRIX_STORE_AUTH_PASSWORDS: return TAVRIX_LIST_SIZE_AUTH_PASSWORD;
    case TAVRIX_STORE_CORPORATE_GROUPS: return TAVRIX_LIST_SIZE_CORPORATE_GROUP;
    case TAVRIX_STORE_RESERVED_6: return TAVRIX_LIST_SIZE_RESERVED_6;
    case TAVRIX_STORE_EVENT_LOG: return TAVRIX_LIST_SIZE_EVENT;
    default: return 0;
    }
}

} // namespace

TokenDevice::Response TokenDevice::cmdRecordAdd(const Request& rq)
{
    int store = rq.cdb[3];
    uint32_t length = get_le32(rq.cdb + 8);
    uint8_t extra = rq.cdb[12];
    uint32_t size = TokenState::addSize(store);
    // Cleared before any check, so a refused add also discards the result of an earlier one, and
    // the result command cannot report an outdated slot.
    m_lastAddValid = false;
    // Size 0 marks a store that takes no records. Length field, data and expected size must all
    // agree, so the copy below stays inside the request.
    if (size == 0 || length != size || rq.length != size)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    // For synchro keys the extra byte is an algorithm number and must be below AlgorithmCount; for
    // other stores it must be 0.
    if (store == TAVRIX_STORE_SYNCHRO_KEYS ? extra >= StreamCipher::AlgorithmCount : extra != 0)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    // needKeys and verifyPin return 0 to go on or the status to refuse with. Both run before a
    // slot is touched.
    if (int st = needKeys())
        return refuse(st);
    if (int st = verifyPin(storePinKind(store), get_le32(rq.cdb + 4)))
        return refuse(st);
    std::vector<RecordSlot>& slots = m_state.stores[store];
    // Takes the lowest free slot. With slots 0, 1 and 2 in use, deleting 1 makes the next add use
    // 1 again while 0 and 2 keep their numbers.
    auto free = std::find_if(slots.begin(), slots.end(), [](const RecordSlot& s) { return !s.used; });
    if (free == slots.end())
        return refuse(TAVRIX_ST_ERROR);  // store full
    free->used = true;
    free->extra = extra;
    free->data.assign(rq.data, rq.data + size);
    if (store == TAVRIX_STORE_AUTH_GROUPS)
        free->data.resize(size + TAVRIX_AUTH_MEMBER_BITMAP_SIZE, 0xFF);  // a new group has no members
    m_lastAddValid = true;
    // The distance from the start is the record's number, which list and delete use to address it.
    m_lastAddSlot = uint32_t(free - slots.begin());
    m_lastAddStore = uint8_t(store);
    changed();
    return good();
}

TokenDevice::Response TokenDevice::cmdRecordAddResult(const Request& rq)
{
    // The result is not used up by reading it, so it can be fetched again until the next add.
    if (!m_lastAddValid)
        return refuse(TAVRIX_ST_ILLEGAL_SEQUENCE);
    uint8_t o[TAVRIX_RECORD_ADD_RESULT_SIZE];
    put_le32(o, m_lastAddSlot);
    o[4] = m_lastAddStore;
    return reply(rq, o, sizeof o);
}

TokenDevice::Response TokenDevice::cmdRecordDelete(const Request& rq)
{
    int store = rq.cdb[3];
    uint32_t number = get_le32(rq.cdb + 8);
    if (rq.length != 0 || TokenState::addSize(store) == 0)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    if (int st = verifyPin(storePinKind(store), get_le32(rq.cdb + 4)))
        return refuse(st);
    std::vector<RecordSlot>& slots = m_state.stores[store];
    // Checked only after the PIN has passed, as is the test for an unused slot, so neither answer
    // is given without the PIN.
    if (number >= slots.size())
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    RecordSlot& slot = slots[number];
    if (!slot.used)
        return refuse(TAVRIX_ST_WRONG_KEY_ID);
    // Must come before the assignment below, which lets go of the record's buffer without wiping
    // it.
    OPENSSL_cleanse(slot.data.data(), slot.data.size());
    slot = RecordSlot();
    changed();
    return good();
}

TokenDevice::Response TokenDevice::cmdRecordList(const Request& rq)
{
    int store = rq.cdb[3];
    uint32_t first = get_le32(rq.cdb + 8);
    uint32_t count = rq.cdb[12];
    int kind = rq.cdb[13];
    uint32_t slotSize = listSlotSize(store);
    uint32_t slots = TokenState::slotCount(store);
    // The tests run in this order to avoid wraparound: first is known to be below slots before the
    // subtraction, and first + count is never computed. With 16 slots, first 14 and count 2 pass,
    // while count 3 is refused.
    if (slotSize == 0 || count == 0 || kind > 1 || first >= slots || count > slots - first
        || rq.length != count * slotSize)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    // Corporate keys and groups may be listed by either PIN; every other
    // store by the one it belongs to.
    bool eitherPin = store == TAVRIX_STORE_CORPORATE_KEYS || store == TAVRIX_STORE_CORPORATE_GROUPS;
    if (!eitherPin && kind != storePinKind(store))
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    // The event log can be read even when needKeys would refuse; the PIN is still checked.
    if (store != TAVRIX_STORE_EVENT_LOG) {
        if (int st = needKeys())
            return refuse(st);
    }
    if (int st = verifyPin(kind, get_le32(rq.cdb + 4)))
        return refuse(st);

    uint8_t* o = outArea(rq.length);
    // Needed because the branches below write only part of a slot, and an unused password slot is
    // not written at all.
    std::memset(o, 0, rq.length);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = first + i;
        uint8_t* p = o + i * slotSize;
        if (store == TAVRIX_STORE_AUTH_PASSWORDS) {
            // This list has no records of its own: it shows the password field, bytes 384 to 511,
            // of the authentication entry with the same number. Its slots have no leading status
            // word, so an unused entry reads as zeros.
            const RecordSlot& entry = m_state.stores[TAVRIX_STORE_AUTH_ENTRIES][n];
            if (entry.used)
                std::memcpy(p, entry.data.data() + 384, 128);
            continue;
        }
        if (store == TAVRIX_STORE_EVENT_LOG) {
            const EventRecord& e = m_state.events[n];
            if (!e.used) {
                put_le16(p, TAVRIX_RECORD_EMPTY);
                continue;
            }
            put_le16(p, 0);
            put_le32(p + 2, e.sequence);
            put_le32(p + 6, e.time);
            put_le32(p + 10, e.type);
            continue;
        }
        if (store == TAVRIX_STORE_RESERVED_6) {
            put_le16(p, TAVRIX_RECORD_EMPTY);
            continue;
        }
        const RecordSlot& slot = m_state.stores[store][n];
        if (!slot.used) {
            put_le16(p, TAVRIX_RECORD_EMPTY);
            continue;
        }
        // Each slot starts with a 16-bit word: TAVRIX_RECORD_EMPTY if unused, the algorithm for a
        // synchro key, otherwise 0. The record's fields follow at offset 2.
        put_le16(p, store == TAVRIX_STORE_SYNCHRO_KEYS ? slot.extra : 0);
        const uint8_t* d = slot.data.data();
        switch (store) {
        case TAVRIX_STORE_SYNCHRO_KEYS: std::memcpy(p + 2, d, 256); break;           // name only
        case TAVRIX_STORE_CORPORATE_KEYS: std::memcpy(p + 2, d, 30); break;          // digest, group
        case TAVRIX_STORE_AUTH_ENTRIES:
            std::memcpy(p + 2, d, 384);          // label, login
            // Bytes 384 to 511 of the entry are skipped, so the website moves up to directly
            // behind the login, at 2 + 384 = 386.
            std::memcpy(p + 386, d + 512, 256);  // website; the password stays inside
            break;
        case TAVRIX_STORE_AUTH_GROUPS: std::memcpy(p + 2, d, 384); break;            // name, bitmap
        case TAVRIX_STORE_CORPORATE_GROUPS: std::memcpy(p + 2, d, 252); break;       // name, digest
        default: break;
        }
    }
    return reply(rq, o, rq.length);
}

TokenDevice::Response TokenDevice::cmdGroupMembers(const Request& rq)
{
    uint32_t group = get_le32(rq.cdb + 8);
    if (rq.length != TAVRIX_AUTH_MEMBER_BITMAP_SIZE)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    if (int st = verifyPin(TAVRIX_PIN_KIND_USER, get_le32(rq.cdb + 4)))
        return refuse(st);
    std::vector<RecordSlot>& slots = m_state.stores[TAVRIX_STORE_AUTH_GROUPS];
    if (group >= slots.size())
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    // An empty slot has no data buffer to write into, so this test protects the copy below.
    if (!slots[group].used)
        return refuse(TAVRIX_ST_WRONG_KEY_ID);
    // The bitmap lies behind the bytes that came with the add, where cmdRecordAdd made room for
    // it. It is replaced as a whole, so the request must hold every member and not just the
    // changes.
    std::memcpy(slots[group].data.data() + TAVRIX_ADD_SIZE_AUTH_GROUP, rq.data, TAVRIX_AUTH_MEMBER_BITMAP_SIZE);
    changed();
    return good();
}

TokenDevice::Response TokenDevice::cmdCorporateGroupUpdate(const Request& rq)
{
    uint32_t group = get_le32(rq.cdb + 8);
    if (rq.length != TAVRIX_CORPORATE_GROUP_NAME_SIZE)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    // Corporate groups are changed under the administrator PIN, the same one that their add and
    // delete require.
    if (int st = verifyPin(TAVRIX_PIN_KIND_ADMIN, get_le32(rq.cdb + 4)))
        return refuse(st);
    std::vector<RecordSlot>& slots = m_state.stores[TAVRIX_STORE_CORPORATE_GROUPS];
    if (group >= slots.size())
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (!slots[group].used)
        return refuse(TAVRIX_ST_WRONG_KEY_ID);
    // Only the name at the start of the record is overwritten. The bytes behind it and the slot
    // number stay as they are.
    std::memcpy(slots[group].data.data(), rq.data, TAVRIX_CORPORATE_GROUP_NAME_SIZE);
    changed();
    return good();
}

} // namespace TavrixEmu
