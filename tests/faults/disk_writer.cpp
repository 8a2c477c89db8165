// Not a test: saves a corporate key database or a key backup the way the
// window does, with a limit on the size of the files this process may
// write (RLIMIT_FSIZE), as a full disk would stop it. Used by
// test_faults_disk_full, which looks at what is left on disk.
//
//     faults-disk-writer corpdb PATH GROUPS LIMIT
//     faults-disk-writer backup PATH FILL LIMIT
//
// GROUPS new groups of 16 keys; FILL the byte the key block is made of;
// LIMIT in bytes, 0 for none. Exit 0 when saved, 1 with the error on
// standard error when not, 2 on a usage error.

#include "corporate/CorporateKeyDatabaseFile.h"
#include "dialogs/init/KeyBackupFile.h"

#include <QCoreApplication>
#include <QList>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/resource.h>

using NS_CorporateKeyManager::CorporateKeyDatabaseFile;
using NS_CorporateKeyManager::ExternalCorporateKeyGroup;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool okCount = false, okLimit = false;
    if (args.size() != 5)
        return 2;
    const int count = args.at(3).toInt(&okCount);
    const qulonglong limit = args.at(4).toULongLong(&okLimit);
    if (!okCount || !okLimit)
        return 2;
    // Past the limit a write fails with EFBIG instead of the signal ending
    // the process, as writes to a full disk fail with ENOSPC.
    std::signal(SIGXFSZ, SIG_IGN);
    if (limit != 0) {
        struct rlimit rl = {};
        getrlimit(RLIMIT_FSIZE, &rl);
        rl.rlim_cur = rlim_t(limit);
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            return 2;
    }

    QString error;
    bool saved = false;
    if (args.at(1) == QLatin1String("corpdb")) {
        QList<ExternalCorporateKeyGroup*> groups;
        for (int i = 0; i < count; ++i)
            groups << new ExternalCorporateKeyGroup(QStringLiteral("Group %1").arg(i), 16);
        saved = CorporateKeyDatabaseFile::writeFile(args.at(2), groups, &error);
        qDeleteAll(groups);
    } else if (args.at(1) == QLatin1String("backup")) {
        static KeyBlock::Bytes block;
        std::memset(block, count, sizeof block);
        saved = KeyBackupFile::write(args.at(2), block, &error);
    } else {
        return 2;
    }
    if (!saved)
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
    return saved ? 0 : 1;
}
