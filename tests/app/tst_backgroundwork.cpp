// The main window's part in background work, against a virtual token:
// queueing shows the busy bar and the manager's menu entry, start and finish
// become notices, the token's waiting actions follow its work, and Quit asks
// while work runs, then cancels it and quits once it ended.

#include "MainWindow.h"

#include "EmulatorProcess.h"
#include "tests/tasks/GatedTransaction.h"

#include "device/Device.h"
#include "device/DeviceList.h"
#include "dialogs/transactions/DeviceTransactionManager.h"
#include "protocol/tavrix_protocol.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

#include <memory>

using TavrixTest::EmulatorProcess;

namespace {

// Upper limit for the polled waits and for the final quit. A polled wait returns as soon as its
// condition holds, so the length costs time only when a test fails.
const int kWaitMs = 15000;

// Answers the next question box with `button` and keeps its title and text.
class QuestionAnswerer : public QObject
{
public:
    explicit QuestionAnswerer(QMessageBox::StandardButton button)
    {
        // The timer looks for the box instead of being told about it, so it can click while the
        // code under test is still held up in the box's own event loop.
        connect(&timer, &QTimer::timeout, this, [this, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            // Title and text are read before the click, because the click closes the box and may
            // end its life.
            title = box->windowTitle();
            text = box->text();
            ++asked;
            box->button(button)->click();
        });
        timer.start(20);
    }
    QString title, text;
    int asked = 0;

private:
    QTimer timer;
};

} // namespace

class TestBackgroundWork : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void queueingShowsBusyBarNoticesAndWaitingActions();
    void quitWithoutWorkIsImmediate();
    void quitWithWorkAsksThenCancelsAndQuits();

private:
    // Runs quitApplication() inside the application's event loop, which
    // quitting ends with 0; 1 when nothing quit within `ms`. (exec() rather
    // than a local loop: after a quit, only exec() lets loops run again.)
    int quitAndWait(int ms);
    QAction* action(const char* name) const { return window->findChild<QAction*>(QString::fromLatin1(name)); }

    // One window and one token serve all the tests, which Qt Test runs in the order of their
    // declaration. Work left over by one test would show up in the next.
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<EmulatorProcess> token;
};

void TestBackgroundWork::initTestCase()
{
    QCOMPARE(protocol_init(DeviceList::callbacks()), 0);
    window = std::make_unique<MainWindow>(false);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    token = std::make_unique<EmulatorProcess>();
    QVERIFY(token->provision("1234", "87654321", QString(), "Busy token"));
    QVERIFY(token->start());
    // The tests use currentDevice() without waiting, so setup ends only when the window has listed
    // the token.
    QTRY_COMPARE_WITH_TIMEOUT(window->findChild<QComboBox*>("deviceComboBox")->count(), 1, kWaitMs);
    QVERIFY(window->currentDevice());
}

void TestBackgroundWork::cleanupTestCase()
{
    // Taken down in the reverse order of the setup: the window first, then the token, the protocol
    // layer last.
    window.reset();
    token.reset();
    protocol_deinit();
}

int TestBackgroundWork::quitAndWait(int ms)
{
    // Posted with a zero delay so that it runs inside exec(). Asking the application to exit
    // before its loop runs has no effect.
    QTimer::singleShot(0, window.get(), &MainWindow::quitApplication);
    QTimer timeout;
    timeout.setSingleShot(true);
    // The timer is local: after a quit in time it is destroyed on return, so no late exit(1) can
    // hit a later loop.
    connect(&timeout, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    timeout.start(ms);
    return QCoreApplication::exec();
}

void TestBackgroundWork::queueingShowsBusyBarNoticesAndWaitingActions()
{
    auto* bar = window->findChild<QProgressBar*>("threadTransactionProgressBar");
    QAction* managerAction = action("actionDevice_background_operation_management");
    QAction* quick = action("actionQuick_cryptographictransformation");
    QVERIFY(bar->isHidden());
    QVERIFY(!managerAction->isVisible());
    QVERIFY(quick->isEnabled());

    // The spy has to exist before the job is queued, or the start notice could be missed.
    QSignalSpy notices(window->statusBar(), &QStatusBar::messageChanged);
    auto* job = new GatedTransaction("job");
    window->queueTransaction(job, window->currentDevice());
    // These checks come without a wait, so queueTransaction() must have updated the window by the
    // time it returns.
    QVERIFY(!bar->isHidden());
    QVERIFY(managerAction->isVisible());
    // Quick transformations wait while the token has work.
    QVERIFY(!quick->isEnabled());
    DeviceTransactionManager* manager = window->deviceTransactionManager();
    QVERIFY(manager);
    QVERIFY(!manager->isVisible());
    managerAction->trigger();
    QVERIFY(manager->isVisible());
    manager->hide();
    QTest::mouseClick(bar, Qt::LeftButton);
    QVERIFY(manager->isVisible());

    QTRY_VERIFY_WITH_TIMEOUT(notices.contains(QVariantList{QString("Start job")}), kWaitMs);
    job->release();
    QTRY_VERIFY_WITH_TIMEOUT(notices.contains(QVariantList{QString("job: completed successfully")}), kWaitMs);
    // Only the bar is waited for. The quick action must be enabled again at that moment, while the
    // manager entry stays visible after the work is done.
    QTRY_VERIFY_WITH_TIMEOUT(bar->isHidden(), kWaitMs);
    QVERIFY(quick->isEnabled());
    QVERIFY(managerAction->isVisible());
    manager->hide();
}

void TestBackgroundWork::quitWithoutWorkIsImmediate()
{
    // Armed only to count: a box would raise `asked` and fail the last check instead of blocking
    // the test.
    QuestionAnswerer answerer(QMessageBox::No);
    QCOMPARE(quitAndWait(5000), 0);
    QCOMPARE(answerer.asked, 0);
}

void TestBackgroundWork::quitWithWorkAsksThenCancelsAndQuits()
{
    // Handed to the second transaction; still 0 at the end, it shows that the waiting one was
    // dropped without running.
    std::atomic<int> waitingRuns{0};
    auto* running = new GatedTransaction("running");
    window->queueTransaction(running, window->currentDevice());
    window->queueTransaction(new GatedTransaction("waiting", &waitingRuns), window->currentDevice());
    DeviceTransactionManager* manager = window->deviceTransactionManager();
    QSignalSpy finished(manager, &DeviceTransactionManager::transactionFinished);
    QSignalSpy started(manager, &DeviceTransactionManager::transactionStarted);
    // Waiting for exactly one start makes sure that the quit meets one running and one waiting
    // transaction.
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, kWaitMs);

    {
        QuestionAnswerer no(QMessageBox::No);
        // The expected result is 1: after No the program keeps running until the one-second limit
        // ends the loop.
        QCOMPARE(quitAndWait(1000), 1);
        QCOMPARE(no.asked, 1);
        QCOMPARE(no.title, QString("Question"));
        QCOMPARE(no.text, QString("There are unfinished transactions. Would you like to quit?"));
    }
    // Nothing was canceled.
    QVERIFY(manager->hasTransactions());
    QCOMPARE(finished.count(), 0);

    // The block above has destroyed the No answerer by now, so the two cannot compete for the same
    // box.
    QuestionAnswerer yes(QMessageBox::Yes);
    QCOMPARE(quitAndWait(kWaitMs), 0);
    QCOMPARE(yes.asked, 1);
    QVERIFY(!manager->hasTransactions());
    // Two were queued but one finish is reported: the running one, as canceled. The waiting one
    // leaves the queue without this signal.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(1).toString(), QString("running: canceled by user"));
    QCOMPARE(waitingRuns.load(), 0);
}

QTEST_MAIN(TestBackgroundWork)
#include "tst_backgroundwork.moc"
