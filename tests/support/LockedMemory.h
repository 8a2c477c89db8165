#ifndef TAVRIX_TESTS_SUPPORT_LOCKED_MEMORY_H
#define TAVRIX_TESTS_SUPPORT_LOCKED_MEMORY_H

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/resource.h>
#include <unistd.h>

namespace TavrixTest {

// The VmFlags of the mapping in /proc/self/smaps that holds `address`
// ("lo": locked, "dd": left out of core dumps); empty when none does.
inline QStringList memoryFlags(const void* address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    const quintptr at = quintptr(address);
    bool inside = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        // A mapping's header starts with its range, "start-end".
        const int space = line.indexOf(' ');
        const int dash = line.left(space).indexOf('-');
        if (dash > 0) {
            bool ok1 = false, ok2 = false;
            const quintptr start = line.left(dash).toULongLong(&ok1, 16);
            const quintptr end = line.mid(dash + 1, space - dash - 1).toULongLong(&ok2, 16);
            inside = ok1 && ok2 && at >= start && at < end;
        } else if (inside && line.startsWith("VmFlags:")) {
            return QString::fromLatin1(line.mid(8)).split(' ', Qt::SkipEmptyParts);
        }
    }
    return {};
}

// Whether the process may lock a few pages (root has no limit).
inline bool lockingAllowed()
{
    struct rlimit limit = {};
    getrlimit(RLIMIT_MEMLOCK, &limit);
    return geteuid() == 0 || limit.rlim_cur >= rlim_t(sysconf(_SC_PAGESIZE)) * 16;
}

// Empty when `address` is on pages left out of core dumps and locked (where
// the process may lock pages); otherwise what is wrong, for QVERIFY2.
inline QString lockedPagesProblem(const void* address)
{
    const QStringList flags = memoryFlags(address);
    if (!flags.contains(QStringLiteral("dd")))
        return QStringLiteral("not left out of core dumps: ") + flags.join(' ');
    if (lockingAllowed() && !flags.contains(QStringLiteral("lo")))
        return QStringLiteral("not locked: ") + flags.join(' ');
    return QString();
}

} // namespace TavrixTest

#endif
