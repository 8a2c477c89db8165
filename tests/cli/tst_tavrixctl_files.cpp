// tavrixctl encrypt / decrypt run as a program against a virtual token: a
// small tree there and back for each key kind, failures, usage errors, and
// Ctrl-C in the middle of a file.

#include "CliTestSupport.h"
#include "tests/transactions/CipherTokenSupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace CipherTest;

using CliTest::Run;

namespace {

// The PIN comes on standard input (--pin-fd 0).
Run tavrixctl(const QStringList& args, const QByteArray& pin = "1234\n")
{
    return CliTest::tavrixctl(args, pin);
}

} // namespace

// All test functions share one virtual token, plugged in and given its keys by initTestCase. Its
// state, such as the count of PIN attempts, carries over from one run of the program to the next.
class TestTavrixctlFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void treeThereAndBack_data();
    void treeThereAndBack();
    void failures();
    void usageErrors_data();
    void usageErrors();
    void interruptLeavesNoPartialOutput();

private:
    Token m_token;
    // Both ids stay at -1 until the token has assigned them. A negative value after the add calls
    // counts as a failure.
    int m_synchroKey = -1;
    int m_group = -1;
};

void TestTavrixctlFiles::initTestCase()
{
    // The protocol is set up before the token is plugged in, and the keys can be added only once
    // the token is there.
    QVERIFY(DeviceTest::initProtocol());
    // Slow blocks, so that an interrupt lands in the middle of a file.
    QVERIFY(m_token.plug({"--busy-ms", "5"}, "Script token"));
    m_synchroKey = m_token.addSynchroKey("scripts", "a sentence for scripts");
    m_group = m_token.addCorporateGroup("Scripts", QByteArray(28, '\x33'));
    // Checked before the next step, because the corporate key is added to the group that m_group
    // names.
    QVERIFY(m_synchroKey >= 0 && m_group >= 0);
    QVERIFY(m_token.addCorporateKey(m_group, pattern(32, 77)) >= 0);
}

void TestTavrixctlFiles::cleanupTestCase()
{
    m_token.unplug();
}

void TestTavrixctlFiles::treeThereAndBack_data()
{
    // Each row repeats the whole round trip of the same tree with another value for --key.
    QTest::addColumn<QString>("key");
    QTest::newRow("random") << "random";
    QTest::newRow("synchro") << "synchro:%1";
    QTest::newRow("corporate") << "corporate:%2";
}

void TestTavrixctlFiles::treeThereAndBack()
{
    QFETCH(QString, key);
    key = key.arg(m_synchroKey).arg(m_group);
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath("docs/sub")));
    QVERIFY(writeFile(dir.filePath("docs/a.txt"), pattern(70000, 1)));
    // An empty file is an edge case of its own: it must still give an encrypted file, and come
    // back as a file with no content.
    QVERIFY(writeFile(dir.filePath("docs/empty"), QByteArray()));
    QVERIFY(writeFile(dir.filePath("docs/sub/b.bin"), pattern(5000, 2)));
    QVERIFY(writeFile(dir.filePath("note"), pattern(10, 3)));

    // A folder and a single file are given together, so both ways of naming a source are covered
    // by one run.
    const Run sealed = tavrixctl({"encrypt", "--key", key, "--recursive", "--out", dir.filePath("sealed"),
                                  "--pin-fd", "0", dir.filePath("docs"), dir.filePath("note")});
    QVERIFY2(sealed.exitCode == 0, sealed.err.constData());
    // Not a terminal: nothing but errors, and there were none.
    QCOMPARE(sealed.out, QByteArray());
    QCOMPARE(sealed.err, QByteArray());
    // The full listing is compared, so a stray or missing entry fails. The folder docs keeps its
    // own name under the output folder, note lands at the top, and .crypt is added after the old
    // extension: a.txt becomes a.txt.crypt.
    QCOMPARE(tree(dir.filePath("sealed")), (QStringList{"docs", "docs/a.txt.crypt", "docs/empty.crypt", "docs/sub",
                                                        "docs/sub/b.bin.crypt", "note.crypt"}));

    // Decryption starts from the encrypted output with the same key argument, and writes to a
    // third folder so that the sources stay untouched for the comparison.
    const Run opened = tavrixctl({"decrypt", "--key", key, "--recursive", "--out", dir.filePath("opened"), "--pin-fd",
                                  "0", dir.filePath("sealed/docs"), dir.filePath("sealed/note.crypt")});
    QVERIFY2(opened.exitCode == 0, opened.err.constData());
    for (const QString& name : QStringList{"docs/a.txt", "docs/empty", "docs/sub/b.bin", "note"}) {
        // Existence is checked apart from the content, because for docs/empty the expected content
        // is empty and a comparison alone would say little about a file that was never written.
        QVERIFY2(QFileInfo(dir.filePath("opened/" + name)).isFile(), qPrintable(name));
        QVERIFY2(readFile(dir.filePath("opened/" + name)) == readFile(dir.filePath(name)), qPrintable(name));
    }
}

// The steps share the token and their order matters: the wrong PIN is expected to leave exactly 2
// attempts, so the runs before it must not have used any up, and a correct PIN follows it.
void TestTavrixctlFiles::failures()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("plain"), pattern(100)));
    QVERIFY(QDir().mkpath(dir.filePath("out")));
    // Placed where the decrypt run would write its result, since --keep-extension leaves the name
    // plain as it is. Output opened or truncated too early would destroy this text.
    QVERIFY(writeFile(dir.filePath("out/plain"), "an earlier copy"));
    // Not a container: the engine's message, exit 1, the earlier file kept.
    Run run = tavrixctl({"decrypt", "--key", "random", "--keep-extension", "--out", dir.filePath("out"), "--pin-fd", "0",
                         dir.filePath("plain")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QString("File \"%1\" is not a valid encrypted file: wrong magic number.")
                                  .arg(dir.filePath("plain"))
                                  .toUtf8()),
             run.err.constData());
    QCOMPARE(readFile(dir.filePath("out/plain")), QByteArray("an earlier copy"));

    // A wrong PIN is told with the attempts left, before any file.
    run = tavrixctl({"encrypt", "--key", "random", "--out", dir.filePath("out2"), "--pin-fd", "0",
                     dir.filePath("plain")},
                    "9999\n");
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("wrong user PIN, 2 attempts left"), run.err.constData());
    // The output folder must not exist either, which shows that the PIN is verified before
    // anything is created on disk.
    QVERIFY(!QFileInfo::exists(dir.filePath("out2")));
    // The right PIN afterwards resets the counter.
    QCOMPARE(tavrixctl({"encrypt", "--key", "random", "--out", dir.filePath("out2"), "--pin-fd", "0",
                        dir.filePath("plain")})
                 .exitCode,
             0);

    // A synchro key the token does not have.
    run = tavrixctl({"encrypt", "--key", "synchro:99", "--out", dir.filePath("out3"), "--pin-fd", "0",
                     dir.filePath("plain")});
    // synchro:99 is well formed, so this is a failure at work with exit code 1, unlike synchro:x
    // in usageErrors_data, which is a usage error with exit code 2.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("by synchro key: wrong key id."), run.err.constData());
}

void TestTavrixctlFiles::usageErrors_data()
{
    // The rows name o and f without this test creating them. The expected complaint is about the
    // arguments, not about a file that cannot be opened.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("no key") << QStringList{"encrypt", "--out", "o", "f"} << QByteArray("encrypt needs --key");
    QTest::newRow("bad key") << QStringList{"encrypt", "--key", "synchro:x", "--out", "o", "f"}
                             << QByteArray("--key needs random, synchro:N or corporate:G");
    // Only the start of the message is given, which is enough because usageErrors looks for the
    // text anywhere in standard error.
    QTest::newRow("unknown key kind") << QStringList{"decrypt", "--key", "session", "--out", "o", "f"}
                                      << QByteArray("--key needs random");
    QTest::newRow("no output folder") << QStringList{"encrypt", "--key", "random", "f"}
                                      << QByteArray("encrypt needs --out");
    QTest::newRow("no source") << QStringList{"decrypt", "--key", "random", "--out", "o"}
                               << QByteArray("decrypt needs at least one file or folder");
    QTest::newRow("extension on decrypt") << QStringList{"decrypt", "--key", "random", "--extension", "x", "--out", "o",
                                                         "f"}
                                          << QByteArray("--extension is only used by encrypt");
    QTest::newRow("keep-extension on encrypt")
        << QStringList{"encrypt", "--key", "random", "--keep-extension", "--out", "o", "f"}
        << QByteArray("--keep-extension is only used by decrypt");
    QTest::newRow("file options elsewhere") << QStringList{"list", "--recursive"}
                                            << QByteArray("only used by encrypt and decrypt");
}

void TestTavrixctlFiles::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, message);
    const Run run = tavrixctl(args);
    // Exit code 2 is kept for wrong usage. Failures while working on files, as in failures, give
    // 1.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message), run.err.constData());
}

// SIGINT, as Ctrl-C sends it, cancels the job: exit 1, nothing of the file
// in progress left (not even its temporary file), the token's stream ended.
void TestTavrixctlFiles::interruptLeavesNoPartialOutput()
{
    QTemporaryDir dir;
    // 8 << 20 is 8388608 bytes, or 8 MiB. Together with the delay per block set in initTestCase,
    // this leaves time for the signal to arrive before the file is finished.
    QVERIFY(writeFile(dir.filePath("big"), pattern(8 << 20)));
    QProcess process;
    // The process is driven directly because the test needs its process id and must act while it
    // is still running, whereas a Run describes a run that has ended.
    process.setProcessEnvironment(CliTest::environment());
    process.start(QStringLiteral(TAVRIXCTL_PATH), {"encrypt", "--key", "random", "--out", dir.filePath("out"),
                                                   "--pin-fd", "0", dir.filePath("big")});
    QVERIFY(process.waitForStarted(10000));
    process.write("1234\n");
    // Closing the channel gives the program end of input after the PIN line.
    process.closeWriteChannel();
    // A stream running on the token shows that the file is in progress.
    QTRY_VERIFY_WITH_TIMEOUT(m_token.streamActive(), 20000);
    // Guards the test itself: had the program already ended, the signal would interrupt nothing
    // and the checks below would not be about cancellation.
    QVERIFY(process.state() == QProcess::Running);
    ::kill(pid_t(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(20000));
    // A process killed by the signal's default action would be reported by QProcess as CrashExit.
    // NormalExit therefore shows that the program handled SIGINT and left through its own exit
    // path.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(process.readAllStandardError().contains("canceled: no partial output was left"), "no cancel notice");
    QCOMPARE(tree(dir.filePath("out")), QStringList());
    // Asked of the token and not of the program: the stream must be closed on the device side as
    // well, not merely abandoned by the process.
    QVERIFY(!m_token.streamActive());
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestTavrixctlFiles)
#include "tst_tavrixctl_files.moc"
