// The core over an in-memory double of TransportOps: byte-exact command
// blocks, status extraction, typed replies, polling and the PIN digest.
#include "protocol/protocol_core.h"
#include "protocol/protocol_testing.h"
#include "protocol/tavrix_hash.h"

#include <QtTest>

#include <cstring>
#include <deque>
#include <vector>

namespace {

// One prepared answer. transfer() takes them from the front of the queue, one for each call,
// whether it sends or receives.
struct Scripted {
    int result = 0;                 // transport result of the transfer
    std::vector<uint8_t> sense;     // written to the sense area
    std::vector<uint8_t> data;      // written to the data area (receive)
};

// What one call looked like when it was made. The bytes are copied because the core and the next
// answer reuse the same shared areas.
struct Transfer {
    bool receive;
    int slot;
    unsigned length;
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> data;      // outgoing bytes of a send
    bool senseWasClear;
};

// The in-memory transport: a script of answers and a log of what was asked.
struct Fake {
    // The three areas the core reaches through pointers from the operation table. It writes
    // commands and outgoing data straight into them, and finds sense and reply bytes there after a
    // transfer.
    uint8_t cdb[16];
    uint8_t sense[128];
    uint8_t data[65536];
    std::deque<Scripted> script;
    std::vector<Transfer> log;
    int enumerations = 0;
    std::vector<const TransportMessage*> messages;
    int shutdowns = 0;
    int missing = -1;   // index of an operation the init leaves out
    int initResult = 0;
} g_fake;

// Waits requested by the polling functions, in milliseconds. Nothing really sleeps, so a hundred
// polls take no noticeable time.
std::vector<int> g_sleeps;

void recordSleep(int ms)
{
    g_sleeps.push_back(ms);
}

// The shared body of fakeSend() and fakeReceive(): logs the call first, then plays the next
// scripted answer into the shared areas.
int transfer(bool receive, int slot, unsigned length)
{
    Transfer t;
    t.receive = receive;
    t.slot = slot;
    t.length = length;
    t.cdb.assign(g_fake.cdb, g_fake.cdb + 16);
    if (!receive)
        t.data.assign(g_fake.data, g_fake.data + std::min(length, 65536u));
    // Has to be checked before the script writes its own sense bytes below.
    t.senseWasClear = std::all_of(g_fake.sense, g_fake.sense + 128, [](uint8_t b) { return b == 0; });
    g_fake.log.push_back(t);
    // A transfer the test didn't prepare fails as a driver error, after being logged, so one poll
    // too many shows up in both the result and the log.
    if (g_fake.script.empty())
        return TAVRIX_E_SCSI_DRIVER;
    Scripted next = g_fake.script.front();
    g_fake.script.pop_front();
    // Only the scripted bytes are overwritten; the rest of each area keeps its earlier content.
    std::copy(next.sense.begin(), next.sense.end(), g_fake.sense);
    std::copy(next.data.begin(), next.data.end(), g_fake.data);
    return next.result;
}

int fakeShutdown() { ++g_fake.shutdowns; return 0; }
int fakeEnumerate() { ++g_fake.enumerations; return 0; }
int fakeMessage(const TransportMessage* m) { g_fake.messages.push_back(m); return 0; }
int fakeSend(int slot, unsigned length) { return transfer(false, slot, length); }
int fakeReceive(int slot, unsigned length) { return transfer(true, slot, length); }
uint8_t* fakeSense() { return g_fake.sense; }
uint8_t* fakeCdb() { return g_fake.cdb; }
uint8_t* fakeData() { return g_fake.data; }
int fakeOpen(int) { return 0; }
int fakeClose(int) { return 0; }

// Stands in for the transport's init function. With initResult set it fails before touching the
// table.
int fakeInit(TransportOps* ops, const DeviceCallbacks*)
{
    if (g_fake.initResult)
        return g_fake.initResult;
    // The order has to follow the members of TransportOps. fakeData appears twice because replies
    // and requests share one buffer, and the last two entries are null because the core accepts a
    // table without them.
    TransportOps filled = {fakeShutdown, fakeEnumerate, fakeMessage, fakeSend, fakeReceive, fakeSense,
                           fakeCdb, fakeData, fakeData, fakeOpen, fakeClose, nullptr, nullptr};
    // The index counts entries in the order above, so 3 blanks fakeSend. The names in
    // initRejectsMissingPieces_data() use the same order.
    if (g_fake.missing >= 0)
        reinterpret_cast<void**>(&filled)[g_fake.missing] = nullptr;
    *ops = filled;
    return 0;
}

int noCallback(int) { return 0; }
const DeviceCallbacks kCallbacks = {noCallback, noCallback};

Scripted reply(std::vector<uint8_t> data, int result = 0)
{
    Scripted s;
    s.result = result;
    s.data = std::move(data);
    return s;
}

// The shortest typed reply: a type byte, then the token's status.
Scripted statusReply(uint8_t status)
{
    return reply({TAVRIX_REPLY_STATUS, status});
}

// Type, status, then the value in little-endian order: 0x01020304 is stored as 04 03 02 01.
Scripted progressReply(uint8_t status, uint32_t value)
{
    return reply({TAVRIX_REPLY_PROGRESS, status, uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                  uint8_t(value >> 24)});
}

// A failed transfer with 18 sense bytes: the key sits in byte 2 and the token's own status in byte
// 13. statusExtraction() replaces the result to try other transport outcomes.
Scripted checkCondition(uint8_t senseKeyByte, uint8_t status)
{
    Scripted s;
    s.result = 8;
    s.sense.assign(18, 0);
    s.sense[0] = 0x70;
    s.sense[2] = senseKeyByte;
    s.sense[13] = status;
    return s;
}

// The expected 16-byte command block of a command without parameters: the opcode, then zeros.
std::vector<uint8_t> block(uint8_t opcode)
{
    std::vector<uint8_t> b(16, 0);
    b[0] = opcode;
    return b;
}

// Sixteen different bytes, so a shifted or reordered nonce would change the digest.
const uint8_t kNonce[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                            0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

// A type byte followed by the 16-byte nonce. The type is a parameter so that a reply of the wrong
// type can be sent.
Scripted challengeReply(uint8_t type)
{
    std::vector<uint8_t> d(17);
    d[0] = type;
    std::memcpy(d.data() + 1, kNonce, 16);
    return reply(d);
}

struct ProgressLog {
    std::vector<int> values;
};

// Gets back the target pointer that was passed to wait_ready_with_progress(), here a ProgressLog,
// and appends the value.
void recordProgress(void* target, int value)
{
    static_cast<ProgressLog*>(target)->values.push_back(value);
}

} // namespace

// Lets std::vector<int> be used as a column type in the progress table.
Q_DECLARE_METATYPE(std::vector<int>)

class TestProtocolCore : public QObject
{
    Q_OBJECT
private slots:
    // Must stay the first slot: Qt Test runs slots in the order they are declared, and the
    // operation table is global, so any earlier test would have filled it.
    void uninitialized();
    void initRejectsMissingPieces_data();
    void initRejectsMissingPieces();
    // Not a test itself: Qt Test calls a slot of this name before each test function and again for
    // each data row.
    void init();
    void eventsLoopFirstCallRule();
    void deinitShutsDown();
    void commandBlockAndLengths();
    void statusExtraction_data();
    void statusExtraction();
    void statusTable();
    void wrongReplyTypeLeavesBuffers();
    void waitReady_data();
    void waitReady();
    void waitReadyWithProgress_data();
    void waitReadyWithProgress();
    void challengeAndDigest();
    void pinDigestKnownAnswers_data();
    void pinDigestKnownAnswers();
    void errorTexts();
};

void TestProtocolCore::uninitialized()
{
    // Before any protocol_init fills the table.
    QCOMPARE(protocol_deinit(), TAVRIX_E_WRONG_ARGUMENTS);
    QCOMPARE(events_loop(nullptr), TAVRIX_E_WRONG_ARGUMENTS);
    QCOMPARE(transport_open(0), TAVRIX_E_SCSI_DRIVER);
}

// Blanks each of the 11 required operations in turn. The last row instead lets the transport's
// init fail, and that code must come back unchanged.
void TestProtocolCore::initRejectsMissingPieces_data()
{
    QTest::addColumn<int>("missing");
    QTest::addColumn<int>("initResult");
    QTest::addColumn<int>("expected");
    const char* names[] = {"shutdown", "enumerate", "on_system_message", "send", "receive", "sense_area",
                           "command_block", "reply_area", "request_area", "open", "close"};
    for (int i = 0; i < 11; ++i)
        QTest::newRow(names[i]) << i << int(TAVRIX_OK) << int(TAVRIX_E_WRONG_ARGUMENTS);
    QTest::newRow("transport init fails") << -1 << int(TAVRIX_E_ERROR) << int(TAVRIX_E_ERROR);
}

void TestProtocolCore::initRejectsMissingPieces()
{
    QFETCH(int, missing);
    QFETCH(int, initResult);
    QFETCH(int, expected);
    g_fake.missing = missing;
    g_fake.initResult = initResult;
    QCOMPARE(protocol_init_with_transport(&kCallbacks, fakeInit), expected);
    // init() doesn't reset these two fields, so they are put back here; otherwise initialization
    // would fail in the tests that follow.
    g_fake.missing = -1;
    g_fake.initResult = 0;
    QCOMPARE(protocol_init_with_transport(nullptr, fakeInit), TAVRIX_E_WRONG_ARGUMENTS);
    QCOMPARE(protocol_init(nullptr), TAVRIX_E_WRONG_ARGUMENTS);
}

void TestProtocolCore::init()
{
    // Runs before every test: a fresh table and an empty log, except for the
    // tests that look at the library before or during initialization.
    const QByteArray test = QTest::currentTestFunction();
    if (test == "uninitialized" || test == "initRejectsMissingPieces")
        return;
    // The script, log and counters start empty, but the command, sense and data areas keep what
    // the last test left. Tests that depend on their content fill them first.
    g_fake.script.clear();
    g_fake.log.clear();
    g_fake.messages.clear();
    g_fake.enumerations = 0;
    g_fake.shutdowns = 0;
    g_sleeps.clear();
    protocol_set_sleep_function(recordSleep);
    QCOMPARE(protocol_init_with_transport(&kCallbacks, fakeInit), 0);
}

// The first call after initialization enumerates the devices and drops its message, whatever it
// is; later calls hand theirs to the transport. Three calls here therefore give one enumeration
// and two messages.
void TestProtocolCore::eventsLoopFirstCallRule()
{
    TransportMessage unrelated = {TRANSPORT_MSG_DEVICECHANGE, 0x0007};
    TransportMessage arrival = {TRANSPORT_MSG_DEVICECHANGE, TRANSPORT_DEVICE_ARRIVAL};
    QCOMPARE(events_loop(&unrelated), 0);
    QCOMPARE(g_fake.enumerations, 1);
    QVERIFY(g_fake.messages.empty());
    QCOMPARE(events_loop(&arrival), 0);
    QCOMPARE(events_loop(&unrelated), 0);
    QCOMPARE(g_fake.enumerations, 1);
    QCOMPARE(g_fake.messages.size(), size_t(2));
    // Compares addresses: the caller's message is passed on itself, not as a copy.
    QCOMPARE(g_fake.messages[0], &arrival);
    QCOMPARE(g_fake.messages[1], &unrelated);
    // protocol_init starts over with the first-call rule.
    QCOMPARE(protocol_init_with_transport(&kCallbacks, fakeInit), 0);
    // Even an arrival is swallowed when it comes first, since the enumeration finds that device
    // anyway.
    QCOMPARE(events_loop(&arrival), 0);
    QCOMPARE(g_fake.enumerations, 2);
}

void TestProtocolCore::deinitShutsDown()
{
    QCOMPARE(protocol_deinit(), 0);
    QCOMPARE(g_fake.shutdowns, 1);
}

void TestProtocolCore::commandBlockAndLengths()
{
    // Filled with junk first, so the zeros checked below must come from new_command().
    std::memset(g_fake.cdb, 0xAA, 16);
    uint8_t* cdb = new_command();
    QCOMPARE(cdb, g_fake.cdb);
    QVERIFY(std::all_of(cdb, cdb + 16, [](uint8_t b) { return b == 0; }));
    QCOMPARE(request_data(), g_fake.data);
    QCOMPARE(reply_data(), static_cast<const uint8_t*>(g_fake.data));

    // get_status: opcode C3 alone, a 65536-byte reply asked for.
    std::memset(g_fake.cdb, 0x55, 16);
    // The block was filled with 0x55 just before, so a get_status() that doesn't clear it would
    // fail the comparison with block().
    g_fake.script.push_back(statusReply(TAVRIX_ST_SUCCESS));
    QCOMPARE(get_status(3), 0);
    QCOMPARE(g_fake.log.size(), size_t(1));
    QVERIFY(g_fake.log[0].receive);
    QCOMPARE(g_fake.log[0].slot, 3);
    QCOMPARE(g_fake.log[0].length, 65536u);
    QCOMPARE(g_fake.log[0].cdb, block(TAVRIX_OP_GET_STATUS));

    // A send carries the caller's block and data length; the sense area is
    // cleared before every transfer.
    std::memset(g_fake.sense, 0xEE, 128);
    cdb = new_command();
    cdb[0] = 0xCA;
    // Parameters are little-endian: 0x11223344 at offset 4 must reach the transport as 44 33 22
    // 11.
    put_le32(cdb + 4, 0x11223344u);
    std::memset(request_data(), 0x5A, 256);
    g_fake.script.push_back(reply({}));
    QCOMPARE(send_command(2, 256), 0);
    const Transfer& sent = g_fake.log.back();
    QVERIFY(!sent.receive);
    QCOMPARE(sent.length, 256u);
    QVERIFY(sent.senseWasClear);
    const std::vector<uint8_t> expectedCdb = {0xCA, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0, 0, 0, 0};
    QCOMPARE(sent.cdb, expectedCdb);
    QCOMPARE(sent.data, std::vector<uint8_t>(256, 0x5A));

    // Slot -1 and a zero-length reply never reach the transport.
    const size_t before = g_fake.log.size();
    QCOMPARE(send_command(-1, 0), TAVRIX_E_INVALID_DEVICE);
    QCOMPARE(receive_reply(-1, 10), TAVRIX_E_INVALID_DEVICE);
    QCOMPARE(receive_reply(0, 0), TAVRIX_E_WRONG_ARGUMENTS);
    // An unchanged log size proves that the arguments were refused before any transfer, and not by
    // the transport.
    QCOMPARE(g_fake.log.size(), before);
}

// The sense bytes matter in one case only: the transport reports a device error and the sense key
// is 9. Then the token's status decides the result; otherwise the transport's result is returned
// as it is.
void TestProtocolCore::statusExtraction_data()
{
    QTest::addColumn<int>("transportResult");
    QTest::addColumn<int>("senseKeyByte");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("expected");
    QTest::newRow("vendor key, wrong pin") << int(TAVRIX_E_SCSI_DEVICE) << 0x09 << int(TAVRIX_ST_WRONG_PIN) << int(TAVRIX_E_WRONG_PIN);
    // Only the low four bits of the byte are the sense key: 0xF9 & 0x0F = 9.
    QTest::newRow("vendor key in low nibble only") << int(TAVRIX_E_SCSI_DEVICE) << 0xF9 << int(TAVRIX_ST_PIN_BLOCKED) << int(TAVRIX_E_PIN_BLOCKED);
    // A success status turns the device error into success.
    QTest::newRow("vendor key, success status") << int(TAVRIX_E_SCSI_DEVICE) << 0x09 << int(TAVRIX_ST_SUCCESS) << int(TAVRIX_OK);
    // 200 is outside the status table, which ends at 28, so the general error is returned.
    QTest::newRow("vendor key, status beyond table") << int(TAVRIX_E_SCSI_DEVICE) << 0x09 << 200 << int(TAVRIX_E_ERROR);
    QTest::newRow("other sense key") << int(TAVRIX_E_SCSI_DEVICE) << 0x05 << int(TAVRIX_ST_WRONG_PIN) << int(TAVRIX_E_SCSI_DEVICE);
    QTest::newRow("driver error unchanged") << int(TAVRIX_E_SCSI_DRIVER) << 0x09 << int(TAVRIX_ST_WRONG_PIN) << int(TAVRIX_E_SCSI_DRIVER);
    QTest::newRow("success unchanged") << int(TAVRIX_OK) << 0x09 << int(TAVRIX_ST_WRONG_PIN) << int(TAVRIX_OK);
}

void TestProtocolCore::statusExtraction()
{
    QFETCH(int, transportResult);
    QFETCH(int, senseKeyByte);
    QFETCH(int, status);
    QFETCH(int, expected);
    Scripted s = checkCondition(uint8_t(senseKeyByte), uint8_t(status));
    s.result = transportResult;
    g_fake.script.push_back(s);
    // Queued twice, because sending and receiving must both treat the same answer alike.
    g_fake.script.push_back(s);
    new_command()[0] = 0xCA;
    QCOMPARE(send_command(0, 0), expected);
    QCOMPARE(receive_reply(0, 32), expected);
}

void TestProtocolCore::statusTable()
{
    // The index is the token's status and the value the library's error code: status 0 (idle)
    // gives 40, status 1 (success) gives 0 and status 4 (wrong PIN) gives 13.
    const int expected[29] = {40, 0,  1,  26, 13, 14, 23, 24, 27, 28, 25, 38, 39, 15, 16,
                              17, 18, 19, 20, 21, 22, 29, 30, 31, 32, 33, 34, 35, 36};
    for (unsigned s = 0; s < 29; ++s)
        QCOMPARE(status_to_error(s), expected[s]);
    // The texts are compared byte for byte, spelling included.
    QCOMPARE(QByteArray(error_text(status_to_error(TAVRIX_ST_ILLEGAL_SEQUENCE))), QByteArray("illegal logic suqence"));
    QCOMPARE(QByteArray(error_text(status_to_error(TAVRIX_ST_WRITE_PROTECTED))), QByteArray("write pritected"));
    // 29 is the first status past the table and 255 the largest a byte can hold.
    QCOMPARE(status_to_error(29), TAVRIX_E_ERROR);
    QCOMPARE(status_to_error(255), TAVRIX_E_ERROR);

    g_fake.script.push_back(statusReply(TAVRIX_ST_DEVICE_BUSY));
    QCOMPARE(get_status(0), TAVRIX_E_DEVICE_BUSY);
}

// A reply of the wrong type must not be taken for a value: the marker 0xDEADBEEF has to survive
// it.
void TestProtocolCore::wrongReplyTypeLeavesBuffers()
{
    uint32_t progress = 0xDEADBEEFu;
    g_fake.script.push_back(statusReply(TAVRIX_ST_SUCCESS)); // type 4 where 5 is due
    QCOMPARE(get_progress(0, &progress), TAVRIX_E_WRONG_OPCODE);
    QCOMPARE(progress, 0xDEADBEEFu);
    g_fake.script.push_back(progressReply(TAVRIX_ST_SUCCESS, 7)); // type 5 where 4 is due
    QCOMPARE(get_status(0), TAVRIX_E_WRONG_OPCODE);
    QCOMPARE(get_progress(0, nullptr), TAVRIX_E_WRONG_ARGUMENTS);
    // The value is stored although the call returns an error code, because "processing" is the
    // normal answer while progress is being read.
    g_fake.script.push_back(progressReply(TAVRIX_ST_PROCESSING, 0x01020304u));
    QCOMPARE(get_progress(0, &progress), TAVRIX_E_PROCESSING);
    QCOMPARE(progress, 0x01020304u);
    QCOMPARE(g_fake.log.back().cdb, block(TAVRIX_OP_GET_PROGRESS));
    QCOMPARE(g_fake.log.back().length, 65536u);
}

// Each byte is the status of one poll: 0x0b is processing, 0x0c ready, 0x01 success and 0x00 idle.
// Only processing keeps the wait going.
void TestProtocolCore::waitReady_data()
{
    QTest::addColumn<QByteArray>("statuses"); // 0xFF: transfer fails with TAVRIX_E_SCSI_DRIVER
    QTest::addColumn<int>("tries");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("polls");
    QTest::newRow("processing then success") << QByteArray("\x0b\x0b\x0b\x01") << 100 << int(TAVRIX_OK) << 4;
    QTest::newRow("processing then ready") << QByteArray("\x0b\x0c") << 100 << int(TAVRIX_OK) << 2;
    // The length is given because the array would otherwise end at the zero byte and lose the idle
    // status.
    QTest::newRow("idle ends the wait") << QByteArray("\x0b\x00", 2) << 100 << int(TAVRIX_E_IDLE) << 2;
    QTest::newRow("token error ends the wait") << QByteArray("\x04") << 100 << int(TAVRIX_E_WRONG_PIN) << 1;
    QTest::newRow("transfer error ends the wait") << QByteArray("\x0b\xff") << 100 << int(TAVRIX_E_SCSI_DRIVER) << 2;
    QTest::newRow("tries exhausted") << QByteArray(100, '\x0b') << 100 << int(TAVRIX_E_TIMEOUT) << 100;
    // With no tries left from the start, nothing is sent, and the prepared success stays unread.
    QTest::newRow("no tries") << QByteArray("\x01") << 0 << int(TAVRIX_E_TIMEOUT) << 0;
}

void TestProtocolCore::waitReady()
{
    QFETCH(QByteArray, statuses);
    QFETCH(int, tries);
    QFETCH(int, expected);
    QFETCH(int, polls);
    // The cast is needed where char is signed: there '\xff' is -1 and would never equal 0xFF.
    for (char c : statuses)
        g_fake.script.push_back(uint8_t(c) == 0xFF ? reply({}, TAVRIX_E_SCSI_DRIVER) : statusReply(uint8_t(c)));
    QCOMPARE(wait_ready(1, tries, 100), expected);
    QCOMPARE(int(g_fake.log.size()), polls);
    // One sleep after every "processing" answer.
    const int processing = int(std::count(statuses.begin(), statuses.begin() + polls, '\x0b'));
    QCOMPARE(g_sleeps, std::vector<int>(size_t(processing), 100));
    for (const Transfer& t : g_fake.log)
        QCOMPARE(t.cdb, block(TAVRIX_OP_GET_STATUS));
}

void TestProtocolCore::waitReadyWithProgress_data()
{
    QTest::addColumn<std::vector<int>>("script"); // pairs of status, value
    QTest::addColumn<int>("tries");
    QTest::addColumn<int>("expected");
    QTest::addColumn<std::vector<int>>("reported");
    // Polls return 0, 5, 5, 9 and 100. The starting 0 and the second 5 bring no change and aren't
    // reported, while the 100 that comes with success is.
    QTest::newRow("repeated value reported once")
        << std::vector<int>{11, 0, 11, 5, 11, 5, 11, 9, 1, 100} << 300 << int(TAVRIX_OK) << std::vector<int>{5, 9, 100};
    QTest::newRow("idle during polling") << std::vector<int>{11, 20, 0, 20} << 300 << int(TAVRIX_E_IDLE) << std::vector<int>{20};
    QTest::newRow("tries exhausted") << std::vector<int>{11, 1, 11, 2, 11, 2} << 3 << int(TAVRIX_E_TIMEOUT) << std::vector<int>{1, 2};
    QTest::newRow("ready with no progress") << std::vector<int>{12, 0} << 3 << int(TAVRIX_OK) << std::vector<int>{};
}

void TestProtocolCore::waitReadyWithProgress()
{
    QFETCH(std::vector<int>, script);
    QFETCH(int, tries);
    QFETCH(int, expected);
    QFETCH(std::vector<int>, reported);
    // Takes the list two at a time, status then value, so {11, 5} becomes one processing reply
    // with value 5.
    for (size_t i = 0; i + 1 < script.size(); i += 2)
        g_fake.script.push_back(progressReply(uint8_t(script[i]), uint32_t(script[i + 1])));
    ProgressLog log;
    QCOMPARE(wait_ready_with_progress(0, tries, 1000, &log, recordProgress), expected);
    QCOMPARE(log.values, reported);
    for (int ms : g_sleeps)
        QCOMPARE(ms, 1000);
}

void TestProtocolCore::challengeAndDigest()
{
    const uint8_t pin[16] = {'1', '2', '3', '4'};
    // A challenge reply of the wrong type leaves the nonce zeroed.
    g_fake.script.push_back(challengeReply(TAVRIX_REPLY_CHALLENGE));
    QCOMPARE(get_challenge(0), 0);
    g_fake.script.push_back(challengeReply(8));
    QCOMPARE(get_challenge(0), TAVRIX_E_WRONG_OPCODE);
    // The digest of this PIN with a nonce of 16 zero bytes.
    QCOMPARE(pin_digest(1, pin), 0x30772f5eu);
    QCOMPARE(g_fake.log.back().cdb, block(TAVRIX_OP_GET_CHALLENGE));
    QCOMPARE(g_fake.log.back().length, 65536u);

    g_fake.script.push_back(challengeReply(TAVRIX_REPLY_CHALLENGE));
    QCOMPARE(get_challenge(0), 0);
    // For kind 1, the user, the 16-byte PIN buffer comes first and the nonce second, hashed as 32
    // bytes with seed 0.
    uint8_t userOrder[32];
    std::memcpy(userOrder, pin, 16);
    std::memcpy(userOrder + 16, kNonce, 16);
    QCOMPARE(pin_digest(1, pin), tavrix_murmur3_32(userOrder, 32, 0));

    // A failed transfer is returned as it is.
    g_fake.script.push_back(reply({}, TAVRIX_E_SCSI_DRIVER));
    QCOMPARE(get_challenge(0), TAVRIX_E_SCSI_DRIVER);
}

void TestProtocolCore::pinDigestKnownAnswers_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<int>("kind");
    QTest::addColumn<uint>("expected");
    // Independently computed MurmurHash3_x86_32 (seed 0) of PIN||nonce (user)
    // and nonce||PIN (administrator), nonce 10 11 .. 1f.
    QTest::newRow("user, 4 characters") << QByteArray("1234") << 1 << 0x42e0bccau;
    QTest::newRow("admin, 4 characters") << QByteArray("1234") << 0 << 0x0a42a95fu;
    // A 20-character PIN is cut to its first 16, so this is the digest of "abcdefghijklmnop".
    QTest::newRow("user, 20 characters") << QByteArray("abcdefghijklmnopqrst") << 1 << 0xbafb11f2u;
    QTest::newRow("admin, 20 characters") << QByteArray("abcdefghijklmnopqrst") << 0 << 0xaaf705a0u;
}

void TestProtocolCore::pinDigestKnownAnswers()
{
    QFETCH(QByteArray, typed);
    QFETCH(int, kind);
    QFETCH(uint, expected);
    g_fake.script.push_back(challengeReply(TAVRIX_REPLY_CHALLENGE));
    QCOMPARE(get_challenge(0), 0);
    // The PIN buffer: the typed bytes cut at 16, zero-filled.
    uint8_t pin[16] = {};
    // Copies at most 16 bytes; a shorter PIN keeps the zeros behind it, and those are hashed too.
    std::memcpy(pin, typed.constData(), size_t(std::min(typed.size(), 16)));
    QCOMPARE(pin_digest(kind, pin), uint32_t(expected));
    // The two kinds differ only in the order of PIN and nonce, so equal digests would mean that
    // the order is ignored.
    QVERIFY(pin_digest(0, pin) != pin_digest(1, pin));
}

// The codes run from 0 to 47, and each must have a text of its own that isn't empty.
void TestProtocolCore::errorTexts()
{
    QCOMPARE(QByteArray(error_text(0)), QByteArray("success"));
    QCOMPARE(QByteArray(error_text(9)), QByteArray("scsi driver already locked"));
    QCOMPARE(QByteArray(error_text(40)), QByteArray("idel"));
    QCOMPARE(QByteArray(error_text(42)), QByteArray("warning, item is't empty"));
    QCOMPARE(QByteArray(error_text(47)), QByteArray("address overflow"));
    QSet<QByteArray> distinct;
    for (int code = 0; code < 48; ++code) {
        QVERIFY(std::strlen(error_text(code)) > 0);
        distinct.insert(error_text(code));
    }
    QCOMPARE(distinct.size(), 48);
    // Codes just outside the range and far beyond it give an empty string and not a null pointer,
    // so callers can print the result without a check.
    for (int code : {-1, 48, 1000, INT_MIN}) {
        QVERIFY(error_text(code) != nullptr);
        QCOMPARE(error_text(code)[0], '\0');
    }
}

QTEST_APPLESS_MAIN(TestProtocolCore)
#include "tst_protocol_core.moc"
