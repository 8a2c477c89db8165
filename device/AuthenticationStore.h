#ifndef TAVRIX_AUTHENTICATION_STORE_H
#define TAVRIX_AUTHENTICATION_STORE_H

#include "protocol/tavrix_constants.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

// One login record as the token lists it (the password is read separately).
struct AuthenticationEntry
{
    uint32_t number = 0;
    QString label;
    QString login;
    QString website;
};

// One group as the token lists it. In `members`, bit (n mod 8) of byte
// (n div 8) stands for entry n; a cleared bit means the entry belongs to the
// group, so a new group is all 0xFF.
struct AuthenticationGroupRecord
{
    uint32_t number = 0;
    QString name;
    QByteArray members;
};

// The token's password store in the shape the application uses: decoding of
// listed slots, building of records, membership bits and whole-store reads.
// No widgets: the window and tavrixctl share it.
class AuthenticationStore
{
public:
    enum {
        EntryCount = TAVRIX_SLOTS_AUTH_ENTRIES,
        GroupCount = TAVRIX_SLOTS_AUTH_GROUPS,
        // Stands for "General" (no group) where a group number is asked for.
        GeneralGroup = 32,
        // Entries per list request: a reply must fit the data area.
        EntriesPerRequest = 102,
        PasswordSize = 128,
        LoginFieldSize = 128,
        TextFieldSize = TAVRIX_NAME_FIELD_SIZE
    };

    // Decode one listed slot; false for an empty slot. Text fields are read
    // up to their first zero byte or their end, whichever comes first.
    static bool decodeEntrySlot(const uint8_t slot[TAVRIX_LIST_SIZE_AUTH_ENTRY], uint32_t number,
                                AuthenticationEntry* entry);
    static bool decodeGroupSlot(const uint8_t slot[TAVRIX_LIST_SIZE_AUTH_GROUP], uint32_t number,
                                AuthenticationGroupRecord* group);

    // Decode a whole list reply of `count` slots that starts at slot `first`,
    // appending the used ones. `length` is the reply's size in bytes; only
    // whole slots are read.
    static void decodeEntries(const uint8_t* reply, int length, uint32_t first, QList<AuthenticationEntry>* entries);
    static void decodeGroups(const uint8_t* reply, int length, uint32_t first,
                             QList<AuthenticationGroupRecord>* groups);

    // The password in a 128-byte read buffer ends at its first zero byte; a
    // password of 128 bytes has none.
    static int passwordLength(const uint8_t buffer[PasswordSize]);

    // The 768-byte record of auth_entry_add. False, with `record` zeroed,
    // when a text does not fit its field with a terminating zero or the
    // password is longer than 128 bytes.
    static bool makeEntryRecord(const QString& label, const QString& login, const uint8_t* password,
                                int passwordLength, const QString& website,
                                uint8_t record[TAVRIX_ADD_SIZE_AUTH_ENTRY]);
    // The 256-byte name field of auth_group_add; false when it does not fit.
    static bool makeGroupRecord(const QString& name, uint8_t record[TAVRIX_ADD_SIZE_AUTH_GROUP]);

    // Membership bits (entry numbers of 1024 and above are never members).
    static QByteArray emptyMembers();
    static bool isMember(const QByteArray& members, uint32_t entry);
    static void setMember(QByteArray& members, uint32_t entry, bool member);
    static bool hasMembers(const QByteArray& members);

    // Read every group (one request) or every entry (two requests) of the
    // token. Slots read before a failing request stay in the list; the
    // result is the first failing request's error code, or 0.
    static int readGroups(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], QList<AuthenticationGroupRecord>* groups);
    static int readEntries(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], QList<AuthenticationEntry>* entries);
};

#endif
