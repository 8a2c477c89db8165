/*
 * Exercises the Device class against an emulated token process, one token at a time, and checks
 * name, slot, storage, error and PIN handling. Tests that need a listed token get it from
 * plugToken, which starts and optionally provisions the emulator, rescans the device list and
 * looks the object up by serial. Failures are injected through the emulator's control command once
 * the token is listed, and PIN prompts are answered from a script held by a shared requester. That
 * requester is registered once and reset before each test, while cleanup unplugs the token and
 * requires an empty list, so nothing carries over to the next test.
 */
#include "DeviceTestSupport.h"
#include "ScriptedPinRequester.h"

#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "device/DeviceList.h"
#include "protocol/tavrix_commands.h"
#include "tests/support/EmulatorProcess.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using TavrixTest::EmulatorProcess;

// Qt Test runs the private slots as tests: initTestCase once at the start, init and cleanup around
// every test function and every data row. A slot ending in _data only fills the table for the test
// of the same name.
class TestDevice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void serialAsName();
    void loaderModeUsesSerialAsNameAndSendsNoFirmwareReads();
    void firmwareModeName_data();
    void firmwareModeName();
    void failingReadMakesDeviceUnusable_data();
    void failingReadMakesDeviceUnusable();
    void removingSlots();
    void workerCommandsFollowTheCurrentSlot();
    void storageStates_data();
    void storageStates();

    void userPinIsCachedAndTimerRestarted();
    void userPinExpiryWipesAndSignals();
    void wrongUserPinShowsAttemptsThenBlocks();
    void wrongUserPinThenRightOne();
    void cancelledPinChecks();
    void adminPinNeverCachedAndCopiedOut();
    void wrongAdminPinBlocks();
    void pinCheckFailures_data();
    void pinCheckFailures();

private:
    // Returns a null pointer when the emulator fails to start or to be provisioned, so callers
    // check the result before using it. The token itself lives in emu, and a second call replaces
    // it.
    SPDevice plugToken(const QStringList& args, bool provisioned = false, const QString& name = QString());

    // Device is given the address of this member, so it has to outlive the tests that check PINs.
    // With no answers scripted, an ask counts as cancelled.
    ScriptedPinRequester requester;
    std::unique_ptr<EmulatorProcess> emu;
};

void TestDevice::initTestCase()
{
    QVERIFY(DeviceTest::initProtocol());
    Device::setPinRequester(&requester);
}

void TestDevice::init()
{
    // The same requester serves all tests, so leftover answers or recorded asks would distort the
    // counts that the next test compares.
    requester.reset();
    // The interval is static and in milliseconds; the expiry test shortens it to 150, and this
    // puts back 60 s for the others.
    Device::setUserPinCacheInterval(60000);
}

void TestDevice::cleanup()
{
    // The emulator has to go before the rescan, otherwise the scan would still find the token and
    // the list would not be empty.
    emu.reset();
    DeviceTest::rescan();
    QVERIFY(DeviceList::instance()->deviceList().isEmpty());
}

SPDevice TestDevice::plugToken(const QStringList& args, bool provisioned, const QString& name)
{
    emu.reset(new EmulatorProcess);
    emu->setArgs(args);
    // QVERIFY cannot be used in a function that returns a value, because it expands to a plain
    // return. Failure is therefore passed on as a null pointer.
    if (!emu->start())
        return SPDevice();
    // These are the user and administrator PINs that the scripted answers elsewhere must match:
    // 1234 and 87654321.
    if (provisioned && !emu->provision("1234", "87654321", QString(), name))
        return SPDevice();
    // The list learns of the new token through this scan, so the lookup by serial must follow it.
    DeviceTest::rescan();
    return DeviceTest::deviceWithSerial(emu->serialHex());
}

void TestDevice::serialAsName()
{
    const uint8_t serial[12] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};
    QCOMPARE(Device::serialAsName(serial), QStringLiteral("01.23.45.67.89.AB.CD.EF.01.23.45.67"));
    // Covers zero padding and upper case: 0x0a must give 0A, and a zero byte must give 00 rather
    // than a single digit.
    const uint8_t low[12] = {0x00, 0x0a, 0x0F, 0xF0, 0xff, 0x10, 0, 0, 0, 0, 0, 0x09};
    QCOMPARE(Device::serialAsName(low), QStringLiteral("00.0A.0F.F0.FF.10.00.00.00.00.00.09"));
}

void TestDevice::loaderModeUsesSerialAsNameAndSendsNoFirmwareReads()
{
    SPDevice dev = plugToken({"--mode", "loader"});
    QVERIFY(dev);
    // Any of these reaching the token would fail and make the object unusable.
    for (const char* opcode : {"0xE9", "0xC9", "0xC2", "0xC1", "0xE4", "0xCB", "0xCC"})
        QVERIFY(emu->ctl({"fail", opcode, "5", "2"}));
    // The failures were armed after the token was listed, so reading it in was not disturbed. From
    // here on, each call that succeeds shows that none of the armed opcodes was sent.
    QCOMPARE(dev->mode(), uint32_t(TAVRIX_MODE_LOADER));
    QVERIFY(dev->refresh());
    QVERIFY(dev->writeConnectionTime());
    QVERIFY(dev->resetStorageFlags(0x30));
    QVERIFY(dev->isOk());
    QVERIFY(!dev->hasError());
    QCOMPARE(dev->name(), DeviceTest::dottedSerial(emu->serialHex()));
    // Checks the form without relying on the dottedSerial helper: eleven upper-case hex pairs each
    // followed by a dot, then a twelfth without one.
    QVERIFY(dev->name().contains(QRegularExpression("^([0-9A-F]{2}\\.){11}[0-9A-F]{2}$")));
}

void TestDevice::firmwareModeName_data()
{
    QTest::addColumn<QString>("label");
    QTest::newRow("no name set: serial form") << QString();
    // The non-ASCII label makes the test cover the text encoding on the way to the token and back.
    QTest::newRow("name set") << QStringLiteral("Офис 7");
}

void TestDevice::firmwareModeName()
{
    QFETCH(QString, label);
    SPDevice dev = plugToken({}, true, label);
    QVERIFY(dev);
    QCOMPARE(dev->mode(), uint32_t(TAVRIX_MODE_FIRMWARE));
    QVERIFY(dev->readName());
    QVERIFY(dev->isOk());
    QCOMPARE(dev->name(), label.isEmpty() ? DeviceTest::dottedSerial(emu->serialHex()) : label);
}

void TestDevice::failingReadMakesDeviceUnusable_data()
{
    // The operation number selects the case in the test's switch, so a new row needs a matching
    // case there.
    QTest::addColumn<QString>("opcode");
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("message");
    QTest::newRow("security") << "0xC2" << 0 << "failed to get security info, error: error";
    QTest::newRow("storage") << "0xC1" << 1 << "failed to get storage info, error: error";
    QTest::newRow("read only") << "0xE4" << 2 << "failed to get read only info, error: error";
    QTest::newRow("disconnection time") << "0xE9" << 3 << "failed to get last time disconnected, error: error";
    QTest::newRow("name") << "0xC9" << 4 << "failed to get device name, error: error";
    QTest::newRow("connection time") << "0xCB" << 5 << "failed to set connection time, error: error";
    QTest::newRow("reset flags") << "0xCC" << 6 << "failed to reset storage flags, error: error";
    QTest::newRow("device info") << "0xC0" << 7 << "failed to get device info, error: error";
}

void TestDevice::failingReadMakesDeviceUnusable()
{
    QFETCH(QString, opcode);
    QFETCH(int, operation);
    QFETCH(QString, message);
    SPDevice dev = plugToken({}, true);
    QVERIFY(dev);
    QVERIFY(dev->isOk());
    // Only one command is made to fail. When refresh fails further down, the cause is therefore
    // the object's own state, and the later readDeviceInfo gets a normal answer.
    QVERIFY(emu->ctl({"fail", opcode, "1", "2"})); // status 2 = "error"
    // Starts as true so that a row whose operation has no case fails the test instead of passing
    // unnoticed.
    bool result = true;
    switch (operation) {
    case 0: result = dev->readSecurityInfo(); break;
    case 1: result = dev->readStorageInfo(); break;
    case 2: result = dev->readReadOnlyInfo(); break;
    case 3: result = dev->readLastDisconnectionTime(); break;
    case 4: result = dev->readName(); break;
    case 5: result = dev->writeConnectionTime(); break;
    case 6: result = dev->resetStorageFlags(0x30); break;
    case 7: result = dev->readDeviceInfo(); break;
    }
    QVERIFY(!result);
    QVERIFY(!dev->isOk());
    QVERIFY(dev->hasError());
    QCOMPARE(dev->errorString(), message);
    // Unusable: the next read stops at once and keeps the message.
    QVERIFY(!dev->refresh());
    QCOMPARE(dev->errorString(), message);
    // Reading the device information again makes it usable.
    QVERIFY(dev->readDeviceInfo());
    QVERIFY(dev->refresh());
}

void TestDevice::removingSlots()
{
    SPDevice listed = plugToken({}, true, QStringLiteral("Two drives"));
    QVERIFY(listed);
    QCOMPARE(listed->slotCount(), 4);
    // The set has no defined order; sorting fixes which drive counts as first and second.
    QList<int> slotList = listed->slotSet().values();
    std::sort(slotList.begin(), slotList.end());

    // A second object over two of the token's drives.
    Device dev(slotList[0]);
    QVERIFY(dev.isOk());
    // The slot added last becomes the current one, while the first stays in the set as a fallback.
    dev.addSlot(slotList[1]);
    QCOMPARE(dev.slot(), slotList[1]);
    QVERIFY(dev.refresh());
    QCOMPARE(dev.name(), QStringLiteral("Two drives"));

    dev.removeSlot(15); // not ours: nothing happens
    QCOMPARE(dev.slotCount(), 2);
    dev.removeSlot(slotList[1]);
    // Removing the current slot moves the object back to the remaining drive, and the read below
    // shows that commands really work there.
    QCOMPARE(dev.slot(), slotList[0]);
    QVERIFY(dev.isOk());
    QVERIFY(dev.readSecurityInfo());

    dev.removeSlot(slotList[0]);
    QCOMPARE(dev.slot(), -1);
    QCOMPARE(dev.slotCount(), 0);
    QVERIFY(!dev.isOk());
    // The name read by refresh is kept after the last slot has gone, which is why the message can
    // still show it.
    QCOMPARE(dev.errorString(), QStringLiteral("Tavrix \"Two drives\" was removed"));
    QVERIFY(!dev.hasStorage());
}

void TestDevice::workerCommandsFollowTheCurrentSlot()
{
    // A background transaction sends its commands on slot() while the GUI
    // thread moves the current slot as drives come and go. Built with
    // -DTAVRIX_TSAN=ON this also shows whether the two threads share the slot
    // safely.
    SPDevice listed = plugToken({}, true);
    QVERIFY(listed);
    QList<int> slotList = listed->slotSet().values();
    std::sort(slotList.begin(), slotList.end());
    Device dev(slotList[0]);
    QVERIFY(dev.isOk());

    // The worker only counts problems, and the main thread checks the totals after the join.
    std::atomic<bool> stop{false};
    std::atomic<int> commands{0};
    std::atomic<int> failures{0};
    std::atomic<int> strangers{0};
    // The lambda holds references to locals, so the thread must be joined before this function
    // returns. For that reason no QVERIFY may stand between here and the join: a failing one
    // returns early, and destroying a joinable std::thread terminates the program.
    std::thread worker([&] {
        while (!stop.load()) {
            const int slot = dev.slot();
            if (slot != slotList[0] && slot != slotList[1])
                ++strangers;
            DeviceInfo info;
            if (get_device_info(slot, &info) != TAVRIX_OK)
                ++failures;
            ++commands;
        }
    });
    // The object always keeps one drive, so every slot the worker sees is a
    // drive of the token.
    QElapsedTimer clock;
    clock.start();
    // Ends after 50 commands, or after 20 s if the worker gets stuck; in that case the count check
    // below fails instead of the test hanging.
    while (commands.load() < 50 && clock.elapsed() < 20000) {
        // Each round moves the current slot to the second drive and back to the first.
        dev.addSlot(slotList[1]);
        dev.removeSlot(slotList[1]);
    }
    stop = true;
    worker.join();
    QVERIFY(commands.load() >= 50);
    QCOMPARE(strangers.load(), 0);
    QCOMPARE(failures.load(), 0);
    QCOMPARE(dev.slot(), slotList[0]);
}

void TestDevice::storageStates_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("usbState");
    QTest::addColumn<int>("sdState");
    QTest::addColumn<bool>("has");
    QTest::addColumn<bool>("mount");
    QTest::addColumn<bool>("unmount");
    // As the rows show, bits 0x01 and 0x02 mean that usb and sd are present, 0x08 and 0x04 that
    // they are mounted, and bit 1 of a state that the drive is initialized.
    QTest::newRow("nothing") << 0x00 << 1 << 1 << false << false << false;
    QTest::newRow("usb present, not initialized") << 0x01 << 0 << 0 << true << false << false;
    QTest::newRow("usb initialized, unmounted") << 0x01 << 1 << 0 << true << true << false;
    QTest::newRow("usb initialized, mounted") << 0x09 << 1 << 0 << true << false << true;
    // 0x0A has the usb mount bit and the sd presence bit. Usb is absent, so its mount bit counts
    // for nothing, and sd is not initialized, so there is nothing to mount or unmount.
    QTest::newRow("usb mount bit without usb") << 0x0A << 1 << 0 << true << false << false;
    QTest::newRow("sd initialized, unmounted") << 0x02 << 0 << 1 << true << true << false;
    QTest::newRow("sd initialized, mounted") << 0x06 << 0 << 1 << true << false << true;
    // Each result is true if either drive qualifies. With 0x0B, usb can be unmounted and sd can be
    // mounted, so both are true.
    QTest::newRow("usb mounted, sd unmounted") << 0x0B << 1 << 1 << true << true << true;
    QTest::newRow("only the own-keys bit") << 0x03 << 2 << 2 << true << false << false;
}

void TestDevice::storageStates()
{
    QFETCH(int, flags);
    QFETCH(int, usbState);
    QFETCH(int, sdState);
    QFETCH(bool, has);
    QFETCH(bool, mount);
    QFETCH(bool, unmount);
    // Zeroes the fields that are not set below, so the results depend on the table's three values
    // alone.
    StorageInfo s = {};
    s.flags = uint8_t(flags);
    s.usbState = uint8_t(usbState);
    s.sdState = uint8_t(sdState);
    QCOMPARE(Device::hasStorage(s), has);
    QCOMPARE(Device::canMount(s), mount);
    QCOMPARE(Device::canUnmount(s), unmount);
}

void TestDevice::userPinIsCachedAndTimerRestarted()
{
    SPDevice dev = plugToken({}, true);
    QVERIFY(dev);
    QSignalSpy upState(dev.data(), &Device::upStateChanged);
    requester.answers = {"1234"};

    QVERIFY(dev->checkUserPin());
    QVERIFY(dev->isUPEntered());
    QCOMPARE(upState.count(), 1);
    QCOMPARE(upState.at(0).at(0).toBool(), true);
    QCOMPARE(requester.asks.size(), 1);
    QCOMPARE(requester.asks.at(0).purpose, int(PinRequester::UserPin));
    // The first ask carries -1, meaning that no attempt count is shown until a wrong PIN has been
    // entered.
    QCOMPARE(requester.asks.at(0).attemptsLeft, -1);
    QCOMPARE(requester.asks.at(0).deviceName, dev->name());

    QTimer* timer = dev->findChild<QTimer*>();
    QVERIFY(timer && timer->isActive());
    // Let some of the 60 s pass, then use the PIN again: no second ask and
    // the full 60 s again.
    QTRY_VERIFY_WITH_TIMEOUT(timer->remainingTime() < 59500, 5000);
    const int before = timer->remainingTime();
    uint8_t* copy = dev->userPinCopy();
    // Read at once: what follows may take a while on a slow machine.
    const int after = timer->remainingTime();
    QVERIFY(copy);
    QVERIFY2(after > before, qPrintable(QString("%1 -> %2").arg(before).arg(after)));
    QCOMPARE(requester.asks.size(), 1);
    // The cached PIN and its copy sit on locked pages left out of core dumps.
    for (const void* secret : {static_cast<const void*>(copy), static_cast<const void*>(dev->userPin())}) {
        // These are the flag names Linux uses for a memory mapping: dd for left out of core dumps,
        // lo for locked in memory.
        const QStringList flags = DeviceTest::memoryFlags(secret);
        QVERIFY2(flags.contains(QStringLiteral("dd")), qPrintable(flags.join(' ')));
        // Locking depends on the limits of the machine running the test, so it is required only
        // where it is permitted.
        if (DeviceTest::lockingAllowed())
            QVERIFY2(flags.contains(QStringLiteral("lo")), qPrintable(flags.join(' ')));
    }

    uint8_t expected[16];
    toPinBuffer("1234", expected, 16);
    QVERIFY(sameBytes(copy, expected, 16));
    QVERIFY(sameBytes(dev->userPin(), expected, 16));
    dev->wipeUserPinCopy();
    // The old pointer is read after the wipe, so the test relies on the bytes being overwritten in
    // place with the buffer still there.
    QVERIFY(!sameBytes(copy, expected, 16));
    QVERIFY(sameBytes(dev->userPin(), expected, 16));
    QCOMPARE(requester.asks.size(), 1);

    // The cached PIN works for a real command.
    QCOMPARE(check_user_pin(dev->slot(), dev->userPin()), 0);

    // The pointer is taken before clearing, because userPin() afterwards would ask for a new PIN
    // instead of returning the old buffer.
    const uint8_t* cached = dev->userPin();
    dev->clearUP();
    QVERIFY(!dev->isUPEntered());
    QVERIFY(!timer->isActive());
    QCOMPARE(upState.last().at(0).toBool(), false);
    QVERIFY(!sameBytes(cached, expected, 16));
}

void TestDevice::userPinExpiryWipesAndSignals()
{
    Device::setUserPinCacheInterval(150);
    SPDevice dev = plugToken({}, true);
    QVERIFY(dev);
    QSignalSpy upState(dev.data(), &Device::upStateChanged);
    // The first answer fills the cache through userPin(), the second serves the check after
    // expiry.
    requester.answers = {"1234", "1234"};
    const uint8_t* cached = dev->userPin();
    QVERIFY(cached);

    // wait() reports only signals emitted while it runs. The count covers the case where the PIN
    // expired before the wait began, for example on a slow machine.
    QVERIFY(upState.wait(5000) || upState.count() == 2);
    QCOMPARE(upState.count(), 2);
    QCOMPARE(upState.at(1).at(0).toBool(), false);
    QVERIFY(!dev->isUPEntered());
    uint8_t expected[16];
    toPinBuffer("1234", expected, 16);
    QVERIFY(!sameBytes(cached, expected, 16));

    // After expiry the PIN is asked for again.
    QVERIFY(dev->checkUserPin());
    QCOMPARE(requester.asks.size(), 2);
}

void TestDevice::wrongUserPinShowsAttemptsThenBlocks()
{
    SPDevice dev = plugToken({"--attempts", "3"}, true);
    QVERIFY(dev);
    QSignalSpy blocked(dev.data(), &Device::pinBlocked);
    QSignalSpy upState(dev.data(), &Device::upStateChanged);
    requester.answers = {"1111", "2222", "3333", "1234"};

    QVERIFY(!dev->checkUserPin());
    QCOMPARE(requester.asks.size(), 3);
    QCOMPARE(requester.asks.at(0).attemptsLeft, -1);
    QCOMPARE(requester.asks.at(1).attemptsLeft, 2);
    QCOMPARE(requester.asks.at(2).attemptsLeft, 1);
    // One check finishes the requester once, however many times it asked.
    QCOMPARE(requester.finishes, 1);
    QCOMPARE(blocked.count(), 1);
    QCOMPARE(upState.count(), 0);
    QCOMPARE(dev->errorString(), QStringLiteral("Failed to check user PIN: pin code is blocked"));
    QVERIFY(dev->isOk()); // a failed check is no failed read
    QCOMPARE(int(dev->securityInfo()->userAttempts), 0);

    // Once blocked, the token refuses at once: the message stays, no new signal.
    QVERIFY(!dev->checkUserPin());
    // This ask used up the fourth answer, which is the correct PIN, so a blocked token refuses
    // even that.
    QCOMPARE(requester.asks.size(), 4);
    QCOMPARE(dev->errorString(), QStringLiteral("Failed to check user PIN: pin code is blocked"));
    QCOMPARE(blocked.count(), 1);
    QVERIFY(!dev->isUPEntered());
}

void TestDevice::wrongUserPinThenRightOne()
{
    SPDevice dev = plugToken({"--attempts", "3"}, true);
    QVERIFY(dev);
    requester.answers = {"9999", "1234"};
    QVERIFY(dev->checkUserPin());
    QCOMPARE(requester.asks.size(), 2);
    QCOMPARE(requester.asks.at(1).attemptsLeft, 2);
    QVERIFY(dev->isUPEntered());
    QVERIFY(!dev->hasError());
    // Reads the counter afresh: the wrong PIN had lowered it to 2, and the right one restored it
    // to 3.
    QVERIFY(dev->readSecurityInfo());
    QCOMPARE(int(dev->securityInfo()->userAttempts), 3);
}

void TestDevice::cancelledPinChecks()
{
    SPDevice dev = plugToken({}, true);
    QVERIFY(dev);
    QSignalSpy upState(dev.data(), &Device::upStateChanged);
    QVERIFY(!dev->checkUserPin());
    QVERIFY(dev->userPin() == nullptr);
    QVERIFY(dev->userPinCopy() == nullptr);
    QVERIFY(!dev->checkAdminPin());
    // The script is empty, so each of the four calls above asked once and was cancelled.
    // Cancelling sets no error and leaves the object usable.
    QCOMPARE(requester.asks.size(), 4);
    QCOMPARE(requester.finishes, 4);
    QVERIFY(!dev->hasError());
    QVERIFY(dev->isOk());
    QCOMPARE(upState.count(), 0);

    // An unusable object asks nothing.
    dev->setError(QStringLiteral("gone wrong"));
    // A correct answer is ready, so an ask would be recorded and the check could succeed. The
    // unchanged count shows that the requester was not reached.
    requester.answers = {"1234"};
    QVERIFY(!dev->checkUserPin());
    QVERIFY(!dev->checkAdminPin());
    QCOMPARE(requester.asks.size(), 4);
    QCOMPARE(dev->errorString(), QStringLiteral("gone wrong"));
}

void TestDevice::adminPinNeverCachedAndCopiedOut()
{
    SPDevice dev = plugToken({}, true);
    QVERIFY(dev);
    requester.answers = {"87654321", "87654321"};
    uint8_t pin[16];
    // Filled with a pattern that differs from the expected PIN, so a match can come only from
    // checkAdminPin writing to the buffer.
    fillBytes(pin, 0xEE, 16);
    QVERIFY(dev->checkAdminPin(pin));
    uint8_t expected[16];
    toPinBuffer("87654321", expected, 16);
    QVERIFY(sameBytes(pin, expected, 16));
    QCOMPARE(requester.asks.at(0).purpose, int(PinRequester::AdminPin));
    QVERIFY(dev->checkAdminPin());
    // The second check asks again although the first one succeeded, since an administrator PIN is
    // not kept.
    QCOMPARE(requester.asks.size(), 2);
    QVERIFY(!dev->isUPEntered());
}

void TestDevice::wrongAdminPinBlocks()
{
    SPDevice dev = plugToken({"--attempts", "2"}, true);
    QVERIFY(dev);
    QSignalSpy blocked(dev.data(), &Device::pinBlocked);
    requester.answers = {"00000000", "11111111"};
    QVERIFY(!dev->checkAdminPin());
    QCOMPARE(requester.asks.size(), 2);
    // With two attempts, the first wrong PIN leaves 1, and the second blocks the PIN without a
    // third ask.
    QCOMPARE(requester.asks.at(1).attemptsLeft, 1);
    QCOMPARE(blocked.count(), 1);
    QCOMPARE(dev->errorString(), QStringLiteral("Failed to check administrator PIN: puk code is blocked"));
    QVERIFY(dev->isOk());

    // A wrong PIN whose attempts cannot be read: the read's message, with a period.
    emu.reset();
    SPDevice other = plugToken({"--attempts", "3"}, true);
    QVERIFY(other);
    // After a wrong PIN the check reads the security info to learn the attempts left. Failing that
    // one read makes it the reported cause, and as a failed read it also leaves the object
    // unusable.
    QVERIFY(emu->ctl({"fail", "0xC2", "1", "2"}));
    requester.reset();
    requester.answers = {"00000000"};
    QVERIFY(!other->checkAdminPin());
    QCOMPARE(other->errorString(),
             QStringLiteral("Failed to check administrator PIN: failed to get security info, error: error."));
    QVERIFY(!other->isOk());
}

void TestDevice::pinCheckFailures_data()
{
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("opcode");
    QTest::addColumn<QString>("message");
    // Separates the two kinds of failure: a refused check leaves the object usable, a failed read
    // of the attempts does not.
    QTest::addColumn<bool>("okAfter");
    // The token refuses the check itself: the PIN message, the object stays usable.
    QTest::newRow("user check fails") << false << "1234" << "0xE6" << "Failed to check user PIN: error" << true;
    QTest::newRow("admin check fails") << true << "87654321" << "0xE6"
                                       << "Failed to check administrator PIN: error" << true;
    // A wrong user PIN whose attempts cannot be read: the read's own message.
    QTest::newRow("user attempts unreadable") << false << "9999" << "0xC2"
                                              << "failed to get security info, error: error" << false;
}

void TestDevice::pinCheckFailures()
{
    QFETCH(bool, admin);
    QFETCH(QString, pin);
    QFETCH(QString, opcode);
    QFETCH(QString, message);
    QFETCH(bool, okAfter);
    SPDevice dev = plugToken({}, true);
    QVERIFY(dev);
    QSignalSpy blocked(dev.data(), &Device::pinBlocked);
    QSignalSpy upState(dev.data(), &Device::upStateChanged);
    QVERIFY(emu->ctl({"fail", opcode, "1", "2"}));
    // The PIN is scripted twice so that a repeated ask would get an answer and show up in the
    // count below.
    requester.answers = {pin.toLatin1(), pin.toLatin1()};
    QVERIFY(!(admin ? dev->checkAdminPin() : dev->checkUserPin()));
    QCOMPARE(requester.asks.size(), 1); // the dialog is not shown again
    QCOMPARE(requester.finishes, 1);
    QCOMPARE(dev->errorString(), message);
    QCOMPARE(dev->isOk(), okAfter);
    QCOMPARE(blocked.count(), 0);
    QCOMPARE(upState.count(), 0);
    QVERIFY(!dev->isUPEntered());
}

QTEST_GUILESS_MAIN(TestDevice)
#include "tst_device.moc"
