#include "tavrix_hygiene.h"

#include <QtTest>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The hardening runs in a child process: it cannot be undone in the process
// that took it, and the test runner itself stays dumpable.
class TestHygiene : public QObject
{
    Q_OBJECT

private slots:
    void childBecomesUndumpableWithoutCoreFiles()
    {
        // A fresh process is dumpable, or the check below could not fail.
        QCOMPARE(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);

        int fds[2];
        QCOMPARE(pipe(fds), 0);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            close(fds[0]);
            // Allow a core first, as a shell with `ulimit -c unlimited` would.
            struct rlimit limit;
            getrlimit(RLIMIT_CORE, &limit);
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_CORE, &limit);

            long report[5];
            report[0] = tavrix_harden_process();
            report[1] = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
            getrlimit(RLIMIT_CORE, &limit);
            report[2] = long(limit.rlim_cur);
            report[3] = long(limit.rlim_max);
            // The limit cannot be raised again afterwards.
            const struct rlimit again = {1 << 20, 1 << 20};
            report[4] = setrlimit(RLIMIT_CORE, &again);
            ssize_t written = write(fds[1], report, sizeof report);
            _exit(written == ssize_t(sizeof report) ? 0 : 1);
        }
        close(fds[1]);
        long report[5] = {-9, -9, -9, -9, -9};
        const ssize_t got = read(fds[0], report, sizeof report);
        close(fds[0]);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QCOMPARE(got, ssize_t(sizeof report));

        QCOMPARE(report[0], 0L);
        QCOMPARE(report[1], 0L); // not dumpable
        QCOMPARE(report[2], 0L); // soft core limit
        QCOMPARE(report[3], 0L); // hard core limit
        QCOMPARE(report[4], -1L);
    }
};

QTEST_GUILESS_MAIN(TestHygiene)
#include "tst_hygiene.moc"
