/*
 * Runs the device list against emulator processes and checks which signals, errors and device
 * objects follow from plugging, unplugging, restarting and mode switches. A test starts a token,
 * has the list enumerate through a rescan or a started event source, then finds the device by
 * serial or takes it from a signal. The list, the PIN requester and the callback counters outlive
 * a single test, so init() resets the counters, the requester and the reload timeout, while
 * cleanup() stops the tokens in `tokens` and requires an empty list. Tests that complete a reload
 * also keep an event source alive, since reload() waits for drives that leave and return.
 */
#include "DeviceTestSupport.h"
#include "ScriptedPinRequester.h"

#include "device/Device.h"
#include "device/DeviceEventSource.h"
#include "device/DeviceList.h"
#include "device/WaitForDeviceReady.h"
#include "protocol/tavrix_commands.h"
#include "tests/support/EmulatorProcess.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

#include <unistd.h>

using TavrixTest::EmulatorProcess;

namespace {

// Keeps the inodes of a token's current drive sockets allocated through hard
// links beside the token folder. On file systems that hand a freed inode
// straight to the next file a drive made again would otherwise look exactly
// like the old one; with the old inode held, a restarted drive is a new file,
// as on the usual memory-backed runtime folder.
class InodePins
{
public:
    // The emulator must already be running, because the drives to pin are the ones it lists now.
    // Hard links cannot cross file systems, so the pin folder lives under the emulator's own
    // runtime folder.
    explicit InodePins(EmulatorProcess& emu)
        : m_folder(emu.runtimeDir() + QStringLiteral("/inode-pins"))
    {
        QDir().mkpath(m_folder);
        for (const QString& path : emu.drivePaths()) {
            const QString pin = m_folder + QLatin1Char('/') + QFileInfo(path).fileName();
            // A failed link is only left out of m_pins. Callers therefore compare count() with the
            // expected number of drives, 4 in firmware mode and 1 in loader mode, before relying
            // on the pins.
            if (::link(QFile::encodeName(path).constData(), QFile::encodeName(pin).constData()) == 0)
                m_pins << pin;
        }
    }
    // Deleting the links lets the old inodes be reused, so the object has to live until the scan
    // that sees the restarted drives is over.
    ~InodePins() { QDir(m_folder).removeRecursively(); }
    int count() const { return m_pins.size(); }

private:
    QString m_folder;
    QStringList m_pins;
};

} // namespace

class TestDeviceList : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Qt Test calls init() and cleanup() around each test function and each data row, so both rows
    // of reloadLoaderAndBack() begin with a fresh state.
    void init();
    void cleanup();

    void firmwareTokenAnnouncedAtFourthDrive();
    void loaderTokenAnnouncedAtOnlyDrive();
    void unreadableTokenIsReportedNotAdded();
    void twoTokensStaySeparate();
    void replugBetweenTwoScansIsRemovalAndArrival();
    void waitForDeviceReadyIgnoresOtherTokens();
    void messagesFromInsideSignalsAreHeldBack();
    void reloadRefusals();
    void reloadToCurrentModeSendsNothing();
    void reloadLoaderAndBack_data();
    void reloadLoaderAndBack();
    void reloadOfTokenThatNeverReturns();

private:
    std::unique_ptr<EmulatorProcess> startToken(const QStringList& args, bool provisioned = true);
    // Starts a provisioned firmware-mode token (kept in `tokens`) and scans;
    // `dev` is its device then, null when the list has none for it.
    void addFirmwareToken(SPDevice* dev);
    // Watches the token folder so that drives leaving and coming back during a
    // reload are seen, as in the application.
    std::unique_ptr<DeviceEventSource> startEvents();

    // Device is given the address of this object once, in initTestCase(). A test that checks a PIN
    // first puts its reply into `answers`.
    ScriptedPinRequester requester;
    // Destroying an entry stops its emulator, which the next scan sees as an unplug. An entry is
    // null when the start failed, so tests check it before using it.
    std::vector<std::unique_ptr<EmulatorProcess>> tokens;
};

void TestDeviceList::initTestCase()
{
    QVERIFY(DeviceTest::initProtocol());
    Device::setPinRequester(&requester);
    // The very first call enumerates whatever the message.
    DeviceTest::rescan();
}

void TestDeviceList::init()
{
    requester.reset();
    // Undoes the shorter timeouts that the reload tests set, 20000 and 3000 ms.
    DeviceList::instance()->setReloadTimeout(120000);
    // The rescan in the previous cleanup() still counted removals; without a new counter they
    // would add to the exact totals the tests compare.
    DeviceTest::callbackCounter() = DeviceTest::CallbackCounter();
}

void TestDeviceList::cleanup()
{
    // The tokens must stop before the rescan, otherwise it would find their drives still present.
    // Qt Test runs this after a failed test as well, so its tokens do not reach the next one.
    tokens.clear();
    DeviceTest::rescan();
    QVERIFY(DeviceList::instance()->deviceList().isEmpty());
}

// Returns null when the emulator does not start or cannot be provisioned; the half-made process is
// then destroyed with `emu`. Loader tokens are started with `provisioned` false.
std::unique_ptr<EmulatorProcess> TestDeviceList::startToken(const QStringList& args, bool provisioned)
{
    std::unique_ptr<EmulatorProcess> emu(new EmulatorProcess);
    emu->setArgs(args);
    if (!emu->start())
        return nullptr;
    // The first value is the user PIN, the one tests later script as the answer to checkUserPin().
    if (provisioned && !emu->provision("1234", "87654321"))
        return nullptr;
    return emu;
}

// QVERIFY leaves a function with a plain return, so this one has to be void and hands its result
// out through `dev`. A failure in here ends only the helper and leaves *dev as it was; callers
// pass a null device and check it afterwards.
void TestDeviceList::addFirmwareToken(SPDevice* dev)
{
    tokens.push_back(startToken({"--mode", "firmware"}));
    QVERIFY(tokens.back());
    DeviceTest::rescan();
    *dev = DeviceTest::deviceWithSerial(tokens.back()->serialHex());
}

// The caller must hold the returned object for as long as it expects drive changes to be noticed.
// Tests look up their device right after this call without a rescan, so they depend on start()
// having enumerated the drives.
std::unique_ptr<DeviceEventSource> TestDeviceList::startEvents()
{
    std::unique_ptr<DeviceEventSource> events(new DeviceEventSource);
    events->setUdevEnabled(false);
    // One hour, so the periodic rescan does not fire during a test and changes have to be noticed
    // through the folder watch.
    events->setRescanInterval(3600 * 1000);
    // Short compared with a 300 ms restart, so that drives leaving and drives returning are
    // handled in separate scans.
    events->setCoalesceInterval(20);
    events->start();
    return events;
}

void TestDeviceList::firmwareTokenAnnouncedAtFourthDrive()
{
    DeviceList* list = DeviceList::instance();
    std::unique_ptr<EmulatorProcess> emu = startToken({"--mode", "firmware"});
    QVERIFY(emu);

    // The slot counts are taken inside the handlers because they change later: a stored device
    // pointer read after the scan would show the current count, not the one at the time of the
    // signal.
    QList<int> slotsAtAnnouncement;
    QList<int> slotsAtRemoval;
    auto added = connect(list, &DeviceList::deviceAdded, this,
                         [&](SPDevice d) { slotsAtAnnouncement << d->slotCount(); });
    auto removedConn = connect(list, &DeviceList::deviceRemoved, this,
                               [&](SPDevice d) { slotsAtRemoval << d->slotCount(); });

    DeviceTest::rescan();
    // Each of the four drives brings its own callback, yet the list announces the token once, when
    // all 4 slots are attached. An announcement at the first drive would have recorded 1.
    QCOMPARE(DeviceTest::callbackCounter().arrivals, 4);
    QCOMPARE(slotsAtAnnouncement, QList<int>{4});
    QCOMPARE(list->deviceList().size(), 1);
    SPDevice dev = list->deviceList().first();
    QVERIFY(list->contains(dev));
    QVERIFY(dev->isOk());
    QCOMPARE(dev->mode(), uint32_t(TAVRIX_MODE_FIRMWARE));
    QVERIFY(dev->securityInfo()->initialized);
    QCOMPARE(list->deviceBySlot(dev->slot()), dev);

    // A rescan without changes announces nothing again.
    DeviceTest::rescan();
    QCOMPARE(slotsAtAnnouncement.size(), 1);

    QVERIFY(emu->ctl({"unplug"}));
    DeviceTest::rescan();
    QCOMPARE(DeviceTest::callbackCounter().removals, 4);
    // A single 0 means one removal signal, sent after the last of the four slots was gone and not
    // at the first lost drive.
    QCOMPARE(slotsAtRemoval, QList<int>{0});
    // The test's own SPDevice keeps the object alive after the list has dropped it, so its error
    // state can still be read.
    QVERIFY(!list->contains(dev));
    QVERIFY(!dev->isOk());
    QVERIFY(dev->errorString().endsWith(QStringLiteral("was removed")));
    QVERIFY(list->deviceList().isEmpty());

    // The handlers refer to local variables, while the list and this test object outlive the
    // function, so they are disconnected before those variables go away.
    disconnect(added);
    disconnect(removedConn);
}

void TestDeviceList::loaderTokenAnnouncedAtOnlyDrive()
{
    DeviceList* list = DeviceList::instance();
    QSignalSpy added(list, &DeviceList::deviceAdded);
    QSignalSpy removed(list, &DeviceList::deviceRemoved);
    tokens.push_back(startToken({"--mode", "loader"}, false));
    QVERIFY(tokens.back());
    DeviceTest::rescan();
    QCOMPARE(DeviceTest::callbackCounter().arrivals, 1);
    QCOMPARE(added.count(), 1);
    SPDevice dev = added.at(0).at(0).value<SPDevice>();
    QCOMPARE(dev->mode(), uint32_t(TAVRIX_MODE_LOADER));
    QCOMPARE(dev->slotCount(), 1);

    // Here the token disappears because its process ends, not through an "unplug" command; the
    // list has to report the same device object it announced.
    tokens.clear();
    DeviceTest::rescan();
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).value<SPDevice>(), dev);
}

void TestDeviceList::unreadableTokenIsReportedNotAdded()
{
    DeviceList* list = DeviceList::instance();
    tokens.push_back(startToken({"--mode", "firmware"}));
    QVERIFY(tokens.back());
    // Arms four failures, enough for the device info read of each of the four drives.
    QVERIFY(tokens.back()->ctl({"fail", "0xC0", "4", "2"}));
    QSignalSpy added(list, &DeviceList::deviceAdded);
    QSignalSpy errors(list, &DeviceList::error);
    DeviceTest::rescan();
    QCOMPARE(DeviceTest::callbackCounter().arrivals, 4);
    QCOMPARE(added.count(), 0);
    QVERIFY(list->deviceList().isEmpty());
    // Every arriving drive is tried on its own: 4 arrivals give 4 errors, and a failure at one
    // drive does not keep the next from being read.
    QCOMPARE(errors.count(), 4);
    QCOMPARE(errors.at(0).at(0).toString(),
             QStringLiteral("Tavrix firmware or interanl error: failed to get device info, error: error."));
}

void TestDeviceList::twoTokensStaySeparate()
{
    DeviceList* list = DeviceList::instance();
    QSignalSpy added(list, &DeviceList::deviceAdded);
    QSignalSpy removed(list, &DeviceList::deviceRemoved);
    tokens.push_back(startToken({"--mode", "firmware"}));
    tokens.push_back(startToken({"--mode", "loader"}, false));
    QVERIFY(tokens[0] && tokens[1]);
    DeviceTest::rescan();
    QCOMPARE(added.count(), 2);
    SPDevice firmware = DeviceTest::deviceWithSerial(tokens[0]->serialHex());
    SPDevice loader = DeviceTest::deviceWithSerial(tokens[1]->serialHex());
    QVERIFY(firmware && loader);
    QCOMPARE(firmware->slotCount(), 4);
    QCOMPARE(loader->slotCount(), 1);
    // The slots must be split 4 and 1 with no overlap; a shared slot would mean a drive was
    // assigned to both tokens.
    QVERIFY(!firmware->slotSet().intersects(loader->slotSet()));

    // Unplugging one leaves the other untouched.
    tokens[1].reset();
    // reset() leaves a null entry in the vector, so tokens[0] keeps its index.
    DeviceTest::rescan();
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).value<SPDevice>(), loader);
    QVERIFY(list->contains(firmware));
    QVERIFY(firmware->isOk());
    // Goes beyond the list's bookkeeping: the remaining token must still answer.
    QVERIFY(firmware->refresh());
}

void TestDeviceList::replugBetweenTwoScansIsRemovalAndArrival()
{
    DeviceList* list = DeviceList::instance();
    SPDevice before;
    addFirmwareToken(&before);
    QVERIFY(before);
    // Gives the old object a cached PIN, so that the check for its absence on the new object means
    // something.
    requester.answers = {"1234"};
    QVERIFY(before->checkUserPin());
    // Has to be created while the old sockets exist, and stays in scope through the rescan that
    // compares old drives with new ones.
    InodePins pins(*tokens.back());
    QCOMPARE(pins.count(), 4);

    // Both handlers write to one list because two separate signal spies would not show which
    // signal came first.
    QStringList order;
    auto addedConn = connect(list, &DeviceList::deviceAdded, this, [&](SPDevice d) {
        order << QStringLiteral("added %1").arg(d->slotCount());
    });
    auto removedConn = connect(list, &DeviceList::deviceRemoved, this, [&](SPDevice d) {
        order << QStringLiteral("removed %1").arg(d->slotCount());
    });
    // No scan runs between the two commands, so the list never sees the drives missing. It can
    // notice the replug only because the files at the drive paths are different ones.
    QVERIFY(tokens.back()->ctl({"unplug"}));
    QVERIFY(tokens.back()->ctl({"plug"}));
    DeviceTest::rescan();
    disconnect(addedConn);
    disconnect(removedConn);

    // The old drives leave first; the token comes back as a new object with
    // four drives and without the old object's cached PIN.
    QCOMPARE(order, QStringList({"removed 0", "added 4"}));
    QVERIFY(!list->contains(before));
    SPDevice after = DeviceTest::deviceWithSerial(tokens.back()->serialHex());
    QVERIFY(after && after != before);
    QCOMPARE(after->slotCount(), 4);
    QVERIFY(after->isOk());
    QVERIFY(!after->isUPEntered());
    QCOMPARE(list->deviceList().size(), 1);
}

void TestDeviceList::waitForDeviceReadyIgnoresOtherTokens()
{
    tokens.push_back(startToken({"--mode", "loader"}, false));
    tokens.push_back(startToken({"--mode", "loader"}, false));
    QVERIFY(tokens[0] && tokens[1]);
    DeviceTest::rescan();
    SPDevice first = DeviceTest::deviceWithSerial(tokens[0]->serialHex());
    SPDevice second = DeviceTest::deviceWithSerial(tokens[1]->serialHex());
    QVERIFY(first && second);

    // Both devices are real and listed, so quit(second) is tested with a valid device and not only
    // with the null one.
    WaitForDeviceReady loop(first);
    bool quitByOther = true;
    // The zero timer fires once exec() is running, so the quit() calls reach a loop that is
    // active. `quitByOther` becomes false only in the inner timer, which needs the loop to have
    // survived both calls.
    QTimer::singleShot(0, &loop, [&] {
        loop.quit(second);
        loop.quit(SPDevice());
        // Still running: only the held token ends it.
        QTimer::singleShot(0, &loop, [&] {
            quitByOther = false;
            loop.quit(first);
        });
    });
    QTimer guard;
    // quit() is overloaded, and qOverload<>() picks the form without a device, which lets the
    // timer end the loop after 5 seconds instead of leaving the test hanging.
    connect(&guard, &QTimer::timeout, &loop, qOverload<>(&WaitForDeviceReady::quit));
    guard.start(5000);
    loop.exec();
    QVERIFY(guard.isActive());
    QVERIFY(!quitByOther);
}

void TestDeviceList::messagesFromInsideSignalsAreHeldBack()
{
    // A handler that spins a nested loop (a message box, say) lets device
    // messages through while the transport is still enumerating; those must
    // not start a second enumeration inside the first.
    DeviceList* list = DeviceList::instance();
    tokens.push_back(startToken({"--mode", "loader"}, false));
    QVERIFY(tokens.back());
    // The -1 values show that the handler never ran: `devicesInside` would then fail its
    // comparison with 1.
    int arrivalsBefore = -1;
    int arrivalsAfter = -1;
    int devicesInside = -1;
    bool once = false;
    auto conn = connect(list, &DeviceList::deviceAdded, this, [&](SPDevice) {
        // The second token is also announced through this handler; the flag keeps that call from
        // starting a third token.
        if (once)
            return;
        once = true;
        tokens.push_back(startToken({"--mode", "loader"}, false));
        // Read after the second token has started, so the two readings enclose nothing but the
        // nested rescan.
        arrivalsBefore = DeviceTest::callbackCounter().arrivals;
        DeviceTest::rescan();
        arrivalsAfter = DeviceTest::callbackCounter().arrivals;
        devicesInside = list->deviceList().size();
    });
    DeviceTest::rescan();
    disconnect(conn);
    // Checked out here because a QVERIFY inside the handler would only return from the handler. It
    // also guards the later use of tokens.back().
    QVERIFY(tokens.size() == 2 && tokens.back());
    QCOMPARE(arrivalsAfter, arrivalsBefore);
    // The first token is already listed when its signal is sent; the second, though running, must
    // not be there yet.
    QCOMPARE(devicesInside, 1);
    // The held-back message was answered once the outer call returned.
    QCOMPARE(DeviceTest::callbackCounter().arrivals, 2);
    QCOMPARE(list->deviceList().size(), 2);
    QVERIFY(DeviceTest::deviceWithSerial(tokens.back()->serialHex()));
}

void TestDeviceList::reloadRefusals()
{
    DeviceList* list = DeviceList::instance();
    SPDevice dev;
    addFirmwareToken(&dev);
    QVERIFY(dev);

    QString error;
    // An object the list does not know (the same token, a separate object).
    SPDevice stranger = makeSPDevice(new Device(dev->slot()));
    QVERIFY(!list->reload(stranger, TAVRIX_MODE_LOADER, &error));
    QCOMPARE(error, QStringLiteral("faild to reload device: no such device"));
    // Covers a null device and a null error pointer together; a caller that does not want the text
    // may leave the pointer out.
    QVERIFY(!list->reload(SPDevice(), TAVRIX_MODE_LOADER, nullptr));

    for (unsigned mode : {0u, 3u}) {
        // Emptied before each attempt, otherwise the text left by mode 0 would satisfy the
        // comparison for mode 3.
        error.clear();
        QVERIFY(!list->reload(dev, mode, &error));
        QCOMPARE(error, QStringLiteral("faild to reload device: invalid mode"));
    }

    // A failing switch command: the token stays as it was.
    QVERIFY(tokens.back()->ctl({"fail", "0xC8", "1", "2"}));
    error.clear();
    QVERIFY(!list->reload(dev, TAVRIX_MODE_LOADER, &error));
    QCOMPARE(error, QStringLiteral("faild to reload device: error"));
    // A refused switch must cost nothing: the device stays listed with all 4 slots.
    QVERIFY(list->contains(dev));
    QCOMPARE(dev->slotCount(), 4);

    // Comes last because the error stays on the device. The single armed failure was used up by
    // the previous reload, so the text "broken" can only come from the device itself.
    dev->setError(QStringLiteral("broken"));
    error.clear();
    QVERIFY(!list->reload(dev, TAVRIX_MODE_LOADER, &error));
    QCOMPARE(error, QStringLiteral("faild to reload device: broken"));
}

void TestDeviceList::reloadToCurrentModeSendsNothing()
{
    DeviceList* list = DeviceList::instance();
    SPDevice dev;
    addFirmwareToken(&dev);
    QVERIFY(dev);
    requester.answers = {"1234"};
    QVERIFY(dev->checkUserPin());

    // Armed failures would be used up by any switch command sent.
    QVERIFY(tokens.back()->ctl({"fail", "0xC7", "1", "2"}));
    QVERIFY(tokens.back()->ctl({"fail", "0xC8", "1", "2"}));
    QSignalSpy reloaded(list, &DeviceList::deviceReloaded);
    // The marker text shows that a reload with nothing to do succeeds without writing to the error
    // string, not even to clear it.
    QString error = QStringLiteral("untouched");
    QVERIFY(list->reload(dev, TAVRIX_MODE_FIRMWARE, &error));
    QCOMPARE(error, QStringLiteral("untouched"));
    QCOMPARE(reloaded.count(), 0);
    // A real restart drops the cached PIN, so its presence is a second sign that the token was
    // left alone.
    QVERIFY(dev->isUPEntered());
    // Both direct calls must still run into their armed failures. Had reload() sent either
    // command, that failure would be spent and the matching call here would not return the error.
    QCOMPARE(switch_to_firmware(dev->slot()), int(TAVRIX_E_ERROR));
    QCOMPARE(switch_to_loader(dev->slot()), int(TAVRIX_E_ERROR));
}

void TestDeviceList::reloadLoaderAndBack_data()
{
    // Kept as text because the value goes straight into the emulator's argument list.
    QTest::addColumn<QString>("restartMs");
    QTest::newRow("drives leave and return in separate scans") << QStringLiteral("300");
    // Gone and back before the folder change is handled: one scan sees the
    // old drives vanish and the new ones appear.
    QTest::newRow("immediate restart") << QStringLiteral("0");
}

void TestDeviceList::reloadLoaderAndBack()
{
    QFETCH(QString, restartMs);
    DeviceList* list = DeviceList::instance();
    tokens.push_back(startToken({"--mode", "firmware", "--restart-ms", restartMs}));
    QVERIFY(tokens.back());
    // Must be running before reload(), which depends on it to see the drives go and return. It
    // also provides the first scan, so no rescan is called here.
    std::unique_ptr<DeviceEventSource> events = startEvents();
    SPDevice dev = DeviceTest::deviceWithSerial(tokens.back()->serialHex());
    QVERIFY(dev);
    QCOMPARE(dev->slotCount(), 4);
    // Held by pointer so that the set can be replaced between the two reloads; each restart needs
    // pins on the drives that are current just before it.
    std::unique_ptr<InodePins> pins(new InodePins(*tokens.back()));
    QCOMPARE(pins->count(), 4);
    requester.answers = {"1234"};
    QVERIFY(dev->checkUserPin());
    // Created after the PIN check, so the signal for entering the PIN is not counted and only the
    // change to false remains.
    QSignalSpy upState(dev.data(), &Device::upStateChanged);
    // Far more than a 300 ms restart needs; a token lost on the way fails
    // the test instead of hanging it.
    list->setReloadTimeout(20000);

    QSignalSpy reloaded(list, &DeviceList::deviceReloaded);
    QSignalSpy added(list, &DeviceList::deviceAdded);
    QSignalSpy removed(list, &DeviceList::deviceRemoved);
    QString error;
    // reload() returns once the token is back and deviceReloaded has been sent, so the counts can
    // be compared without further waiting.
    QVERIFY2(list->reload(dev, TAVRIX_MODE_LOADER, &error), qPrintable(error));
    QVERIFY(error.isEmpty());
    QCOMPARE(reloaded.count(), 1);
    QCOMPARE(reloaded.at(0).at(0).value<SPDevice>(), dev);
    // The restart must not look like a removal and an arrival: the same object stays listed while
    // its slots go from 4 to 1.
    QCOMPARE(added.count(), 0);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(dev->mode(), uint32_t(TAVRIX_MODE_LOADER));
    QCOMPARE(dev->slotCount(), 1);
    QVERIFY(dev->isOk());
    QVERIFY(list->contains(dev));
    // The cached PIN went with the restart.
    QVERIFY(!dev->isUPEntered());
    QCOMPARE(upState.count(), 1);
    QCOMPARE(upState.at(0).at(0).toBool(), false);
    QCOMPARE(dev->name(), DeviceTest::dottedSerial(tokens.back()->serialHex()));

    // The old pins have to go first. In a single reset(new ...) the new links would be made before
    // the old object is destroyed, and its destructor would then delete the folder they share.
    pins.reset();
    pins.reset(new InodePins(*tokens.back()));
    QCOMPARE(pins->count(), 1);
    QVERIFY2(list->reload(dev, TAVRIX_MODE_FIRMWARE, &error), qPrintable(error));
    // The spy was not cleared, so this is one signal for each direction.
    QCOMPARE(reloaded.count(), 2);
    QCOMPARE(dev->mode(), uint32_t(TAVRIX_MODE_FIRMWARE));
    QCOMPARE(dev->slotCount(), 4);
    QVERIFY(dev->isOk());
    QVERIFY(dev->securityInfo()->initialized); // refreshed after the restart
    QCOMPARE(added.count(), 0);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(list->deviceList().size(), 1);
}

void TestDeviceList::reloadOfTokenThatNeverReturns()
{
    DeviceList* list = DeviceList::instance();
    // The token takes far longer to restart than the list waits.
    tokens.push_back(startToken({"--mode", "firmware", "--restart-ms", "600000"}));
    QVERIFY(tokens.back());
    std::unique_ptr<DeviceEventSource> events = startEvents();
    SPDevice dev = DeviceTest::deviceWithSerial(tokens.back()->serialHex());
    QVERIFY(dev);
    // Replaces the 120000 ms from init(). The token needs 600000 ms to restart, so the wait of 3
    // seconds is sure to run out.
    list->setReloadTimeout(3000);

    QSignalSpy removed(list, &DeviceList::deviceRemoved);
    QSignalSpy reloaded(list, &DeviceList::deviceReloaded);
    QSignalSpy added(list, &DeviceList::deviceAdded);
    // Another token turning up meanwhile is a new token and does not end the wait.
    QTimer::singleShot(100, this, [this] { tokens.push_back(startToken({"--mode", "loader"}, false)); });
    QString error;
    // reload() processes events while it waits, so the timer fires inside this call after 100 ms
    // and the second token can be started and announced before the 3 seconds are over.
    QVERIFY(!list->reload(dev, TAVRIX_MODE_LOADER, &error));
    QCOMPARE(error, QStringLiteral("faild to reload device: firmware or internal error occured or device was removed"));
    QCOMPARE(reloaded.count(), 0);
    QCOMPARE(tokens.size(), size_t(2));
    QVERIFY(tokens.back());
    // One arrival, and it belongs to the other token: the waiting reload neither delays it nor
    // takes it for the lost device, as the serial comparison confirms.
    QCOMPARE(added.count(), 1);
    QVERIFY(added.at(0).at(0).value<SPDevice>() != dev);
    QCOMPARE(added.at(0).at(0).value<SPDevice>()->serial(), QByteArray::fromHex(tokens.back()->serialHex().toLatin1()));
    // Giving up turns the pending restart into an ordinary removal, so listeners get one
    // deviceRemoved and no deviceReloaded.
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).value<SPDevice>(), dev);
    QVERIFY(!list->contains(dev));
    QVERIFY(!dev->isOk());
}

// Runs the tests under a QCoreApplication, which supplies the event loop for timers and queued
// signals without needing a display.
QTEST_GUILESS_MAIN(TestDeviceList)
#include "tst_devicelist.moc"
