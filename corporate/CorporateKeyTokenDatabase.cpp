/*
 * Turns the token's tables of group and key slots into group objects and sends changes to those
 * objects back as commands. Loading lists the groups first and then hands each key to its group by
 * the group number in the key's slot. The changes note their progress in the group object as
 * commands succeed. Nothing is rolled back on the token after a failure, so the object and the
 * failed position tell the caller how far the change got.
 */
#include "corporate/CorporateKeyTokenDatabase.h"

#include "device/ByteHelpers.h"
#include "corporate/ExternalCorporateKeyGroup.h"
#include "protocol/tavrix_bytes.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_protocol.h"

#include <QCryptographicHash>
#include <QMap>

#include <algorithm>
#include <cstring>
#include <vector>

namespace NS_CorporateKeyManager {

namespace {

// The list commands take at most 255 slots at a time.
const int kListChunk = 255;

// Two leading FF bytes mark an unused slot; in a used one the data starts right after these two
// bytes.
bool emptySlot(const uint8_t* slot)
{
    return slot[0] == 0xFF && slot[1] == 0xFF;
}

QString errorText(int code)
{
    return QString::fromLatin1(error_text(code));
}

// Reads `total` slots of `slotSize` bytes with `list`, chunk by chunk.
template <typename List>
int readAll(List list, int total, int slotSize, std::vector<uint8_t>* out)
{
    out->assign(size_t(total) * size_t(slotSize), 0);
    for (int first = 0; first < total; first += kListChunk) {
        // For 512 slots the calls start at 0, 255 and 510 and ask for 255, 255 and 2 slots, so the
        // count fits its uint8_t.
        const int count = std::min(kListChunk, total - first);
        const int code = list(uint32_t(first), uint8_t(count), out->data() + size_t(first) * size_t(slotSize));
        if (code != TAVRIX_OK)
            return code;
    }
    return TAVRIX_OK;
}

} // namespace

bool CorporateKeyTokenDatabase::load(int slot, const uint8_t pin[16], QList<InternalCorporateKeyGroup*>* groups,
                                     QString* error)
{
    std::vector<uint8_t> groupSlots;
    int code = readAll(
        [&](uint32_t first, uint8_t count, uint8_t* out) {
            return corporate_group_list(slot, pin, TAVRIX_PIN_KIND_ADMIN, first, count, out);
        },
        GroupSlots, TAVRIX_LIST_SIZE_CORPORATE_GROUP, &groupSlots);
    if (code != TAVRIX_OK) {
        *error = tr("Failed to get corporate key group list: %1.").arg(errorText(code));
        return false;
    }

    // Groups gather here first, so a failing key list can delete them and leave the caller's list
    // untouched.
    QList<InternalCorporateKeyGroup*> read;
    QMap<int, InternalCorporateKeyGroup*> byNumber;
    for (int i = 0; i < GroupSlots; ++i) {
        const uint8_t* p = groupSlots.data() + size_t(i) * TAVRIX_LIST_SIZE_CORPORATE_GROUP;
        if (emptySlot(p))
            continue;
        const QString name = ExternalCorporateKeyGroup::decodeName(p + 2);
        InternalCorporateKeyGroup* group = new InternalCorporateKeyGroup(i, name, p + 2 + TAVRIX_CORPORATE_GROUP_NAME_SIZE);
        read.append(group);
        byNumber.insert(i, group);
    }

    // Without groups no key could be attached, so the key list is not requested.
    if (!read.isEmpty()) {
        std::vector<uint8_t> keySlots;
        code = readAll(
            [&](uint32_t first, uint8_t count, uint8_t* out) {
                return corporate_key_list(slot, pin, TAVRIX_PIN_KIND_ADMIN, first, count, out);
            },
            KeySlots, TAVRIX_LIST_SIZE_CORPORATE_KEY, &keySlots);
        if (code != TAVRIX_OK) {
            qDeleteAll(read);
            *error = tr("Failed to get corporate key list: %1.").arg(errorText(code));
            return false;
        }
        for (int i = 0; i < KeySlots; ++i) {
            const uint8_t* p = keySlots.data() + size_t(i) * TAVRIX_LIST_SIZE_CORPORATE_KEY;
            if (emptySlot(p))
                continue;
            // The group number follows the digest, low byte first: bytes 05 01 give 261.
            const int number = get_le16(p + 2 + TAVRIX_DIGEST_SIZE);
            // A number that matches no loaded group gives a null pointer, and that key is left
            // out.
            InternalCorporateKeyGroup* group = byNumber.value(number);
            if (group)
                group->keys().emplace_back(i, p + 2);
        }
    }
    groups->append(read);
    return true;
}

int CorporateKeyTokenDatabase::rename(int slot, const uint8_t pin[16], InternalCorporateKeyGroup* group)
{
    char field[TAVRIX_CORPORATE_GROUP_NAME_SIZE];
    // A name that cannot be put into the field ends the call before any command is sent, with the
    // group unchanged.
    if (!toUtf8Field(group->name(), field, sizeof field))
        return TAVRIX_E_WRONG_ARGUMENTS;
    const int code = corporate_group_update(slot, pin, uint32_t(group->id()), field);
    if (code == TAVRIX_OK) {
        // Clears just this bit; other state bits, such as Removed, stay as they are.
        group->clear(Updated);
        group->setStoredName(group->name());
    }
    return code;
}

int CorporateKeyTokenDatabase::remove(int slot, const uint8_t pin[16], InternalCorporateKeyGroup* group,
                                      int* failedKey)
{
    std::vector<CorporateKeyEntry>& keys = group->keys();
    // The next key is always at the front, so its index says nothing about its original place;
    // this counter does. With three keys and a failure on the second, it is 1 and two keys remain.
    int position = 0;
    while (!keys.empty()) {
        const int code = corporate_key_delete(slot, pin, uint32_t(keys.front().id));
        if (code != TAVRIX_OK) {
            *failedKey = position;
            return code;
        }
        keys.erase(keys.begin());
        ++position;
    }
    *failedKey = -1;
    // The group goes last, once its key list is empty. Calling again after a failure carries on
    // with the keys still listed.
    return corporate_group_delete(slot, pin, uint32_t(group->id()));
}

int CorporateKeyTokenDatabase::add(int slot, const uint8_t pin[16], InternalCorporateKeyGroup* group, int* failedKey)
{
    *failedKey = -1;
    if (!group->hasDigest()) {
        uint8_t digest[TAVRIX_DIGEST_SIZE];
        if (!randomDistinctBytes(digest, TAVRIX_DIGEST_SIZE))
            return TAVRIX_E_WRONG_ARGUMENTS;
        // Stored before the command is sent, so the group keeps this digest even if the add fails.
        group->setDigest(digest);
    }
    uint8_t record[TAVRIX_ADD_SIZE_CORPORATE_GROUP];
    if (!toUtf8Field(group->name(), reinterpret_cast<char*>(record), TAVRIX_CORPORATE_GROUP_NAME_SIZE))
        return TAVRIX_E_WRONG_ARGUMENTS;
    // The group record is the fixed-size name field followed directly by the digest.
    std::memcpy(record + TAVRIX_CORPORATE_GROUP_NAME_SIZE, group->digest(), TAVRIX_DIGEST_SIZE);
    uint32_t number = 0;
    int code = corporate_group_add(slot, pin, record, &number);
    if (code != TAVRIX_OK)
        return code;
    // The token assigns the number; the key records below carry it, and rename and remove address
    // the group by it.
    group->setId(int(number));
    group->setStoredName(group->name());

    std::vector<CorporateKeyEntry>& keys = group->keys();
    for (size_t i = 0; i < keys.size(); ++i) {
        CorporateKeyEntry& key = keys[i];
        uint8_t keyRecord[TAVRIX_ADD_SIZE_CORPORATE_KEY];
        // A key record is the digest, the two-byte group number, then the value. The value is
        // built in place, so one scrub covers it.
        uint8_t* value = keyRecord + TAVRIX_DIGEST_SIZE + 2;
        if (key.hasValue()) {
            std::memcpy(value, key.value(), TAVRIX_CORPORATE_KEY_VALUE_SIZE);
            key.clearValue();
        } else {
            randomDistinctBytes(value, TAVRIX_CORPORATE_KEY_VALUE_SIZE);
            // fromRawData wraps the value without copying it, so hashing leaves no second copy of
            // the key on the heap.
            const QByteArray digest = QCryptographicHash::hash(
                QByteArray::fromRawData(reinterpret_cast<const char*>(value), TAVRIX_CORPORATE_KEY_VALUE_SIZE),
                QCryptographicHash::Sha224);
            std::memcpy(key.digest.data(), digest.constData(), TAVRIX_DIGEST_SIZE);
        }
        std::memcpy(keyRecord, key.digest.data(), TAVRIX_DIGEST_SIZE);
        put_le16(keyRecord + TAVRIX_DIGEST_SIZE, uint16_t(number));
        uint32_t keyNumber = 0;
        code = corporate_key_add(slot, pin, keyRecord, &keyNumber);
        // Done before the result is checked, so that the failure path does not leave the key value
        // on the stack either.
        scrubBytes(keyRecord, sizeof keyRecord);
        if (code != TAVRIX_OK) {
            *failedKey = int(i);
            // If the third of five keys fails, i is 2: the first two are on the token and stay,
            // the other three are dropped. The group itself exists there by now, hence Actual
            // rather than Added.
            keys.erase(keys.begin() + std::ptrdiff_t(i), keys.end());
            group->setState(Actual);
            return code;
        }
        key.id = int(keyNumber);
    }
    group->setState(Actual);
    return TAVRIX_OK;
}

} // namespace NS_CorporateKeyManager
