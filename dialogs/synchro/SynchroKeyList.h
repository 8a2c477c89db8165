#ifndef TAVRIX_SYNCHRO_KEY_LIST_H
#define TAVRIX_SYNCHRO_KEY_LIST_H

#include <QList>
#include <QString>

#include <cstdint>

namespace NS_SynchroKeyManager {

// One used synchro key slot of a token: its number and its label.
struct SynchroKeyEntry
{
    int number;
    QString label;
};

// Reads the token's synchro key slots. Shared by the manager and by the key
// choosers of the encryption dialogs.
class SynchroKeyList
{
public:
    // Fills `keys` with the used slots in slot order. Returns the protocol
    // library's result code (TAVRIX_OK on success; `keys` is then complete).
    static int read(int slot, const uint8_t userPin[16], QList<SynchroKeyEntry>* keys);
};

} // namespace NS_SynchroKeyManager

#endif
