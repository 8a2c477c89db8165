#ifndef TAVRIX_CORPORATE_KEY_TOKEN_DATABASE_H
#define TAVRIX_CORPORATE_KEY_TOKEN_DATABASE_H

#include "corporate/InternalCorporateKeyGroup.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

#include <cstdint>

namespace NS_CorporateKeyManager {

// The token's corporate key store as groups: reading it, and the three kinds
// of change the managing window applies. Every call takes the transport slot
// and the 16-byte administrator PIN buffer and sends its commands at once.
class CorporateKeyTokenDatabase
{
    Q_DECLARE_TR_FUNCTIONS(NS_CorporateKeyManager::CorporateKeyTokenDatabase)

public:
    enum { GroupSlots = 512, KeySlots = 512, MaxGroupKeys = 16 };

    // Appends the token's groups in slot order, each Actual with its keys
    // (id and digest, no value). On failure nothing is appended and `error`
    // holds the sentence to show.
    static bool load(int slot, const uint8_t pin[16], QList<InternalCorporateKeyGroup*>* groups, QString* error);

    // Stores the group's current name; on success it is no longer Updated
    // and the stored name is the current one. Returns the protocol code.
    static int rename(int slot, const uint8_t pin[16], InternalCorporateKeyGroup* group);

    // Deletes the group's keys in order, dropping each deleted key from the
    // group, then the group itself. On a failure `*failedKey` is the key's
    // position in the group as it was (or -1 when the group's own removal
    // failed) and the group keeps what was not deleted.
    static int remove(int slot, const uint8_t pin[16], InternalCorporateKeyGroup* group, int* failedKey);

    // Adds the group (a random digest first if it has none) and then its
    // keys: a key with a value is sent with it (the value is scrubbed and
    // dropped afterwards), one without gets a random value and its digest.
    // On success the group is Actual. When the group cannot be added it
    // stays Added and `*failedKey` is -1; when the key at position i fails,
    // the keys from i on are dropped, the group is Actual with i keys and
    // `*failedKey` is i.
    static int add(int slot, const uint8_t pin[16], InternalCorporateKeyGroup* group, int* failedKey);
};

} // namespace NS_CorporateKeyManager

#endif
