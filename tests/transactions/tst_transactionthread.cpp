// The per-token worker: order and content of the signals a GUI receiver gets,
// skipping of canceled transactions, failures, destruction with work pending,
// parallel workers, and when transactions are deleted.

#include "transactions/Transaction.h"
#include "transactions/TransactionThread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSemaphore>
#include <QStringList>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

const int kLimitMs = 10000;

// Hooks a test uses to steer one transaction from outside. All optional.
struct Script {
    QSemaphore* entered = nullptr;  // released when execute() begins
    QSemaphore* gate = nullptr;     // acquired before execute() goes on
    bool waitForCancel = false;     // loop until cancel() was called
    bool fail = false;              // end with an error
    QSemaphore* arrive = nullptr;   // barrier with another transaction:
    QSemaphore* partner = nullptr;  //   release arrive, then take partner
    std::atomic<bool>* done = nullptr; // set when execute() returns
    QSemaphore* deleted = nullptr;  // released by the destructor
};

class ScriptedTransaction : public Transaction
{
public:
    ScriptedTransaction(const QString& name, SPDevice expected, Script script = {})
        : m_name(name), m_expected(std::move(expected)), m_script(script)
    {
    }
    ~ScriptedTransaction() override
    {
        if (m_script.deleted)
            m_script.deleted->release();
    }

    bool execute(SPDevice spDevice) override
    {
        emit executionStarted(m_name + " begins");
        if (m_script.entered)
            m_script.entered->release();
        if (m_script.gate)
            m_script.gate->acquire();
        if (m_script.waitForCancel) {
            // The unlocked read a data loop makes between blocks.
            while (!cancelRequested())
                m_cancelSignal.tryAcquire(1, kLimitMs);
        }
        bool ok = !m_script.fail;
        if (m_script.fail)
            setErrorString(m_name + " failed");
        if (spDevice != m_expected) {
            ok = false;
            setErrorString(m_name + " got another device");
        }
        if (m_script.arrive) {
            m_script.arrive->release();
            if (!m_script.partner->tryAcquire(1, kLimitMs)) {
                ok = false;
                setErrorString(m_name + " ran alone");
            }
        }
        emit readyForExecution(2);
        emit actionStarted(m_name, 2);
        emit actionProgress(1);
        emit actionProgress(2);
        emit executionFinished(ok ? (isCanceled() ? "Canceled by user" : "Completed successfully") : errorString(), ok);
        if (m_script.done)
            m_script.done->store(true);
        return ok;
    }
    QString title() const override { return m_name; }
    QString startMessage() const override { return "Start " + m_name; }
    void cancel() override
    {
        Transaction::cancel();
        m_cancelSignal.release();
    }

private:
    const QString m_name;
    const SPDevice m_expected;
    const Script m_script;
    QSemaphore m_cancelSignal;
};

// A receiver on the GUI thread that logs what it is given, in the order it
// is given it. Every transaction signal also checks that its sender still
// exists when the signal is delivered.
class Recorder : public QObject
{
public:
    Recorder(TransactionThread* worker, SPDevice expected)
        : m_expected(std::move(expected))
    {
        connect(worker, &TransactionThread::transactionStarted, this, [this](const SPDevice& d, const QString& msg) {
            add(d, "started " + msg);
        });
        connect(worker, &TransactionThread::transactionFinished, this,
                [this](const SPDevice& d, const QString& msg, bool ok) {
                    add(d, QString("finished %1 %2").arg(msg).arg(ok));
                });
        connect(worker, &TransactionThread::allTransactionsDone, this, [this](const SPDevice& d) { add(d, "done"); });
    }

    void watch(Transaction* t)
    {
        const QString name = t->title();
        const QPointer<Transaction> alive(t);
        auto note = [this, name, alive](const QString& what) {
            log << name + ":" + what + (alive ? "" : " after deletion");
        };
        connect(t, &Transaction::executionStarted, this, [note](const QString& msg) { note("begin " + msg); });
        connect(t, &Transaction::readyForExecution, this, [note](qint64 n) { note(QString("ready %1").arg(n)); });
        connect(t, &Transaction::actionStarted, this,
                [note](const QString& msg, qint64 n) { note(QString("action %1 %2").arg(msg).arg(n)); });
        connect(t, &Transaction::actionProgress, this, [note](qint64 v) { note(QString("progress %1").arg(v)); });
        connect(t, &Transaction::executionFinished, this,
                [note](const QString& msg, bool ok) { note(QString("end %1 %2").arg(msg).arg(ok)); });
        // Direct: runs in the deleting thread.
        connect(t, &QObject::destroyed, this, [this, name] {
            if (QThread::currentThread() != thread())
                deletedOffThread << name;
        }, Qt::DirectConnection);
        m_watched << alive;
    }

    bool allDeleted() const
    {
        for (const auto& p : m_watched)
            if (p)
                return false;
        return true;
    }

    QStringList log;
    QStringList deletedOffThread; // touched only by the thread that deletes

private:
    void add(const SPDevice& d, const QString& what)
    {
        log << (d == m_expected ? what : what + " for another device");
    }

    const SPDevice m_expected;
    QList<QPointer<Transaction>> m_watched;
};

// What the recorder sees for one transaction that ran to its end.
QStringList ran(const QString& name, const QString& endMsg, bool ok, const QString& finishedMsg)
{
    return {
        "started Start " + name,
        name + ":begin " + name + " begins",
        name + ":ready 2",
        name + ":action " + name + " 2",
        name + ":progress 1",
        name + ":progress 2",
        QString("%1:end %2 %3").arg(name, endMsg).arg(ok),
        QString("finished %1 %2").arg(finishedMsg).arg(ok),
    };
}

QStringList completed(const QString& name)
{
    return ran(name, "Completed successfully", true, name + ": completed successfully");
}

SPDevice makeDevice()
{
    // Slot -1: no drive behind it; the worker never talks to the token.
    return makeSPDevice(new Device(-1));
}

} // namespace

class TestTransactionThread : public QObject
{
    Q_OBJECT
private slots:
    void runsInOrderAndReportsDoneOnce();
    void skipsTransactionsCanceledWhileQueued();
    void reportsHowATransactionEnded_data();
    void reportsHowATransactionEnded();
    void destructionDropsQueuedAndWaitsForRunning();
    void workersOfTwoTokensRunInParallel();
};

void TestTransactionThread::runsInOrderAndReportsDoneOnce()
{
    const SPDevice device = makeDevice();
    QSemaphore entered, gate;
    TransactionThread worker(device);
    Recorder rec(&worker, device);
    QVERIFY(worker.isIdle());

    Script first;
    first.entered = &entered;
    first.gate = &gate;
    auto* a = new ScriptedTransaction("A", device, first);
    auto* b = new ScriptedTransaction("B", device);
    auto* c = new ScriptedTransaction("C", device);
    for (auto* t : {a, b, c}) {
        rec.watch(t);
        worker.enqueue(t);
    }
    // A holds the worker until all three are queued.
    QVERIFY(entered.tryAcquire(1, kLimitMs));
    QVERIFY(!worker.isIdle());
    gate.release();

    QTRY_VERIFY_WITH_TIMEOUT(rec.log.contains("done") && rec.allDeleted(), kLimitMs);
    // Let anything still queued arrive before judging.
    QCoreApplication::processEvents();
    QCOMPARE(rec.log, completed("A") + completed("B") + completed("C") + QStringList{"done"});
    QVERIFY(worker.isIdle());

    // An idle worker takes new work and reports its queue empty again.
    auto* d = new ScriptedTransaction("D", device);
    rec.watch(d);
    worker.enqueue(d);
    QTRY_VERIFY_WITH_TIMEOUT(rec.log.count("done") == 2 && rec.allDeleted(), kLimitMs);
    QCoreApplication::processEvents();
    QCOMPARE(rec.log.mid(25), completed("D") + QStringList{"done"});
    QVERIFY(worker.isIdle());
    QCOMPARE(rec.deletedOffThread, QStringList());
}

void TestTransactionThread::skipsTransactionsCanceledWhileQueued()
{
    const SPDevice device = makeDevice();
    QSemaphore entered, gate;
    TransactionThread worker(device);
    Recorder rec(&worker, device);

    Script first;
    first.entered = &entered;
    first.gate = &gate;
    auto* a = new ScriptedTransaction("A", device, first);
    auto* b = new ScriptedTransaction("B", device);
    auto* c = new ScriptedTransaction("C", device);
    auto* d = new ScriptedTransaction("D", device);
    for (auto* t : {a, b, c, d}) {
        rec.watch(t);
        worker.enqueue(t);
    }
    QVERIFY(entered.tryAcquire(1, kLimitMs));
    b->cancel(); // between two that run
    d->cancel(); // the last one: done follows its skip
    gate.release();

    QTRY_VERIFY_WITH_TIMEOUT(rec.log.contains("done") && rec.allDeleted(), kLimitMs);
    QCoreApplication::processEvents();
    QCOMPARE(rec.log, completed("A") + completed("C") + QStringList{"done"});
    QVERIFY(worker.isIdle());

    // A lone transaction canceled before it was queued.
    TransactionThread other(device);
    Recorder otherRec(&other, device);
    auto* e = new ScriptedTransaction("E", device);
    otherRec.watch(e);
    e->cancel();
    other.enqueue(e);
    QTRY_VERIFY_WITH_TIMEOUT(otherRec.log.contains("done") && otherRec.allDeleted(), kLimitMs);
    QCoreApplication::processEvents();
    QCOMPARE(otherRec.log, QStringList{"done"});
}

enum class Ending { Completes, CanceledWhileRunning, Fails };
Q_DECLARE_METATYPE(Ending)

void TestTransactionThread::reportsHowATransactionEnded_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("completes") << Ending::Completes << completed("T");
    QTest::newRow("canceled while running")
        << Ending::CanceledWhileRunning << ran("T", "Canceled by user", true, "T: canceled by user");
    QTest::newRow("fails") << Ending::Fails << ran("T", "T failed", false, "T failed");
}

void TestTransactionThread::reportsHowATransactionEnded()
{
    QFETCH(Ending, ending);
    QFETCH(QStringList, expected);

    const SPDevice device = makeDevice();
    QSemaphore entered, gate;
    TransactionThread worker(device);
    Recorder rec(&worker, device);

    // T is held (by the gate, or until canceled) until N is queued behind it.
    Script script;
    script.entered = &entered;
    if (ending != Ending::CanceledWhileRunning)
        script.gate = &gate;
    script.waitForCancel = ending == Ending::CanceledWhileRunning;
    script.fail = ending == Ending::Fails;
    auto* t = new ScriptedTransaction("T", device, script);
    auto* next = new ScriptedTransaction("N", device);
    rec.watch(t);
    rec.watch(next);
    worker.enqueue(t);
    worker.enqueue(next);
    QVERIFY(entered.tryAcquire(1, kLimitMs));
    if (ending == Ending::CanceledWhileRunning)
        t->cancel(); // still alive: the worker is inside its execute()
    else
        gate.release();

    QTRY_VERIFY_WITH_TIMEOUT(rec.log.contains("done") && rec.allDeleted(), kLimitMs);
    QCoreApplication::processEvents();
    // Whatever became of T, the next one runs.
    QCOMPARE(rec.log, expected + completed("N") + QStringList{"done"});
}

void TestTransactionThread::destructionDropsQueuedAndWaitsForRunning()
{
    const SPDevice device = makeDevice();
    QSemaphore entered, gate, deleted;
    std::atomic<bool> runningDone{false};
    std::atomic<bool> queuedDroppedFirst{false};
    auto worker = std::make_unique<TransactionThread>(device);
    Recorder rec(worker.get(), device);

    Script running;
    running.entered = &entered;
    running.gate = &gate;
    running.done = &runningDone;
    Script queued;
    queued.deleted = &deleted;
    auto* a = new ScriptedTransaction("A", device, running);
    auto* b = new ScriptedTransaction("B", device, queued);
    auto* c = new ScriptedTransaction("C", device, queued);
    for (auto* t : {a, b, c}) {
        rec.watch(t);
        worker->enqueue(t);
    }
    QVERIFY(entered.tryAcquire(1, kLimitMs));

    // A is let go only once the destructor has deleted B and C; so if the
    // destructor returns, it has dropped them while A was still running.
    std::thread releaser([&] {
        queuedDroppedFirst = deleted.tryAcquire(2, kLimitMs);
        gate.release();
    });
    worker.reset();
    releaser.join();

    QVERIFY(queuedDroppedFirst);
    QVERIFY(runningDone);
    QVERIFY(rec.allDeleted());
    QCOMPARE(rec.deletedOffThread, QStringList());
    QCoreApplication::processEvents();
    for (const QString& line : qAsConst(rec.log)) {
        QVERIFY2(!line.startsWith("B:") && !line.startsWith("C:") && !line.contains("Start B")
                     && !line.contains("Start C") && line != "done",
                 qPrintable(line));
    }
}

void TestTransactionThread::workersOfTwoTokensRunInParallel()
{
    const SPDevice first = makeDevice();
    const SPDevice second = makeDevice();
    QVERIFY(first != second);
    QSemaphore arriveA, arriveB;
    TransactionThread workerA(first);
    TransactionThread workerB(second);
    Recorder recA(&workerA, first);
    Recorder recB(&workerB, second);

    // Each waits inside execute() for the other to arrive: both succeed only
    // when both run at the same moment.
    Script sa;
    sa.arrive = &arriveA;
    sa.partner = &arriveB;
    Script sb;
    sb.arrive = &arriveB;
    sb.partner = &arriveA;
    auto* a = new ScriptedTransaction("A", first, sa);
    auto* b = new ScriptedTransaction("B", second, sb);
    recA.watch(a);
    recB.watch(b);
    workerA.enqueue(a);
    workerB.enqueue(b);

    QTRY_VERIFY_WITH_TIMEOUT(recA.log.contains("done") && recB.log.contains("done") && recA.allDeleted()
                                 && recB.allDeleted(),
                             kLimitMs);
    QCoreApplication::processEvents();
    QCOMPARE(recA.log, completed("A") + QStringList{"done"});
    QCOMPARE(recB.log, completed("B") + QStringList{"done"});
}

QTEST_GUILESS_MAIN(TestTransactionThread)
#include "tst_transactionthread.moc"
