// The background-tasks window with real workers and virtual tokens: boxes
// per token, paging, cancel of waiting and running pages, closing pages and
// boxes, the speed and time texts, and a real file job to its end.

#include "GatedTransaction.h"
#include "tests/transactions/CipherTokenSupport.h"

#include "dialogs/transactions/DeviceTransactionManager.h"
#include "dialogs/transactions/DeviceTransactionWidget.h"
#include "dialogs/transactions/TransactionWidget.h"
#include "transactions/RandomKeyFileEncryptTransaction.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace CipherTest;

namespace {

// Drives DeviceTransactionManager with jobs on two emulated tokens and reads the outcome back from
// its widgets and signals. Both tokens are plugged once and shared, so a test that starts jobs
// sees them finished before it returns. The paging, cancel and closing tests use GatedTransaction,
// which stays running until it is canceled, so a state can be inspected without racing a real
// cipher job; the last two tests run real encryption. Results from workers arrive through the
// event loop and are awaited with QTRY macros, while the effects of a click are compared at once.
// Two table tests call static text functions without any manager.
const int kWaitMs = 15000;

// The cast is unchecked: it relies on the stack holding TransactionWidget pages.
// QStackedWidget::widget() gives null for an index outside the stack, so callers pass the index of
// a job they have added.
TransactionWidget* page(DeviceTransactionWidget* box, int i)
{
    return static_cast<TransactionWidget*>(box->pages()->widget(i));
}

// The label holds HTML with a colour in it, so the text is rendered through a QTextDocument to
// compare the words alone. Tests that care about the colour look at the raw label text instead.
QString plainStatus(const TransactionWidget* p)
{
    QTextDocument doc;
    doc.setHtml(p->statusLabel()->text());
    return doc.toPlainText();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase() first and
// cleanupTestCase() last, and feeds a test from the slot of the same name ending in _data.
class TestTasksWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void progressText_data();
    void progressText();
    void timeText_data();
    void timeText();
    void boxesNewestOnTopAndPaging();
    void cancelWaitingAndRunningPages();
    void closingPagesAndBoxes();
    void fileJobToItsEnd();
    void failedJobShowsItsMessage();

private:
    Token m_first, m_second;
};

// A QVERIFY that fails here makes Qt Test skip the test functions. The names matter later: "First
// token" is expected as a box title, and the device names become output folders in
// fileJobToItsEnd().
void TestTasksWindow::initTestCase()
{
    QVERIFY(DeviceTest::initProtocol());
    QVERIFY(m_first.plug({}, "First token"));
    QVERIFY(m_second.plug({}, "Second token"));
}

void TestTasksWindow::cleanupTestCase()
{
    m_first.unplug();
    m_second.unplug();
}

void TestTasksWindow::progressText_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<QString>("text");
    // 1000 bytes in 1000 ms leave 2000 bytes at 1000 bytes a second, hence 2 s.
    QTest::newRow("1000 of 3000 bytes after 1000 ms") << qint64(1000) << qint64(3000) << qint64(1000)
                                                      << "1 Kb/s (remaining time: 2 s.)";
    QTest::newRow("1 MB/s, rounded") << qint64(1024000) << qint64(2048000) << qint64(1000)
                                     << "1049 Kb/s (remaining time: 1 s.)";
    // 3726000 - 1000 = 3725000 bytes remain at 1000 bytes a second, which is 3725 s: 3600 + 2 * 60
    // + 5. The same number of seconds is the first row of timeText_data().
    QTest::newRow("long job") << qint64(1000) << qint64(3726000) << qint64(1000)
                              << "1 Kb/s (remaining time: 1 h. 2 m. 5 s.)";
    // The first report of a job: no rate yet, so no time either.
    QTest::newRow("nothing counted yet") << qint64(0) << qint64(3000) << qint64(500) << "0 Kb/s";
    // Bytes are counted but the elapsed time is zero, so it cannot serve as a divisor; the rate is
    // shown as 0 and the remaining time is left out.
    QTest::newRow("no millisecond passed yet") << qint64(4096) << qint64(3000000) << qint64(0) << "0 Kb/s";
}

void TestTasksWindow::progressText()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(qint64, elapsed);
    QFETCH(QString, text);
    QCOMPARE(TransactionWidget::progressText(done, total, elapsed), text);
}

void TestTasksWindow::timeText_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("hours, minutes, seconds") << qint64(3725) << "1 h. 2 m. 5 s.";
    QTest::newRow("seconds only") << qint64(59) << "59 s.";
    // A zero minutes part is dropped, while the seconds stay even when they are zero.
    QTest::newRow("an hour exactly") << qint64(3600) << "1 h. 0 s.";
    QTest::newRow("minutes") << qint64(61) << "1 m. 1 s.";
    QTest::newRow("negative") << qint64(-3) << "-3 s.";
}

void TestTasksWindow::timeText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(TransactionWidget::timeText(seconds), text);
}

void TestTasksWindow::boxesNewestOnTopAndPaging()
{
    DeviceTransactionManager manager;
    QCOMPARE(manager.windowTitle(), QString("Device background tasks"));
    QVERIFY(!manager.hasTransactions());
    QList<GatedTransaction*> jobs;
    for (int i = 0; i < 3; ++i)
        jobs << new GatedTransaction(QString("job %1").arg(i + 1));
    // All three jobs go to one token, so they share a box and become its pages in the order they
    // were added.
    for (GatedTransaction* job : jobs)
        manager.addTransaction(job, m_first.device);
    QVERIFY(manager.hasDeviceTransactions(m_first.device));
    QVERIFY(!manager.hasDeviceTransactions(m_second.device));

    auto* second = new GatedTransaction("other token's job");
    manager.addTransaction(second, m_second.device);
    const QList<DeviceTransactionWidget*> boxes = manager.deviceWidgets();
    QCOMPARE(boxes.size(), 2);
    // The second token got its job last, so its box is first in the list although the other box is
    // older.
    QCOMPARE(boxes.at(0), manager.deviceWidget(m_second.device));
    QCOMPARE(boxes.at(1), manager.deviceWidget(m_first.device));
    QCOMPARE(boxes.at(1)->findChild<QLabel*>()->text(), QString("First token"));

    DeviceTransactionWidget* box = boxes.at(1);
    QCOMPARE(box->pages()->count(), 3);
    struct Expect { bool prev, next; };
    // Adding pages does not move the view, so the walk starts at page 0. Previous is disabled on
    // the first page, next on the last one, and both work in the middle.
    const Expect expected[3] = {{false, true}, {true, true}, {true, false}};
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            box->nextButton()->click();
        QCOMPARE(box->pages()->currentIndex(), i);
        QCOMPARE(box->previousButton()->isEnabled(), expected[i].prev);
        QCOMPARE(box->nextButton()->isEnabled(), expected[i].next);
        QCOMPARE(box->titleLabel()->text(), QString("job %1").arg(i + 1));
        QVERIFY(!box->isCloseMode());
    }
    box->previousButton()->click();
    QCOMPARE(box->pages()->currentIndex(), 1);

    // Everything still waiting or running is canceled before the manager
    // goes, so its destructor has nothing to wait for.
    QTRY_COMPARE_WITH_TIMEOUT(page(box, 0)->isRunning(), true, kWaitMs);
    // The running job notices the cancel within about 20 ms, the timeout of one tryAcquire() in
    // its loop. Its gate is not released by this test, so without the cancel it would hold its
    // worker.
    manager.cancelAllTransactions();
    QTRY_VERIFY_WITH_TIMEOUT(!manager.hasTransactions(), kWaitMs);
}

void TestTasksWindow::cancelWaitingAndRunningPages()
{
    DeviceTransactionManager manager;
    QSignalSpy started(&manager, &DeviceTransactionManager::transactionStarted);
    QSignalSpy finished(&manager, &DeviceTransactionManager::transactionFinished);
    QSignalSpy allDone(&manager, qOverload<>(&DeviceTransactionManager::allTransactionsDone));
    // Atomic because execute() increments it on a worker thread while the test reads it here.
    std::atomic<int> waitingRuns{0};
    manager.addTransaction(new GatedTransaction("running"), m_first.device);
    // Same token as the job before it, so it has to wait until that one ends; this keeps the page
    // in its waiting state for the checks below.
    manager.addTransaction(new GatedTransaction("waiting", &waitingRuns), m_first.device);
    DeviceTransactionWidget* box = manager.deviceWidget(m_first.device);
    TransactionWidget* running = page(box, 0);
    TransactionWidget* waiting = page(box, 1);
    QCOMPARE(waiting->captionLabel()->text(), QString("Waiting for execution"));
    QCOMPARE(waiting->actionBar()->maximum(), 0); // busy
    QTRY_COMPARE_WITH_TIMEOUT(running->isRunning(), true, kWaitMs);
    // isRunning() alone is not enough: the caption changes with the later actionStarted signal, so
    // it is awaited separately.
    QTRY_COMPARE_WITH_TIMEOUT(running->captionLabel()->text(), QString("running step"), kWaitMs);
    QVERIFY(!running->summaryBar()->isHidden());

    // A waiting page turns green at once and offers closing.
    box->nextButton()->click();
    QVERIFY(box->cancelOrCloseButton()->isEnabled());
    box->cancelOrCloseButton()->click();
    QCOMPARE(plainStatus(waiting), QString("Canceled by user"));
    QVERIFY(waiting->statusLabel()->text().contains("green"));
    QVERIFY(box->isCloseMode());
    QVERIFY(box->cancelOrCloseButton()->isEnabled());
    QCOMPARE(box->cancelOrCloseButton()->toolTip(), QString("Close"));

    // A running page waits for its transaction, with the button disabled.
    box->previousButton()->click();
    QVERIFY(!box->isCloseMode());
    QCOMPARE(box->cancelOrCloseButton()->toolTip(), QString("Cancel"));
    box->cancelOrCloseButton()->click();
    // Compared directly after the click, before the test goes back to the event loop. The final
    // text is awaited below, once the worker has seen the cancel.
    QCOMPARE(plainStatus(running), QString("Waiting for transaction execution canceled ..."));
    QVERIFY(!box->cancelOrCloseButton()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(plainStatus(running), QString("Canceled by user"), kWaitMs);
    QVERIFY(box->isCloseMode());
    QVERIFY(box->cancelOrCloseButton()->isEnabled());

    QTRY_COMPARE_WITH_TIMEOUT(allDone.count(), 1, kWaitMs);
    QVERIFY(!manager.hasTransactions());
    // The waiting one was skipped by its worker: never run, never announced.
    QCOMPARE(waitingRuns.load(), 0);
    QCOMPARE(started.count(), 1);
    QCOMPARE(finished.count(), 1);
    // The message joins the job's title and its end text with the first letter in lower case. The
    // flag after it is true because GatedTransaction reports a canceled run as a success.
    QCOMPARE(finished.at(0).at(1).toString(), QString("running: canceled by user"));
    QCOMPARE(finished.at(0).at(2).toBool(), true);
}

void TestTasksWindow::closingPagesAndBoxes()
{
    DeviceTransactionManager manager;
    manager.show();
    // The window must really be showing first, otherwise the later checks of isVisible() would say
    // nothing about closing.
    QVERIFY(QTest::qWaitForWindowExposed(&manager));
    manager.addTransaction(new GatedTransaction("a"), m_first.device);
    manager.addTransaction(new GatedTransaction("b"), m_first.device);
    manager.addTransaction(new GatedTransaction("c"), m_second.device);
    // QPointer turns null when its widget is destroyed, which lets the test wait for a box to go
    // without touching a dangling pointer.
    QPointer<DeviceTransactionWidget> first = manager.deviceWidget(m_first.device);
    QPointer<DeviceTransactionWidget> second = manager.deviceWidget(m_second.device);
    manager.cancelAllTransactions();
    QTRY_VERIFY_WITH_TIMEOUT(!manager.hasTransactions(), kWaitMs);

    // A done page's button closes it; the last page closes its box.
    QVERIFY(first->isCloseMode());
    first->cancelOrCloseButton()->click();
    QCOMPARE(first->pages()->count(), 1);
    QCOMPARE(first->titleLabel()->text(), QString("b"));
    QVERIFY(first->isCloseMode());
    first->cancelOrCloseButton()->click();
    QTRY_VERIFY(first.isNull());
    // Closing the first token's box must leave the other box and the window alone.
    QCOMPARE(manager.deviceWidgets(), QList<DeviceTransactionWidget*>{second.data()});
    QVERIFY(manager.isVisible());
    // The last box closes the window.
    second->cancelOrCloseButton()->click();
    QTRY_VERIFY(second.isNull());
    QVERIFY(!manager.isVisible());
    // A new job afterwards gets a new box.
    manager.addTransaction(new GatedTransaction("d"), m_first.device);
    QVERIFY(manager.deviceWidget(m_first.device));
    manager.cancelAllTransactions();
    QTRY_VERIFY_WITH_TIMEOUT(!manager.hasTransactions(), kWaitMs);
}

// A real encryption on each of two tokens in parallel, to the end: the page
// shows the file, a growing summary, then green with full bars.
void TestTasksWindow::fileJobToItsEnd()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("a"), pattern(300000)));
    QVERIFY(writeFile(dir.filePath("b"), pattern(200000)));
    PinBuffer pin(kUserPin);
    DeviceTransactionManager manager;
    QSignalSpy started(&manager, &DeviceTransactionManager::transactionStarted);
    QSignalSpy finished(&manager, &DeviceTransactionManager::transactionFinished);
    QSignalSpy tokenDone(&manager, qOverload<SPDevice>(&DeviceTransactionManager::allTransactionsDone));
    QSignalSpy allDone(&manager, qOverload<>(&DeviceTransactionManager::allTransactionsDone));
    for (Token* token : {&m_first, &m_second}) {
        // The token's name is the output folder, so the two parallel jobs do not write to the same
        // files.
        auto* job = new RandomKeyFileEncryptTransaction(pin.bytes, dir.filePath(token->device->name()), "crypt");
        job->addSource(SourceEntry{dir.filePath("a"), QString(), false});
        job->addSource(SourceEntry{dir.filePath("b"), QString(), false});
        manager.addTransaction(job, token->device);
    }
    // The overload without arguments fires once when both tokens are idle; the one taking a device
    // fires once per token, hence the count of 2 below.
    QTRY_COMPARE_WITH_TIMEOUT(allDone.count(), 1, 60000);
    QCOMPARE(tokenDone.count(), 2);
    QCOMPARE(started.count(), 2);
    QCOMPARE(started.at(0).at(1).toString(), QString("Start encrypting file(s) by random key"));
    QCOMPARE(finished.count(), 2);
    for (const QList<QVariant>& args : finished) {
        QCOMPARE(args.at(1).toString(), QString("Encrypting file(s) by random key: completed successfully"));
        QCOMPARE(args.at(2).toBool(), true);
    }
    for (Token* token : {&m_first, &m_second}) {
        TransactionWidget* p = page(manager.deviceWidget(token->device), 0);
        QCOMPARE(plainStatus(p), QString("Completed successfully"));
        // Sources are handled in the order they were added, so the caption is left at the second
        // file.
        QCOMPARE(p->captionLabel()->text(), dir.filePath("b"));
        QCOMPARE(p->summaryBar()->value(), 100);
        QCOMPARE(p->actionBar()->value(), 100);
        // 200000 bytes of source plus the 12-byte header of a random-key container.
        QCOMPARE(QFileInfo(dir.filePath(token->device->name() + "/b.crypt")).size(), qint64(200012));
    }
}

void TestTasksWindow::failedJobShowsItsMessage()
{
    QTemporaryDir dir;
    PinBuffer pin(kUserPin);
    DeviceTransactionManager manager;
    QSignalSpy allDone(&manager, qOverload<>(&DeviceTransactionManager::allTransactionsDone));
    auto* job = new RandomKeyFileEncryptTransaction(pin.bytes, dir.filePath("out"), "crypt");
    // A name with markup in it is shown as it is.
    const QString missing = dir.filePath("<b>gone</b>");
    job->addSource(SourceEntry{missing, QString(), false});
    manager.addTransaction(job, m_first.device);
    QTRY_COMPARE_WITH_TIMEOUT(allDone.count(), 1, kWaitMs);
    TransactionWidget* p = page(manager.deviceWidget(m_first.device), 0);
    QVERIFY(p->statusLabel()->text().contains("red"));
    // If the name went into the label unescaped, its tags would be swallowed as markup by
    // plainStatus() and this prefix would not match. The reason after the colon comes from the
    // system, so only the start is compared.
    QVERIFY2(plainStatus(p).startsWith(QString("Failed to open file \"%1\" for reading: ").arg(missing)),
             qPrintable(plainStatus(p)));
}

// Widgets need a QApplication, which this macro creates because the widgets module is in use.
QTEST_MAIN(TestTasksWindow)
#include "tst_taskswindow.moc"
