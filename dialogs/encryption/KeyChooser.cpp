/*
 * Fills a key combo box from the token. A synchro list comes from another reader, while corporate
 * groups are read here in chunks into one buffer and then parsed. Both ways need a user PIN copy,
 * which is wiped before an error is shown, and a failed read leaves the combo empty.
 */
#include "KeyChooser.h"

#include "dialogs/synchro/SynchroKeyList.h"

#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_protocol.h"

#include <QComboBox>
#include <QMessageBox>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The list commands take at most 255 records at a time.
constexpr int kListChunk = 255;

int readCorporateGroups(int slot, const uint8_t* pin, QComboBox* combo)
{
    // One buffer holds the whole table, so no item is added until every chunk has arrived.
    std::vector<uint8_t> records(size_t(TAVRIX_SLOTS_CORPORATE_GROUPS) * TAVRIX_LIST_SIZE_CORPORATE_GROUP, 0);
    for (int first = 0; first < TAVRIX_SLOTS_CORPORATE_GROUPS; first += kListChunk) {
        // The last chunk is cut to what remains: 600 slots would go as 255, 255 and 90.
        const int count = std::min(kListChunk, int(TAVRIX_SLOTS_CORPORATE_GROUPS) - first);
        const int code = corporate_group_list(slot, pin, TAVRIX_PIN_KIND_USER, uint32_t(first), uint8_t(count),
                                              records.data() + size_t(first) * TAVRIX_LIST_SIZE_CORPORATE_GROUP);
        if (code != TAVRIX_OK)
            return code;
    }
    // Each slot: a 16-bit status (all ones when free), the group's name, its digest.
    for (int i = 0; i < TAVRIX_SLOTS_CORPORATE_GROUPS; ++i) {
        const uint8_t* p = records.data() + size_t(i) * TAVRIX_LIST_SIZE_CORPORATE_GROUP;
        if ((p[0] | p[1] << 8) == TAVRIX_RECORD_EMPTY)
            continue;
        const char* name = reinterpret_cast<const char*>(p + 2);
        // A name that fills its field has no terminator, hence the bounded length. The item's data
        // is the slot index, not its row, since free slots are skipped.
        combo->addItem(QString::fromUtf8(name, int(strnlen(name, TAVRIX_CORPORATE_GROUP_NAME_SIZE))), i);
    }
    return TAVRIX_OK;
}

} // namespace

bool KeyChooser::fill(QComboBox* combo, const SPDevice& device, CryptographicKeyType type, QWidget* parent)
{
    combo->clear();
    if (type != SynchroKey && type != CorporateKey)
        return true;
    if (!device)
        return false;
    uint8_t* pin = device->userPinCopy();
    if (!pin) {
        if (device->hasError())
            QMessageBox::critical(parent, tr("Error"), device->errorString());
        return false;
    }
    int code = TAVRIX_OK;
    if (type == SynchroKey) {
        QList<NS_SynchroKeyManager::SynchroKeyEntry> keys;
        code = NS_SynchroKeyManager::SynchroKeyList::read(device->slot(), pin, &keys);
        for (const auto& key : keys)
            combo->addItem(key.label, key.number);
    } else {
        code = readCorporateGroups(device->slot(), pin, combo);
    }
    // Every path that got a PIN copy must pass here, and before the message box, which blocks
    // until it is closed.
    device->wipeUserPinCopy();
    if (code != TAVRIX_OK) {
        // Drops keys that a partly failed synchro read may have added.
        combo->clear();
        const QString text = type == SynchroKey ? tr("Failed to get synchro key list: %1.")
                                                : tr("Failed to get corporate key group list: %1.");
        QMessageBox::critical(parent, tr("Error"), text.arg(QString::fromLatin1(error_text(code))));
        return false;
    }
    return true;
}
