#ifndef TAVRIX_CORPORATE_KEY_DATABASE_FILE_H
#define TAVRIX_CORPORATE_KEY_DATABASE_FILE_H

#include "corporate/ExternalCorporateKeyGroup.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

class QIODevice;

namespace NS_CorporateKeyManager {

// The corporate key database file ("tvxc"): header, key table, group table,
// directory. Reading and writing never touch widgets; failures come back as
// the sentences the window shows in its error boxes.
class CorporateKeyDatabaseFile
{
    Q_DECLARE_TR_FUNCTIONS(NS_CorporateKeyManager::CorporateKeyDatabaseFile)

public:
    enum {
        HeaderSize = 64,
        DirectoryEntrySize = 16,
        DirectoryEntryCount = 3,
        DirectoryFormat = 1,
        Version = 1,
        GroupTableType = 1,
        KeyTableType = 2
    };

    // Reads the groups of the file at `path` into `groups` (appended, owned
    // by the caller from then on). A version or directory format other than
    // 1 reads as a database without groups. On failure nothing is appended
    // and `error` names `path`.
    static bool readFile(const QString& path, QList<ExternalCorporateKeyGroup*>* groups, QString* error);
    // The same from an open device; `name` stands for it in the messages.
    // Nothing larger than what the device still holds is ever allocated.
    static bool read(QIODevice* device, const QString& name, QList<ExternalCorporateKeyGroup*>* groups,
                     QString* error);

    // Writes `groups` in their order, leaving out the Removed ones. Added
    // groups get a random digest and random keys, Updated ones their current
    // name. The file is written owner-only to a fresh temporary beside
    // `path` (path + ".part", or ".part1", ".part2"... when taken), flushed
    // to disk and renamed over `path` in one step. Only on success are the
    // groups changed: each kept group takes the records just written and
    // becomes Actual; the Removed ones are left for the caller to delete.
    // On failure the temporary is removed, `path` and the groups are as
    // they were, and `error` says what failed.
    static bool writeFile(const QString& path, const QList<ExternalCorporateKeyGroup*>& groups, QString* error);
};

} // namespace NS_CorporateKeyManager

#endif
