// The token's USB face on byte strings: command and status wrappers, the
// SCSI commands a host's storage driver sends by itself, and the vendor
// commands with their refusals carried in the sense data the host fetches.

#include "BulkOnlyResponder.h"
#include "TokenDevice.h"
#include "TokenState.h"
#include "tavrix_bytes.h"
#include "tavrix_constants.h"

#include <QtTest>

#include <cstring>
#include <vector>

using namespace TavrixEmu;

namespace {

using Bytes = std::vector<uint8_t>;

// Lays out the wrapper by hand so the parser is tested against raw offsets: signature at 0, tag at
// 4, length at 8, then one byte each for direction, unit and block length, and the command block
// from 15. The block must not exceed 16 bytes, because the copy does not check the room left.
Bytes cbw(uint32_t tag, uint32_t length, bool dataIn, uint8_t lun, const Bytes& cdb)
{
    Bytes b(BulkOnlyResponder::CbwSize, 0);
    put_le32(b.data(), BulkOnlyResponder::CbwSignature);
    put_le32(b.data() + 4, tag);
    put_le32(b.data() + 8, length);
    // The direction is the top bit of the flags byte: 0x80 means the device sends, 0 means the
    // host sends.
    b[12] = dataIn ? 0x80 : 0x00;
    b[13] = lun;
    // The real length of the block goes here, so a six-byte command announces 6 and the zeros
    // after it are only filler.
    b[14] = uint8_t(cdb.size());
    std::memcpy(b.data() + 15, cdb.data(), cdb.size());
    return b;
}

// Vendor commands carry their 32-bit argument little-endian in bytes 4 to 7, unlike the big-endian
// fields of standard SCSI commands. An argument of 4096 becomes 00 10 00 00. Its meaning depends
// on the opcode: a data length for a firmware write, a guard value for an erase.
Bytes vendorCdb(uint8_t opcode, uint32_t word4 = 0)
{
    Bytes cdb(16, 0);
    cdb[0] = opcode;
    put_le32(cdb.data() + 4, word4);
    return cdb;
}

struct Csw {
    uint32_t signature, tag, residue;
    uint8_t status;
};

// Decodes the status wrapper into a copy, so the values stay usable after the responder has gone
// on to another command.
Csw cswOf(const BulkOnlyResponder::Reply& r)
{
    return {get_le32(r.csw), get_le32(r.csw + 4), get_le32(r.csw + 8), r.csw[12]};
}

// One token behind the responder, with a host that speaks in wrappers.
struct UsbToken {
    // The order of these members matters: the device is built on the state and the responder on
    // the device, and members are initialised in the order of declaration. Tests change the state
    // directly and expect the device to act on the change.
    TokenState state = TokenState::fresh();
    TokenDevice device{state, TokenDevice::Config()};
    BulkOnlyResponder responder{device};
    // Raised before each command, so the first tag is 0x1001, and after send() this holds the tag
    // the status wrapper must repeat.
    uint32_t nextTag = 0x1000;

    // Runs one full exchange: wrap, parse, execute. The reference leads to a reply kept in the
    // responder, not to a copy, so check or copy what is needed before sending the next command.
    const BulkOnlyResponder::Reply& send(const Bytes& cdb, uint32_t length, bool dataIn, uint8_t lun = 0,
                                          const Bytes& out = Bytes())
    {
        BulkOnlyResponder::Command c;
        const Bytes wrapper = cbw(++nextTag, length, dataIn, lun, cdb);
        // QVERIFY cannot be used here: on failure it does a plain return, which does not compile
        // in a function returning a reference. A bad wrapper is an error of the test itself, so
        // the run ends.
        if (!BulkOnlyResponder::parseCbw(wrapper.data(), wrapper.size(), c))
            qFatal("the test built a bad command wrapper");
        return responder.execute(c, out.data(), out.size());
    }

    // What the host's driver fetches after a failed command.
    Bytes requestSense(uint8_t lun = 0)
    {
        // The 18 stands twice: in the command block as the room the host offers, and as the length
        // of the data phase. The result is returned by value and outlives later commands. Fetching
        // also uses the sense up, so keep the result if two of its bytes are needed.
        const BulkOnlyResponder::Reply& r = send({0x03, 0, 0, 0, 18, 0}, 18, true, lun);
        return r.data;
    }
};

} // namespace

class TestUsbResponder : public QObject {
    Q_OBJECT
private slots:
    void commandWrapper_data();
    void commandWrapper();
    void inquiryShowsADiskPerUnit();
    void standardCommands_data();
    void standardCommands();
    void vendorReplyAndPadding();
    void refusalStatusTravelsInTheSense();
    void senseBelongsToItsUnitAndIsTakenOnce();
    void dataOutReachesTheTokenAndIsSaved();
    void unsavedChangeIsAnsweredError();
    void loaderModeShowsOneUnit();
};

void TestUsbResponder::commandWrapper_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    auto raw = [](const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())); };
    // Tag and length are made of differing bytes, so a swapped byte order or a wrong offset shows
    // in the parsed fields. Each bad row below changes this wrapper in one respect, which leaves
    // one possible reason for its refusal.
    const Bytes good = cbw(0xA1B2C3D4, 0x12345, true, 3, vendorCdb(TAVRIX_OP_GET_DEVICE_INFO));
    QTest::newRow("valid") << raw(good) << true;
    Bytes sig = good;
    // Only the last of the four signature bytes is altered, so a parser that compares fewer than
    // four would be caught.
    sig[3] = 0x44;
    QTest::newRow("wrong signature") << raw(sig) << false;
    QTest::newRow("one byte short") << raw(Bytes(good.begin(), good.end() - 1)) << false;
    Bytes longer = good;
    longer.push_back(0);
    QTest::newRow("one byte long") << raw(longer) << false;
    Bytes noCdb = good;
    // With the next row this marks the limits of the block length: 1 to 16 are possible, 0 and 17
    // are just outside.
    noCdb[14] = 0;
    QTest::newRow("empty command block") << raw(noCdb) << false;
    Bytes tooLong = good;
    tooLong[14] = 17;
    QTest::newRow("command block of 17") << raw(tooLong) << false;
}

void TestUsbResponder::commandWrapper()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    BulkOnlyResponder::Command c;
    QCOMPARE(BulkOnlyResponder::parseCbw(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()), c),
             valid);
    // After a refusal the contents of the command are not defined by this test, so they are not
    // looked at.
    if (!valid)
        return;
    QCOMPARE(c.tag, 0xA1B2C3D4u);
    QCOMPARE(c.length, 0x12345u);
    QVERIFY(c.dataIn);
    QCOMPARE(int(c.lun), 3);
    QCOMPARE(int(c.cdbLength), 16);
    QCOMPARE(int(c.cdb[0]), int(TAVRIX_OP_GET_DEVICE_INFO));
}

void TestUsbResponder::inquiryShowsADiskPerUnit()
{
    UsbToken t;
    const BulkOnlyResponder::Reply& r = t.send({0x12, 0, 0, 0, 36, 0}, 36, true, 2);
    Csw csw = cswOf(r);
    QCOMPARE(csw.signature, uint32_t(BulkOnlyResponder::CswSignature));
    // The tag is how a host matches a status to its command, so it must come back unchanged.
    QCOMPARE(csw.tag, t.nextTag);
    QCOMPARE(csw.residue, 0u);
    QCOMPARE(int(csw.status), int(BulkOnlyResponder::Passed));
    QCOMPARE(r.data.size(), size_t(36));
    QCOMPARE(int(r.data[0]), 0x00);   // a disk: the host's scan only keeps disks of the token
    QCOMPARE(int(r.data[1]), 0x80);   // removable
    QVERIFY(r.data[2] > 2);           // above SCSI-2, or the host writes the unit number into byte 1
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(r.data.data() + 8), 8), QByteArray("Tavrix  "));

    // A host asking for 96 bytes gets the 36 there are, padded, and the residue says so.
    const BulkOnlyResponder::Reply& longer = t.send({0x12, 0, 0, 0, 96, 0}, 96, true);
    QCOMPARE(longer.data.size(), size_t(96));
    // The residue counts announced bytes that were not real data: 96 - 36 = 60. Padding counts as
    // missing even though it was sent.
    QCOMPARE(cswOf(longer).residue, 60u);
    QVERIFY(std::all_of(longer.data.begin() + 36, longer.data.end(), [](uint8_t b) { return b == 0; }));
    // The padding filled the announced length, so there is no short transfer to end with a halt.
    QVERIFY(!longer.haltIn);

    // A host asking for far more than any answer is not given gigabytes of
    // padding: the answer, then a halted pipe.
    const BulkOnlyResponder::Reply& huge = t.send({0x12, 0, 0, 0, 36, 0}, 0xFFF90012u, true);
    QVERIFY(huge.haltIn);
    QCOMPARE(huge.data.size(), size_t(36));
    // The sum is done in unsigned 32 bits and gives 0xFFF8FFEE. The length is above the signed
    // range, so a signed type anywhere on the way would spoil it.
    QCOMPARE(cswOf(huge).residue, 0xFFF90012u - 36);

    // Unit 4 does not exist: no device there, whatever the host probes.
    QCOMPARE(int(t.send({0x12, 0, 0, 0, 36, 0}, 36, true, 4).data[0]), 0x7F);
}

void TestUsbResponder::standardCommands_data()
{
    // Each row names the command, the announced length, the expected status and the expected
    // sense. A sense key of -1 marks a command that must pass and leave no sense behind.
    QTest::addColumn<QByteArray>("cdb");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("senseKey");
    QTest::addColumn<int>("asc");
    QTest::addColumn<int>("dataBytes");
    auto cdb = [](std::initializer_list<int> b) {
        QByteArray a;
        for (int v : b)
            a.append(char(v));
        return a;
    };
    // No medium: the host's disk driver leaves the units alone.
    QTest::newRow("test unit ready") << cdb({0x00, 0, 0, 0, 0, 0}) << 0 << 1 << 0x2 << 0x3A << 0;
    // Key 0x2 with code 0x3A is "not ready, medium not present". The command fails, yet its eight
    // bytes of data phase are still due.
    QTest::newRow("read capacity 10") << cdb({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}) << 8 << 1 << 0x2 << 0x3A << 8;
    QTest::newRow("mode sense 6") << cdb({0x1A, 0, 0x3F, 0, 192, 0}) << 192 << 0 << -1 << -1 << 192;
    // The ten-byte form holds its length big-endian in bytes 7 and 8, here 0 and 8, where the
    // six-byte form has a single byte at offset 4.
    QTest::newRow("mode sense 10") << cdb({0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 8, 0}) << 8 << 0 << -1 << -1 << 8;
    QTest::newRow("prevent removal") << cdb({0x1E, 0, 0, 0, 1, 0}) << 0 << 0 << -1 << -1 << 0;
    // Key 0x5 with code 0x20 is "illegal request, invalid command": reading blocks is not offered
    // at all, rather than failing for lack of a medium.
    QTest::newRow("read 10 unknown") << cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}) << 512 << 1 << 0x5 << 0x20 << 512;
    // The 1 in the second byte asks for a vital product data page instead of the plain inquiry.
    // Code 0x24, "invalid field", refuses that option while the opcode itself stays known.
    QTest::newRow("vital product data") << cdb({0x12, 1, 0x80, 0, 255, 0}) << 255 << 1 << 0x5 << 0x24 << 255;
}

void TestUsbResponder::standardCommands()
{
    QFETCH(QByteArray, cdb);
    QFETCH(int, length);
    QFETCH(int, status);
    QFETCH(int, senseKey);
    QFETCH(int, asc);
    QFETCH(int, dataBytes);
    UsbToken t;
    const Bytes block(cdb.begin(), cdb.end());
    const BulkOnlyResponder::Reply& r = t.send(block, uint32_t(length), true);
    QCOMPARE(int(cswOf(r).status), status);
    // A data-in phase always carries what the host announced, even when the
    // command failed: a shorter one would make the host read the status as data.
    QCOMPARE(int(r.data.size()), dataBytes);
    const Bytes sense = t.requestSense();
    QCOMPARE(sense.size(), size_t(18));
    if (senseKey < 0) {
        // A passed command must leave the key at 0, "no sense".
        QCOMPARE(int(sense[2]), 0);
        return;
    }
    // 0x70 marks a current error in the fixed sense format, which puts the key in the low half of
    // byte 2 and the additional code in byte 12.
    QCOMPARE(int(sense[0]), 0x70);
    QCOMPARE(int(sense[2] & 0x0F), senseKey);
    QCOMPARE(int(sense[12]), asc);
}

void TestUsbResponder::vendorReplyAndPadding()
{
    UsbToken t;
    const BulkOnlyResponder::Reply& r = t.send(vendorCdb(TAVRIX_OP_GET_DEVICE_INFO), 512, true, 1);
    QCOMPARE(int(cswOf(r).status), int(BulkOnlyResponder::Passed));
    QCOMPARE(r.data.size(), size_t(512));
    QCOMPARE(int(r.data[0]), int(TAVRIX_REPLY_DEVICE_INFO));
    QCOMPARE(get_le32(r.data.data() + 8), uint32_t(TAVRIX_MODE_FIRMWARE));
    QVERIFY(std::memcmp(r.data.data() + 20, t.state.serial.data(), TAVRIX_SERIAL_SIZE) == 0);
    // Once sent, the answer does not linger in the responder.
    t.responder.wipeReply();
    // The reference still points at the responder's own reply, which is why the wipe is visible
    // through it.
    QVERIFY(r.data.empty());
}

void TestUsbResponder::refusalStatusTravelsInTheSense()
{
    struct Case {
        const char* name;
        Bytes cdb;
        uint32_t length;
        bool dataIn;
        int status;
    };
    // One refusal for each shape of transfer: data to the host, no data, and data to the token.
    // The failure has to be reported properly in all three.
    const Case cases[] = {
        {"name not set (data in)", vendorCdb(TAVRIX_OP_GET_DEVICE_NAME), TAVRIX_DEVICE_NAME_SIZE, true,
         TAVRIX_ST_NAME_NOT_SET},
        {"unknown vendor opcode", vendorCdb(0xF7), 0, false, TAVRIX_ST_UNKNOWN_COMMAND},
        {"keys not set (data out)", vendorCdb(TAVRIX_OP_SET_DEVICE_NAME), TAVRIX_DEVICE_NAME_SIZE, false,
         TAVRIX_ST_KEYS_NOT_SET},
    };
    for (const Case& c : cases) {
        // A new token for each case keeps the sense and state of one refusal out of the next.
        UsbToken t;
        const Bytes out = c.dataIn ? Bytes() : Bytes(c.length, 'n');
        const BulkOnlyResponder::Reply& r = t.send(c.cdb, c.length, c.dataIn, 0, out);
        QVERIFY2(cswOf(r).status == BulkOnlyResponder::Failed, c.name);
        // A refused data-in command still fills its announced length, with zeros only. The other
        // two cases return no bytes.
        QVERIFY2(r.data.size() == (c.dataIn ? c.length : 0u), c.name);
        QVERIFY2(std::all_of(r.data.begin(), r.data.end(), [](uint8_t b) { return b == 0; }), c.name);
        const Bytes sense = t.requestSense();
        QVERIFY2((sense[TAVRIX_SENSE_KEY_OFFSET] & 0x0F) == TAVRIX_SENSE_KEY_VENDOR, c.name);
        QVERIFY2(sense[TAVRIX_SENSE_STATUS_OFFSET] == c.status, c.name);
    }
}

void TestUsbResponder::senseBelongsToItsUnitAndIsTakenOnce()
{
    UsbToken t;
    QCOMPARE(int(cswOf(t.send(vendorCdb(0xF7), 0, false, 2)).status), int(BulkOnlyResponder::Failed));
    // Asking unit 0 must neither show the refusal of unit 2 nor use it up, as the next check
    // proves.
    QCOMPARE(int(t.requestSense(0)[TAVRIX_SENSE_STATUS_OFFSET]), 0);
    QCOMPARE(int(t.requestSense(2)[TAVRIX_SENSE_STATUS_OFFSET]), int(TAVRIX_ST_UNKNOWN_COMMAND));
    QCOMPARE(int(t.requestSense(2)[2]), 0);  // handed out once

    // A command that succeeds in between leaves no stale refusal behind.
    t.send(vendorCdb(0xF7), 0, false, 1);
    t.send(vendorCdb(TAVRIX_OP_GET_DEVICE_INFO), 32, true, 1);
    QCOMPARE(int(t.requestSense(1)[2]), 0);
}

void TestUsbResponder::dataOutReachesTheTokenAndIsSaved()
{
    UsbToken t;
    // The firmware commands below are tried in loader mode, set straight in the state the device
    // works on.
    t.state.mode = TAVRIX_MODE_LOADER;
    int saves = 0;
    t.responder.setSave([&saves] {
        ++saves;
        return true;
    });
    const Bytes image(4096, 0x5A);
    // Out of sequence: the token saw the data and judged it.
    QCOMPARE(int(cswOf(t.send(vendorCdb(TAVRIX_OP_FIRMWARE_WRITE, 4096), 4096, false, 0, image)).status),
             int(BulkOnlyResponder::Failed));
    // The write came before any erase, so the complaint is about the order and not about the data.
    QCOMPARE(int(t.requestSense()[TAVRIX_SENSE_STATUS_OFFSET]), int(TAVRIX_ST_ILLEGAL_SEQUENCE));

    const BulkOnlyResponder::Reply& erase = t.send(vendorCdb(TAVRIX_OP_FIRMWARE_ERASE, TAVRIX_GUARD_FIRMWARE_ERASE), 0, false);
    QCOMPARE(int(cswOf(erase).status), int(BulkOnlyResponder::Passed));
    // Exactly one save: the refused write changed nothing worth saving, the erase did.
    QCOMPARE(saves, 1);
    QVERIFY(!t.state.firmwareValid);
    // Copied, since the next command may rewrite the reply. Asking for the status between erase
    // and write must not break the sequence, or the write below would be refused.
    Bytes status = t.send(vendorCdb(TAVRIX_OP_GET_STATUS), 16, true).data;
    QCOMPARE(int(status[0]), int(TAVRIX_REPLY_STATUS));

    const BulkOnlyResponder::Reply& write = t.send(vendorCdb(TAVRIX_OP_FIRMWARE_WRITE, 4096), 4096, false, 0, image);
    QCOMPARE(int(cswOf(write).status), int(BulkOnlyResponder::Passed));
    QCOMPARE(cswOf(write).residue, 0u);
    QVERIFY(write.data.empty());
    // The command block and the data phase disagree on the length: refused.
    QCOMPARE(int(cswOf(t.send(vendorCdb(TAVRIX_OP_FIRMWARE_WRITE, 100), 4096, false, 0, image)).status),
             int(BulkOnlyResponder::Failed));
    // The block says 100 bytes and the data phase brings 4096. An erase has gone before, so this
    // refusal concerns the parameters, not the sequence.
    QCOMPARE(int(t.requestSense()[TAVRIX_SENSE_STATUS_OFFSET]), int(TAVRIX_ST_ILLEGAL_PARAMETERS));
}

void TestUsbResponder::unsavedChangeIsAnsweredError()
{
    UsbToken t;
    t.state.mode = TAVRIX_MODE_LOADER;
    t.responder.setSave([] { return false; });
    // This same erase passes when saving works, so the failed save alone turns the answer into an
    // error.
    const BulkOnlyResponder::Reply& r = t.send(vendorCdb(TAVRIX_OP_FIRMWARE_ERASE, TAVRIX_GUARD_FIRMWARE_ERASE), 0, false);
    QCOMPARE(int(cswOf(r).status), int(BulkOnlyResponder::Failed));
    QCOMPARE(int(t.requestSense()[TAVRIX_SENSE_STATUS_OFFSET]), int(TAVRIX_ST_ERROR));
}

void TestUsbResponder::loaderModeShowsOneUnit()
{
    QCOMPARE(BulkOnlyResponder::lunsForMode(TAVRIX_MODE_LOADER), 1);
    QCOMPARE(BulkOnlyResponder::lunsForMode(TAVRIX_MODE_FIRMWARE), 4);
    UsbToken t;
    // The number of units is set on the responder separately from the mode in the state, so
    // whoever changes the mode has to set both.
    t.responder.setLunCount(BulkOnlyResponder::lunsForMode(TAVRIX_MODE_LOADER));
    QCOMPARE(int(t.send({0x12, 0, 0, 0, 36, 0}, 36, true, 1).data[0]), 0x7F);
    // Commands to a unit that is gone are refused with "not supported", vendor ones too.
    QCOMPARE(int(cswOf(t.send(vendorCdb(TAVRIX_OP_GET_DEVICE_INFO), 32, true, 1)).status), int(BulkOnlyResponder::Failed));
    const Bytes sense = t.requestSense(1);
    // Key 0x5 with code 0x25 is "logical unit not supported". A missing unit can still be asked
    // for its sense, so the host learns why it was refused.
    QCOMPARE(int(sense[2]), 0x5);
    QCOMPARE(int(sense[12]), 0x25);
    QCOMPARE(int(cswOf(t.send(vendorCdb(TAVRIX_OP_GET_DEVICE_INFO), 32, true, 0)).status), int(BulkOnlyResponder::Passed));
}

// Everything here works on plain byte buffers without an event loop, so no application object is
// created.
QTEST_APPLESS_MAIN(TestUsbResponder)
#include "tst_usb_responder.moc"
