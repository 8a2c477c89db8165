#include "MainWindow.h"

#include "EmulatorProcess.h"
#include "QuestionDecliner.h"
#include "SilentToken.h"
#include "device/Device.h"
#include "device/DeviceList.h"
#include "protocol/tavrix_protocol.h"
#include "protocol/transport.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <functional>

using TavrixTest::EmulatorProcess;

namespace {

const char* const tokenActions[] = {"actionEncrypt_files", "actionStorage_managing", "actionEvent_log",
                                    "actionInitialize_device", "actionUpdate_firmware"};

// Counts how often the window's event loop gets round to a timer while
// `busy` holds: proof that the GUI thread was not the one waiting.
class LoopWatch
{
public:
    explicit LoopWatch(std::function<bool()> busy) : m_busy(std::move(busy))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_busy())
                ++m_ranWhileBusy;
        });
        m_timer.start(5);
    }
    int ranWhileBusy() const { return m_ranWhileBusy; }

private:
    std::function<bool()> m_busy;
    QTimer m_timer;
    int m_ranWhileBusy = 0;
};

// Whether a command of this process holds the token's lock, which every
// command holds from its start to its end.
bool commandInFlight(const QString& lockPath)
{
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!held)
        ::flock(fd, LOCK_UN);
    ::close(fd);
    return held;
}

QStringList notices(const QSignalSpy& spy)
{
    QStringList texts;
    for (const QList<QVariant>& args : spy)
        texts << args.at(0).toString();
    return texts;
}

} // namespace

// Tokens that take a command and never answer it: the window lists them as
// not answering after one deadline, keeps running meanwhile and asks them
// nothing more until they are plugged in again.
class TestSilentToken : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(protocol_init(DeviceList::callbacks()), 0);
        transport_set_keep_connections(1);
    }
    void cleanupTestCase() { protocol_deinit(); }

    void aTokenSilentFromThePlugIsListedAsFailingAndLeftAlone()
    {
        TavrixTest::QuestionDecliner decliner;
        // Its serial and drive names, for the silent token and later for
        // the healthy one that takes its place.
        EmulatorProcess later;
        QVERIFY(later.provision(QStringLiteral("1234"), QStringLiteral("87654321"), QString(),
                                QStringLiteral("Back again")));
        QVERIFY(later.start());
        const QString serial = later.serialHex();
        QVERIFY(later.stop());
        // Read by every poll, so that the polls can be seen.
        EmulatorProcess other;
        QVERIFY(other.provision(QStringLiteral("1234"), QStringLiteral("87654321"), QString(),
                                QStringLiteral("Other token")));
        QVERIFY(other.start());

        MainWindow window(false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* combo = window.findChild<QComboBox*>(QStringLiteral("deviceComboBox"));
        auto* info = window.findChild<QLabel*>(QStringLiteral("infoLabel"));
        QVERIFY(combo && info);
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 1, 15000);
        QSignalSpy shown(window.statusBar(), &QStatusBar::messageChanged);

        std::unique_ptr<SilentToken> silent(new SilentToken(other.socketFolder(), serial));
        QVERIFY(silent->listening());
        LoopWatch watch([&] { return silent && silent->waiting() > 0; });
        auto failingIndex = [&] {
            for (int i = 0; i < combo->count(); ++i) {
                const SPDevice d = combo->itemData(i).value<SPDevice>();
                if (d && d->isNotAnswering())
                    return i;
            }
            return -1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(failingIndex() >= 0, 30000);

        // The event loop ran while the token kept the window's command waiting.
        QVERIFY(watch.ranWhileBusy() > 0);
        // Given up after the first command: its other drives were not asked.
        QCOMPARE(silent->requests(), 1);
        QCOMPARE(combo->count(), 2);
        const int index = failingIndex();
        const SPDevice failing = combo->itemData(index).value<SPDevice>();
        QCOMPARE(failing->slotCount(), 4);
        QVERIFY(!failing->isOk());
        QVERIFY2(combo->itemText(index).endsWith(QStringLiteral("(not answering)")),
                 qPrintable(combo->itemText(index)));
        QVERIFY2(notices(shown).join('|').contains(QStringLiteral("does not answer")),
                 qPrintable(notices(shown).join('|')));

        // Selected, its panel says why, and none of its actions can be chosen.
        combo->setCurrentIndex(index);
        QVERIFY2(info->isVisible() && info->text().contains(QStringLiteral("does not answer")),
                 qPrintable(info->text()));
        QCOMPARE(info->text(), failing->errorString());
        for (const char* name : tokenActions) {
            auto* action = window.findChild<QAction*>(QString::fromLatin1(name));
            QVERIFY2(action && !action->isEnabled(), name);
        }

        // Polls go on (the other token's new USB flash is seen by one) and
        // leave the silent token alone.
        shown.clear();
        QVERIFY(other.ctl({"usb-insert", "64"}));
        QTRY_VERIFY_WITH_TIMEOUT(notices(shown).join('|').contains(QStringLiteral("New USB flash")), 15000);
        QCOMPARE(silent->requests(), 1);
        QCOMPARE(silent->waiting(), 0);

        // Unplugged, it leaves the list; a healthy token on the same drives is
        // asked again and listed as usual.
        silent.reset();
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 1, 15000);
        QVERIFY(later.start());
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 2, 15000);
        bool healthy = false;
        for (int i = 0; i < combo->count(); ++i) {
            const SPDevice d = combo->itemData(i).value<SPDevice>();
            if (d && d->isOk() && combo->itemText(i) == QStringLiteral("Back again"))
                healthy = d->slotCount() == 4;
        }
        QVERIFY(healthy);
    }

    void aListedTokenThatFallsSilentIsGivenUpByThePoll()
    {
        TavrixTest::QuestionDecliner decliner;
        EmulatorProcess emu;
        QVERIFY(emu.provision(QStringLiteral("1234"), QStringLiteral("87654321"), QString(),
                              QStringLiteral("Stalling")));
        QVERIFY(emu.start());
        const QString lockPath = emu.socketFolder() + QLatin1Char('/') + emu.serialHex() + QStringLiteral(".lock");

        MainWindow window(false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* combo = window.findChild<QComboBox*>(QStringLiteral("deviceComboBox"));
        auto* info = window.findChild<QLabel*>(QStringLiteral("infoLabel"));
        QVERIFY(combo && info);
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 1, 15000);
        const SPDevice device = window.currentDevice();
        QVERIFY(device && device->isOk());

        // A stopped process: its sockets still take connections, nothing
        // answers them.
        bool stopped = false;
        LoopWatch watch([&] { return stopped && commandInFlight(lockPath); });
        QCOMPARE(::kill(pid_t(emu.processId()), SIGSTOP), 0);
        stopped = true;
        QTRY_VERIFY_WITH_TIMEOUT(device->isNotAnswering(), 30000);
        const int ranWhileWaiting = watch.ranWhileBusy();
        QCOMPARE(::kill(pid_t(emu.processId()), SIGCONT), 0);

        // The poll's read waited for the token while the window's loop ran.
        QVERIFY(ranWhileWaiting > 0);
        QTRY_VERIFY(combo->itemText(0).endsWith(QStringLiteral("(not answering)")));
        QVERIFY2(info->text().contains(QStringLiteral("does not answer")), qPrintable(info->text()));
        QCOMPARE(combo->count(), 1);

        // Plugged in again, it is asked anew and usable.
        QVERIFY(emu.ctl({"unplug"}));
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 0, 15000);
        QVERIFY(emu.ctl({"plug"}));
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 1, 15000);
        QVERIFY(window.currentDevice()->isOk());
        QCOMPARE(combo->itemText(0), QStringLiteral("Stalling"));
    }
};

QTEST_MAIN(TestSilentToken)
#include "tst_silenttoken.moc"
