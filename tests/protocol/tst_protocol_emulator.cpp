// The protocol core and the virtual-drive transport against the real token
// emulator process: discovery, one exchange of each kind, refusals carried in
// sense data, a dropped connection and an unplug.
#include "EmulatorProcess.h"
#include "ProtocolTestSupport.h"

#include "protocol/protocol_core.h"
#include "protocol/tavrix_constants.h"

#include <QtTest>

#include <cstring>

using ProtocolTest::slotEvents;

class TestProtocolEmulator : public QObject
{
    Q_OBJECT
private slots:
    void commandsOverTheLink();
    void killedTokenLeavesNoDrives();
    void shortAnswersReadAsZeros();
};

void TestProtocolEmulator::commandsOverTheLink()
{
    TavrixTest::EmulatorProcess emu;
    QVERIFY(emu.start());
    QVERIFY(emu.waitForDrives(4));
    QCOMPARE(protocol_init(&ProtocolTest::kRecordingCallbacks), 0);
    QCOMPARE(events_loop(nullptr), 0);
    QCOMPARE(slotEvents(), (QStringList{"arrived 0", "arrived 1", "arrived 2", "arrived 3"}));

    QCOMPARE(transport_open(0), 0);
    QCOMPARE(get_status(0), 0);
    QCOMPARE(get_challenge(0), 0);
    // The nonce is the token's: a second challenge differs from the first.
    const uint8_t pin[16] = {'1', '2', '3', '4'};
    const uint32_t first = pin_digest(1, pin);
    QCOMPARE(get_challenge(0), 0);
    QVERIFY(pin_digest(1, pin) != first);
    QCOMPARE(transport_close(0), 0);

    // A refusal comes back as a check condition with the token's status.
    QVERIFY(emu.ctl({"fail", "0xCD", "1", "4"}));
    QCOMPARE(transport_open(1), 0);
    QCOMPARE(get_challenge(1), TAVRIX_E_WRONG_PIN);
    QCOMPARE(get_challenge(1), 0);
    QCOMPARE(transport_close(1), 0);

    // A dropped connection is a failed transfer.
    QVERIFY(emu.ctl({"fail", "0xC3", "1", "drop"}));
    QCOMPARE(transport_open(2), 0);
    QCOMPARE(get_status(2), TAVRIX_E_SCSI_DRIVER);
    QCOMPARE(transport_close(2), 0);

    slotEvents().clear();
    QVERIFY(emu.ctl({"unplug"}));
    QVERIFY(emu.waitForDrives(0));
    TransportMessage removal = {TRANSPORT_MSG_DEVICECHANGE, TRANSPORT_DEVICE_REMOVE_COMPLETE};
    QCOMPARE(events_loop(&removal), 0);
    QCOMPARE(slotEvents(), (QStringList{"removed 0", "removed 1", "removed 2", "removed 3"}));
    QCOMPARE(transport_open(0), TAVRIX_E_INVALID_DEVICE);
    QCOMPARE(protocol_deinit(), 0);
}

void TestProtocolEmulator::killedTokenLeavesNoDrives()
{
    slotEvents().clear();
    TavrixTest::EmulatorProcess emu;
    QVERIFY(emu.start());
    QVERIFY(emu.waitForDrives(4));
    QCOMPARE(protocol_init(&ProtocolTest::kRecordingCallbacks), 0);
    QCOMPARE(events_loop(nullptr), 0);
    QCOMPARE(slotEvents(), (QStringList{"arrived 0", "arrived 1", "arrived 2", "arrived 3"}));

    // Killed as in a crash: the socket files stay, nobody serves them.
    emu.kill();
    QCOMPARE(emu.drivePaths().size(), 4);
    slotEvents().clear();
    TransportMessage removal = {TRANSPORT_MSG_DEVICECHANGE, TRANSPORT_DEVICE_REMOVE_COMPLETE};
    QCOMPARE(events_loop(&removal), 0);
    QCOMPARE(slotEvents(), (QStringList{"removed 0", "removed 1", "removed 2", "removed 3"}));

    // A later start of the application finds no tokens in the leftovers.
    QCOMPARE(protocol_deinit(), 0);
    slotEvents().clear();
    QCOMPARE(protocol_init(&ProtocolTest::kRecordingCallbacks), 0);
    QCOMPARE(events_loop(nullptr), 0);
    QVERIFY(slotEvents().isEmpty());
    QCOMPARE(emu.drivePaths().size(), 4);

    // The same token started again serves the same paths: they are drives.
    QVERIFY(emu.start());
    QVERIFY(emu.waitForDrives(4));
    TransportMessage arrival = {TRANSPORT_MSG_DEVICECHANGE, TRANSPORT_DEVICE_ARRIVAL};
    QCOMPARE(events_loop(&arrival), 0);
    QCOMPARE(slotEvents(), (QStringList{"arrived 0", "arrived 1", "arrived 2", "arrived 3"}));
    QCOMPARE(transport_open(0), 0);
    QCOMPARE(get_status(0), 0);
    QCOMPARE(transport_close(0), 0);
    QCOMPARE(protocol_deinit(), 0);
}

void TestProtocolEmulator::shortAnswersReadAsZeros()
{
    // The token sends a status poll's two bytes, not the 65536 asked; the
    // data area reads as those and zeros, never as what it held before.
    slotEvents().clear();
    TavrixTest::EmulatorProcess emu;
    QVERIFY(emu.start());
    QVERIFY(emu.waitForDrives(4));
    transport_set_keep_connections(1);
    QCOMPARE(protocol_init(&ProtocolTest::kRecordingCallbacks), 0);
    QCOMPARE(events_loop(nullptr), 0);
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(transport_open(0), 0);
        std::memset(request_data(), 0xA5, TAVRIX_DATA_SIZE);
        QCOMPARE(get_status(0), 0);
        int stale = 0;
        for (int i = 2; i < TAVRIX_DATA_SIZE; ++i)
            stale += reply_data()[i] != 0;
        const int type = reply_data()[0];
        const int status = reply_data()[1];
        QCOMPARE(transport_close(0), 0);
        QCOMPARE(type, int(TAVRIX_REPLY_STATUS));
        QCOMPARE(status, int(TAVRIX_ST_SUCCESS));
        QCOMPARE(stale, 0);
    }
    QCOMPARE(protocol_deinit(), 0);
    transport_set_keep_connections(0);
}

QTEST_GUILESS_MAIN(TestProtocolEmulator)
#include "tst_protocol_emulator.moc"
