// The token pulled out in the middle of a file encryption job, through the
// worker thread and transaction the window uses, and through tavrixctl: the
// job fails with the token's error, leaves no partial output and keeps an
// earlier destination file, and the next job after the token is plugged
// back in works.

#include "FaultTestSupport.h"

#include "tests/transactions/CipherTokenSupport.h"

#include "device/DeviceEventSource.h"
#include "transactions/CryptographicTransformationData.h"
#include "transactions/RandomKeyFileDecryptTransaction.h"
#include "transactions/RandomKeyFileEncryptTransaction.h"
#include "transactions/TransactionThread.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace CipherTest;

namespace {

// What a finished job said: its message and whether it succeeded.
struct Outcome
{
    bool finished = false;
    QString message;
    bool ok = false;
};

} // namespace

class TestFaultsUnplug : public QObject
{
    Q_OBJECT

private:
    DeviceEventSource* m_events = nullptr;
    Token m_token;

    // Runs `transaction` on a worker of `device`; once the file `unplugAt`
    // has made progress the token is unplugged (empty: never).
    void runJob(Outcome& outcome, Transaction* transaction, const SPDevice& device,
                const QString& unplugAt = QString())
    {
        QString current;
        bool unplugged = false;
        connect(transaction, &Transaction::actionStarted, this, [&](const QString& file) { current = file; });
        connect(transaction, &Transaction::actionProgress, this, [&](qint64 value) {
            if (!unplugged && !unplugAt.isEmpty() && current == unplugAt && value > 0) {
                unplugged = true;
                QVERIFY(m_token.emu->ctl({"unplug"}));
            }
        });
        connect(transaction, &Transaction::executionFinished, this, [&](const QString& message, bool ok) {
            outcome = Outcome{true, message, ok};
        });
        TransactionThread worker(device);
        worker.enqueue(transaction);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.finished, 120000);
        QTRY_VERIFY_WITH_TIMEOUT(worker.isIdle(), 30000);
        if (!unplugAt.isEmpty())
            QVERIFY2(unplugged, "the job ended before the token could be pulled out");
    }

    SPDevice replug()
    {
        if (!m_token.emu->ctl({"plug"}))
            return SPDevice();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            const SPDevice d = DeviceTest::deviceWithSerial(m_token.emu->serialHex());
            if (d && d->isOk() && d->slotCount() == 4)
                return d;
            QTest::qWait(20);
        }
        return SPDevice();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(DeviceTest::initProtocol());
        m_events = new DeviceEventSource(this);
        m_events->start();
        QVERIFY(m_token.plug({"--trace"}, "Pulled out"));
    }
    void cleanupTestCase() { m_token.unplug(); }

    // Blocks the token takes its time over, while it is pulled out; at
    // full speed again for the jobs after it is back.
    void init() { QVERIFY(m_token.emu->ctl({"busy", "200"})); }

    void transactionJob()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.filePath("out");
        QVERIFY(QDir().mkpath(out));
        QVERIFY(writeFile(dir.filePath("small"), pattern(1000, 1)));
        QVERIFY(writeFile(dir.filePath("big"), pattern(4 << 20, 2)));
        QVERIFY(writeFile(out + "/big.crypt", "an earlier container"));
        PinBuffer pin(kUserPin);

        auto* job = new RandomKeyFileEncryptTransaction(pin.bytes, out, "crypt");
        job->addSource(SourceEntry{dir.filePath("small"), QString(), false});
        job->addSource(SourceEntry{dir.filePath("big"), QString(), false});
        Outcome failed;
        runJob(failed, job, m_token.device, dir.filePath("big"));
        QVERIFY(failed.finished);
        QVERIFY(!failed.ok);
        const QString expected = QString("Failed to encrypt file \"%1\" by random key: ").arg(dir.filePath("big"));
        QVERIFY2(failed.message.startsWith(expected) && failed.message.size() > expected.size() + 1,
                 qPrintable(failed.message));
        // The file done before stays; the one in progress leaves nothing
        // and the earlier container is as it was.
        QCOMPARE(FaultTest::tree(out), QStringList({"big.crypt", "small.crypt"}));
        QCOMPARE(readFile(out + "/big.crypt"), QByteArray("an earlier container"));

        // The list lets go of the token it lost before it comes back.
        QTRY_VERIFY_WITH_TIMEOUT(!DeviceList::instance()->contains(m_token.device), 20000);
        const SPDevice back = replug();
        QVERIFY(back);
        QVERIFY(back != m_token.device);
        QVERIFY(m_token.emu->ctl({"busy", "0"}));
        auto* again = new RandomKeyFileEncryptTransaction(pin.bytes, out, "crypt");
        again->addSource(SourceEntry{dir.filePath("big"), QString(), false});
        Outcome done;
        runJob(done, again, back);
        QVERIFY2(done.ok, qPrintable(done.message));
        auto* open = new RandomKeyFileDecryptTransaction(pin.bytes, dir.filePath("opened"), true);
        open->addSource(SourceEntry{out + "/big.crypt", QString(), false});
        Outcome opened;
        runJob(opened, open, back);
        QVERIFY2(opened.ok, qPrintable(opened.message));
        QCOMPARE(readFile(dir.filePath("opened/big")), pattern(4 << 20, 2));
        m_token.device = back;
    }

    void tavrixctlEncrypt()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.filePath("out");
        QVERIFY(QDir().mkpath(out));
        QVERIFY(writeFile(dir.filePath("big"), pattern(4 << 20, 3)));
        QVERIFY(writeFile(out + "/big.crypt", "an earlier container"));
        const QStringList args = {"encrypt", "--key", "random", "--out", out, "--pin-fd", "0", dir.filePath("big")};

        const int blocksBefore = FaultTest::tracedCommands(m_token.emu->standardError(), TAVRIX_OP_STREAM_BLOCK_WRITE);
        QProcess tool;
        QVERIFY(FaultTest::startTool(tool, args, "1234\n"));
        // A few blocks through the token: the file is in progress.
        QTRY_VERIFY_WITH_TIMEOUT(
            FaultTest::tracedCommands(m_token.emu->standardError(), TAVRIX_OP_STREAM_BLOCK_WRITE) >= blocksBefore + 3
                || tool.state() != QProcess::Running,
            30000);
        QVERIFY(tool.state() == QProcess::Running);
        QVERIFY(m_token.emu->ctl({"unplug"}));
        const FaultTest::ToolRun run = FaultTest::finish(tool);
        QVERIFY2(run.finished && !run.crashed, run.err.constData());
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QString("Failed to encrypt file \"%1\" by random key: ").arg(dir.filePath("big")).toUtf8()),
                 run.err.constData());
        QCOMPARE(FaultTest::tree(out), QStringList{"big.crypt"});
        QCOMPARE(readFile(out + "/big.crypt"), QByteArray("an earlier container"));

        QTRY_VERIFY_WITH_TIMEOUT(!DeviceList::instance()->contains(m_token.device), 20000);
        const SPDevice back = replug();
        QVERIFY(back);
        m_token.device = back;
        QVERIFY(m_token.emu->ctl({"busy", "0"}));
        const FaultTest::ToolRun again = FaultTest::tavrixctl(args, "1234\n");
        QVERIFY2(again.exitCode == 0, again.err.constData());
        const FaultTest::ToolRun opened = FaultTest::tavrixctl(
            {"decrypt", "--key", "random", "--out", dir.filePath("opened"), "--pin-fd", "0", out + "/big.crypt"},
            "1234\n");
        QVERIFY2(opened.exitCode == 0, opened.err.constData());
        QCOMPARE(readFile(dir.filePath("opened/big")), pattern(4 << 20, 3));
    }
};

QTEST_GUILESS_MAIN(TestFaultsUnplug)
#include "tst_unplug.moc"
