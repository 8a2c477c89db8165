// In-process checks of the emulator's pieces that the running program
// cannot show byte for byte: the state file format, the frame decoder and
// the event log's round robin.

#include "LinkFrame.h"
#include "TokenDevice.h"
#include "TokenState.h"
#include "tavrix_bytes.h"
#include "tavrix_constants.h"
#include "tavrix_hash.h"

#include <QCryptographicHash>
#include <QtTest>

#include <cstring>

using namespace TavrixEmu;

namespace {

TokenState populatedState()
{
    TokenState s = TokenState::fresh();
    TokenDevice device(s, TokenDevice::Config());
    uint8_t user[16] = {'1', '2', '3', '4'}, admin[16] = {'9', '8', '7', '6', '5'};
    std::string error;
    device.provision(user, admin, nullptr, "Name", true, nullptr, error);
    s.stores[TAVRIX_STORE_AUTH_GROUPS][3].used = true;
    s.stores[TAVRIX_STORE_AUTH_GROUPS][3].data.assign(384, 0x41);
    s.stores[TAVRIX_STORE_SYNCHRO_KEYS][0].used = true;
    s.stores[TAVRIX_STORE_SYNCHRO_KEYS][0].extra = 2;
    s.stores[TAVRIX_STORE_SYNCHRO_KEYS][0].data.assign(512, 0x42);
    s.appendEvent(TAVRIX_EVENT_CONNECTED, 1700000000);
    s.usb.initialized = true;
    s.usb.publicSectors = 1000;
    return s;
}

QByteArray bytesOf(const std::vector<uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), int(v.size()));
}

// A command that asks the token for `length` bytes (direction 2: data in).
TokenDevice::Response ask(TokenDevice& device, uint8_t* cdb, uint32_t length)
{
    TokenDevice::Request rq;
    rq.cdb = cdb;
    rq.direction = 2;
    rq.length = length;
    return device.execute(rq);
}

} // namespace

class TestEmulatorUnits : public QObject {
    Q_OBJECT
private slots:
    void stateRoundTrip();
    void formatVersion1StillLoads();
    void damagedStateRefused_data();
    void damagedStateRefused();
    void eventLogOverwritesOldest();
    void frameDecoder_data();
    void frameDecoder();
    void replyEncoding();
    void lengthWithoutDataIsRefused_data();
    void lengthWithoutDataIsRefused();
    void replyDoesNotOutliveTheNextCommand();
    void shortAnswerIsPaddedWithZerosOnly();
    void commandsEachModeAndABusyTokenKnow();
};

void TestEmulatorUnits::stateRoundTrip()
{
    TokenState s = populatedState();
    std::vector<uint8_t> bytes = s.serialize();
    TokenState back;
    std::string error;
    QVERIFY2(TokenState::deserialize(bytes.data(), bytes.size(), back, error), error.c_str());
    QCOMPARE(bytesOf(back.serialize()), bytesOf(bytes));
    QVERIFY(back.initialized());
    QCOMPARE(back.stores[TAVRIX_STORE_SYNCHRO_KEYS][0].extra, uint8_t(2));
    QCOMPARE(back.stores[TAVRIX_STORE_AUTH_GROUPS][3].data.size(), size_t(384));
    QVERIFY(std::memcmp(back.serial.data(), s.serial.data(), 12) == 0);
}

void TestEmulatorUnits::formatVersion1StillLoads()
{
    // Version 1 had no key fingerprints; its private disks marked as the
    // token's belong to the key block of the same file.
    TokenState s = populatedState();
    for (StorageState* st : {&s.usb, &s.sd}) {
        st->present = st->initialized = true;
        st->totalSectors = 4096;
        st->publicSectors = 1000;
        st->privateSectors = 2000;
        s.claimPrivateDisk(*st);
        QVERIFY(st->ownKeys);
    }
    const std::vector<uint8_t> current = s.serialize();
    const std::array<uint8_t, 32> fp = s.keyFingerprint();
    const QByteArray fingerprint(reinterpret_cast<const char*>(fp.data()), int(fp.size()));
    // The same file as version 1 wrote it: the two fingerprints taken out,
    // header and checksum to match.
    QByteArray body = bytesOf(current).mid(16, int(current.size()) - 16 - 32);
    for (int n = 0; n < 2; ++n) {
        int at = body.indexOf(fingerprint);
        QVERIFY(at > 0);
        body.remove(at, fingerprint.size());
    }
    QCOMPARE(body.indexOf(fingerprint), -1);
    QByteArray old = bytesOf(current).left(16);
    old[8] = 1;
    put_le32(reinterpret_cast<uint8_t*>(old.data()) + 12, uint32_t(body.size()));
    old += body + QCryptographicHash::hash(body, QCryptographicHash::Sha256);

    TokenState back;
    std::string error;
    QVERIFY2(TokenState::deserialize(reinterpret_cast<const uint8_t*>(old.constData()), size_t(old.size()), back, error),
             error.c_str());
    QVERIFY(back.usb.ownKeys && back.sd.ownKeys);
    QCOMPARE(bytesOf(back.serialize()), bytesOf(current));
}

void TestEmulatorUnits::damagedStateRefused_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("position");  // per mille of the file
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("cut in the header") << 1 << 5;
    QTest::newRow("cut in the body") << 1 << 500;
    QTest::newRow("last byte missing") << 1 << 999;
    QTest::newRow("trailing byte") << 2 << 0;
    QTest::newRow("flipped in the magic") << 3 << 0;
    QTest::newRow("flipped in the body") << 3 << 400;
    QTest::newRow("flipped in the checksum") << 3 << 999;
    QTest::newRow("future format version") << 4 << 0;
}

void TestEmulatorUnits::damagedStateRefused()
{
    QFETCH(int, kind);
    QFETCH(int, position);
    std::vector<uint8_t> bytes = populatedState().serialize();
    size_t at = std::min(bytes.size() - 1, bytes.size() * size_t(position) / 1000);
    switch (kind) {
    case 0: bytes.clear(); break;
    case 1: bytes.resize(at); break;
    case 2: bytes.push_back(0); break;
    case 3: bytes[at] ^= 0x01; break;
    default: bytes[8] = 3; break;  // version word follows the 8-byte magic
    }
    TokenState out;
    std::string error;
    QVERIFY(!TokenState::deserialize(bytes.data(), bytes.size(), out, error));
    QVERIFY(!error.empty());
}

void TestEmulatorUnits::eventLogOverwritesOldest()
{
    TokenState s;
    for (uint32_t i = 1; i <= 600; ++i)
        s.appendEvent(i % 2 ? TAVRIX_EVENT_CONNECTED : TAVRIX_EVENT_DISCONNECTED, 1000 + i);
    uint32_t oldest = 0xFFFFFFFF, newest = 0, used = 0;
    for (const EventRecord& e : s.events) {
        if (!e.used)
            continue;
        ++used;
        oldest = std::min(oldest, e.time);
        newest = std::max(newest, e.time);
    }
    QCOMPARE(used, uint32_t(TAVRIX_SLOTS_EVENT_LOG));
    QCOMPARE(newest, 1600u);
    QCOMPARE(oldest, 1600u - 511u);
    // The slot after the newest holds the oldest.
    QCOMPARE(s.events[s.nextEventSlot].time, oldest);
}

void TestEmulatorUnits::frameDecoder_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("result");  // 0 need more, 1 malformed, 2 complete
    QTest::addColumn<int>("frameSize");
    const QByteArray cdb(16, '\xC0');
    QTest::newRow("empty") << QByteArray() << 0 << 0;
    QTest::newRow("bad version at once") << QByteArray("\x02", 1) << 1 << 0;
    QTest::newRow("half a header") << QByteArray::fromHex("0102000020000000") << 0 << 0;
    QTest::newRow("data in") << QByteArray::fromHex("0102000020000000") + cdb << 2 << 24;
    QTest::newRow("no data, next frame behind") << QByteArray::fromHex("0100000000000000") + cdb + "\x01" << 2 << 24;
    QTest::newRow("data out waiting for data") << QByteArray::fromHex("0101000004000000") + cdb + "ab" << 0 << 0;
    QTest::newRow("data out complete") << QByteArray::fromHex("0101000004000000") + cdb + "abcd" << 2 << 28;
    QTest::newRow("largest transfer") << QByteArray::fromHex("0102000000000100") + cdb << 2 << 24;
    QTest::newRow("transfer too large") << QByteArray::fromHex("0102000001000100") + cdb << 1 << 0;
    QTest::newRow("huge length") << QByteArray::fromHex("01010000ffffffff") + cdb << 1 << 0;
    QTest::newRow("no data with a length") << QByteArray::fromHex("0100000001000000") + cdb << 1 << 0;
    QTest::newRow("data in of nothing") << QByteArray::fromHex("0102000000000000") + cdb << 1 << 0;
    QTest::newRow("direction 3") << QByteArray::fromHex("0103") << 1 << 0;
    QTest::newRow("reserved byte set") << QByteArray::fromHex("01000001") << 1 << 0;
}

void TestEmulatorUnits::frameDecoder()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, result);
    QFETCH(int, frameSize);
    LinkFrame::Request rq;
    size_t size = 99;
    LinkFrame::Parse p = LinkFrame::parseRequest(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                                 size_t(bytes.size()), rq, size);
    QCOMPARE(int(p), result);
    QCOMPARE(int(size), frameSize);
    if (p == LinkFrame::Parse::Complete) {
        QCOMPARE(rq.cdb[0], uint8_t(0xC0));
        QCOMPARE(rq.data != nullptr, rq.direction == LinkFrame::DataOut);
    }
}

void TestEmulatorUnits::replyEncoding()
{
    std::vector<uint8_t> out;
    const uint8_t sense[18] = {0x70, 0, 9};
    LinkFrame::appendReply(out, TAVRIX_SCSI_CHECK_CONDITION, sense, sizeof sense, nullptr, 0);
    QCOMPARE(bytesOf(out).left(8), QByteArray::fromHex("0102120000000000"));
    QCOMPARE(out.size(), size_t(8 + 18));
    out.clear();
    std::vector<uint8_t> data(70000, 7);
    LinkFrame::appendReply(out, TAVRIX_SCSI_GOOD, nullptr, 0, data.data(), data.size());
    QCOMPARE(bytesOf(out).left(8), QByteArray::fromHex("0100000000000100"));  // cut at 65536
    QCOMPARE(out.size(), size_t(8 + 65536));
}

void TestEmulatorUnits::lengthWithoutDataIsRefused_data()
{
    // Commands that read their outgoing data before any PIN check, on a token
    // where they get that far.
    QTest::addColumn<QByteArray>("cdb");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("withKeys");
    QTest::newRow("set_admin_pin") << QByteArray::fromHex("DE") << 16 << true;
    QTest::newRow("set_user_pin") << QByteArray::fromHex("DD") << 16 << true;
    QTest::newRow("load_keys") << QByteArray::fromHex("E0000080") << int(TAVRIX_KEY_BLOCK_SIZE) << false;
}

void TestEmulatorUnits::lengthWithoutDataIsRefused()
{
    // Another front end (not the socket link, whose frames cannot say this)
    // may hand over a transfer without data but with a length; the token
    // refuses it instead of reading the missing data.
    QFETCH(QByteArray, cdb);
    QFETCH(int, length);
    QFETCH(bool, withKeys);
    TokenState s = withKeys ? populatedState() : TokenState::fresh();
    TokenDevice device(s, TokenDevice::Config());
    uint8_t block[16] = {};
    std::memcpy(block, cdb.constData(), size_t(cdb.size()));
    TokenDevice::Request rq;
    rq.cdb = block;
    rq.direction = 0;
    rq.data = nullptr;
    rq.length = uint32_t(length);
    TokenDevice::Response r = device.execute(rq);
    QCOMPARE(r.scsiStatus, uint8_t(TAVRIX_SCSI_CHECK_CONDITION));
    QCOMPARE(r.sense[TAVRIX_SENSE_STATUS_OFFSET], uint8_t(TAVRIX_ST_ILLEGAL_PARAMETERS));
    QVERIFY(!device.takeStateChanged());
}

void TestEmulatorUnits::replyDoesNotOutliveTheNextCommand()
{
    // A password read from the token stays in the token's reply buffer only
    // until the front end has taken it, not until some later reply happens
    // to be long enough to cover it.
    TokenState s = populatedState();
    s.stores[TAVRIX_STORE_AUTH_ENTRIES][0].used = true;
    s.stores[TAVRIX_STORE_AUTH_ENTRIES][0].data.assign(TAVRIX_ADD_SIZE_AUTH_ENTRY, 0);
    std::memset(s.stores[TAVRIX_STORE_AUTH_ENTRIES][0].data.data() + 384, 'P', 128);
    TokenDevice device(s, TokenDevice::Config());

    uint8_t challenge[16] = {TAVRIX_OP_GET_CHALLENGE};
    TokenDevice::Response r = ask(device, challenge, 17);
    QCOMPARE(r.scsiStatus, uint8_t(TAVRIX_SCSI_GOOD));
    uint8_t proof[32] = {'1', '2', '3', '4'};  // the user PIN, then the nonce
    std::memcpy(proof + 16, r.data + 1, 16);
    const uint32_t digest = tavrix_murmur3_32(proof, sizeof proof, 0);

    uint8_t list[16] = {TAVRIX_OP_RECORD_LIST, 0, 0, TAVRIX_STORE_AUTH_PASSWORDS};
    put_le32(list + 4, digest);
    list[12] = 1;                     // one slot, from slot 0
    list[13] = TAVRIX_PIN_KIND_USER;
    r = ask(device, list, TAVRIX_LIST_SIZE_AUTH_PASSWORD);
    QCOMPARE(r.scsiStatus, uint8_t(TAVRIX_SCSI_GOOD));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(r.data), int(r.dataLength)), QByteArray(128, 'P'));
    const uint8_t* buffer = r.data;

    uint8_t ping[16] = {TAVRIX_OP_PING, 0, 'P', 'I', 'N', 'G'};
    r = ask(device, ping, TAVRIX_PING_REPLY_SIZE);
    QCOMPARE(r.scsiStatus, uint8_t(TAVRIX_SCSI_GOOD));
    QCOMPARE(r.data, buffer);  // one reply buffer, reused
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer) + 5, 123).count('P'), 0);
}

void TestEmulatorUnits::shortAnswerIsPaddedWithZerosOnly()
{
    // The device information is built in place and cut to the 8 bytes
    // asked; the rest of it (the serial) must not turn up as the padding of
    // a status poll that asks for the whole area and answers 2 bytes.
    TokenState s = populatedState();
    TokenDevice device(s, TokenDevice::Config());
    uint8_t info[16] = {TAVRIX_OP_GET_DEVICE_INFO};
    TokenDevice::Response r = ask(device, info, 8);
    QCOMPARE(r.scsiStatus, uint8_t(TAVRIX_SCSI_GOOD));
    QCOMPARE(r.answerLength, 8u);

    uint8_t status[16] = {TAVRIX_OP_GET_STATUS};
    r = ask(device, status, TAVRIX_DATA_SIZE);
    QCOMPARE(r.scsiStatus, uint8_t(TAVRIX_SCSI_GOOD));
    QCOMPARE(r.dataLength, uint32_t(TAVRIX_DATA_SIZE));
    QCOMPARE(r.answerLength, 2u);
    const QByteArray padding(reinterpret_cast<const char*>(r.data) + 2, int(r.dataLength) - 2);
    QCOMPARE(padding.count('\0'), padding.size());
}

void TestEmulatorUnits::commandsEachModeAndABusyTokenKnow()
{
    // Every opcode byte, as a transfer without data, on a loader, on a
    // firmware and on a firmware busy with a long command: the loader knows
    // only what identifies the token, the polls, the loader commands and the
    // switches; the firmware everything of the command set but the loader
    // commands; a busy token answers only the polls and information reads.
    const QSet<int> loader = {TAVRIX_OP_GET_DEVICE_INFO, TAVRIX_OP_GET_STATUS, TAVRIX_OP_GET_PROGRESS,
                              TAVRIX_OP_FIRMWARE_ERASE, TAVRIX_OP_FIRMWARE_WRITE, TAVRIX_OP_FIRMWARE_FINISH,
                              TAVRIX_OP_SWITCH_TO_FIRMWARE, TAVRIX_OP_SWITCH_TO_LOADER, TAVRIX_OP_PING};
    const QSet<int> whileBusy = {TAVRIX_OP_GET_STATUS, TAVRIX_OP_GET_PROGRESS, TAVRIX_OP_GET_DEVICE_INFO,
                                 TAVRIX_OP_GET_SECURITY_INFO, TAVRIX_OP_GET_STORAGE_INFO, TAVRIX_OP_PING};
    auto statusOf = [](TokenDevice& device, int opcode) {
        uint8_t block[16] = {uint8_t(opcode)};
        TokenDevice::Request rq;
        rq.cdb = block;
        TokenDevice::Response r = device.execute(rq);
        return r.scsiStatus == TAVRIX_SCSI_GOOD ? int(TAVRIX_ST_SUCCESS) : int(r.sense[TAVRIX_SENSE_STATUS_OFFSET]);
    };
    TokenDevice::Config slow;
    slow.longPolls = 1000;
    slow.busyMs = 600000;
    for (int opcode = 0; opcode < 256; ++opcode) {
        const bool inSet = opcode >= TAVRIX_OP_GET_DEVICE_INFO && opcode <= TAVRIX_OP_GET_LAST_DISCONNECTION_TIME;
        const bool loaderOnly = opcode >= TAVRIX_OP_FIRMWARE_ERASE && opcode <= TAVRIX_OP_FIRMWARE_FINISH;
        const QByteArray name = QByteArray::number(opcode, 16);

        TokenState inLoader = populatedState();
        inLoader.mode = TAVRIX_MODE_LOADER;
        TokenDevice loaderDevice(inLoader, TokenDevice::Config());
        QVERIFY2((statusOf(loaderDevice, opcode) != TAVRIX_ST_UNKNOWN_COMMAND) == loader.contains(opcode), name);

        TokenState inFirmware = populatedState();
        TokenDevice firmwareDevice(inFirmware, TokenDevice::Config());
        QVERIFY2((statusOf(firmwareDevice, opcode) != TAVRIX_ST_UNKNOWN_COMMAND) == (inSet && !loaderOnly), name);

        TokenState busyState = populatedState();
        TokenDevice busyDevice(busyState, slow);
        uint8_t reset[16] = {TAVRIX_OP_RESET_SECURITY_INFO};
        put_le32(reset + 4, TAVRIX_GUARD_RESET_SECURITY_INFO);
        TokenDevice::Request rq;
        rq.cdb = reset;
        QCOMPARE(busyDevice.execute(rq).scsiStatus, uint8_t(TAVRIX_SCSI_GOOD));
        QVERIFY(busyDevice.busy());
        const int status = statusOf(busyDevice, opcode);
        if (inSet && !loaderOnly)
            QVERIFY2((status == TAVRIX_ST_DEVICE_BUSY) == !whileBusy.contains(opcode), name);
    }
}

QTEST_GUILESS_MAIN(TestEmulatorUnits)
#include "tst_emulator_units.moc"
