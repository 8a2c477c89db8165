// The emulator's command set, against the running program on its sockets.

#include "TokenSession.h"
#include "tavrix_constants.h"

#include <QJsonArray>
#include <QFile>
#include <QJsonObject>
#include <QtTest>

#include <functional>

namespace {

// Arguments have to be in place before the program starts, so they are set first. With provisioned
// false the token is left as it starts, without keys or PINs; otherwise provision sets both PINs,
// an optional alarm PIN and the name "Test token", which firmwareCommandTable reads back. An empty
// alarm string is the default. The result is false if either the start or the provisioning fails.
bool startToken(EmulatorProcess& emu, const QStringList& args = {}, bool provisioned = true,
                const QString& alarm = QString())
{
    emu.setArgs(args);
    if (!emu.start())
        return false;
    // The short circuit matters: for an unprovisioned token provision is not called at all and the
    // result is simply true.
    return !provisioned || emu.provision(kUser, kAdmin, alarm, QStringLiteral("Test token"));
}

} // namespace

// Qt Test runs the private slots one by one, and each builds its own EmulatorProcess, so no PIN
// counter, record or key block carries over from one test to the next. Within a slot the steps do
// build on each other and cannot be reordered freely. QVERIFY and QCOMPARE leave the enclosing
// function with a bare return on failure, which is why the helper lambdas hand back a status or
// data for the slot body to compare.
class TestEmulatorCommands : public QObject {
    Q_OBJECT
private slots:
    void firmwareCommandTable();
    void uninitializedToken();
    void initializationSequence();
    void pinAttemptsBlockAndUnblock();
    void alarmPinErasesKeysAndRecords();
    void readOnlyMode();
    void storages();
    void records();
    void faultInjectionAndBusy();
    void malformedFramesCloseOnlyTheirConnection();
    void pinsThatLookLikeOptions();
    void statusOfANameThatIsNotUtf8();
};

// Runs a table of commands over one session and then checks the reply contents and the PIN
// counters that the table leaves behind. The cases share the token's state, so a new case that
// spends or restores an attempt changes what the checks after the loop should expect.
void TestEmulatorCommands::firmwareCommandTable()
{
    EmulatorProcess emu;
    QVERIFY2(startToken(emu), emu.standardError().constData());
    TokenSession s;
    QVERIFY(s.open(emu));

    // One command and its expected outcome. Status 1 is success, another positive value is the
    // refusal expected, and -1 means that no reply may come because the token closes the
    // connection.
    struct Case {
        const char* name;
        // Held as a function so that the command is sent when the loop reaches the case, not while
        // the table is being built.
        std::function<Reply()> run;
        int status;
        int replyType;  // expected type byte of a typed reply, or -1
    };
    // Order counts here. The two wrong user PIN cases take the user count from 3 to 1, and the
    // correct digest sent first in the stale nonce case brings it back to 3. The administrator
    // count stays at 2 after its one wrong PIN. One more wrong user PIN before that digest would
    // reach 0 and block the PIN for the cases that follow.
    const QVector<Case> cases = {
        {"device info", [&] { return s.recv(cdb(TAVRIX_OP_GET_DEVICE_INFO), 32); }, 1, TAVRIX_REPLY_DEVICE_INFO},
        {"storage info", [&] { return s.recv(cdb(TAVRIX_OP_GET_STORAGE_INFO), 188); }, 1, TAVRIX_REPLY_STORAGE_INFO},
        {"security info", [&] { return s.recv(cdb(TAVRIX_OP_GET_SECURITY_INFO), 10); }, 1, TAVRIX_REPLY_SECURITY_INFO},
        {"status", [&] { return s.recv(cdb(TAVRIX_OP_GET_STATUS), 65536); }, 1, TAVRIX_REPLY_STATUS},
        {"progress", [&] { return s.recv(cdb(TAVRIX_OP_GET_PROGRESS), 65536); }, 1, TAVRIX_REPLY_PROGRESS},
        {"challenge", [&] { return s.recv(cdb(TAVRIX_OP_GET_CHALLENGE), 65536); }, 1, TAVRIX_REPLY_CHALLENGE},
        {"ping", [&] { QByteArray c = cdb(TAVRIX_OP_PING); c.replace(2, 4, "PING"); return s.recv(c, 5); }, 1, TAVRIX_REPLY_PING},
        {"ping without its word", [&] { return s.recv(cdb(TAVRIX_OP_PING), 5); }, TAVRIX_ST_ILLEGAL_PARAMETERS, -1},
        {"opcode outside the set", [&] { return s.send(cdb(0xB0)); }, TAVRIX_ST_UNKNOWN_COMMAND, -1},
        {"loader command in firmware mode", [&] { return s.send(withLe32(cdb(TAVRIX_OP_FIRMWARE_ERASE), 4, TAVRIX_GUARD_FIRMWARE_ERASE)); }, TAVRIX_ST_UNKNOWN_COMMAND, -1},
        {"receive sent as a send", [&] { return s.send(cdb(TAVRIX_OP_GET_DEVICE_INFO)); }, TAVRIX_ST_ILLEGAL_PARAMETERS, -1},
        {"right user PIN", [&] { return s.pinSend(withLe32(cdb(TAVRIX_OP_CHECK_PIN), 8, 1), 1, kUser); }, 1, -1},
        {"right administrator PIN", [&] { return s.pinSend(withLe32(cdb(TAVRIX_OP_CHECK_PIN), 8, 0), 0, kAdmin); }, 1, -1},
        {"wrong user PIN", [&] { return s.pinSend(withLe32(cdb(TAVRIX_OP_CHECK_PIN), 8, 1), 1, "9999"); }, TAVRIX_ST_WRONG_PIN, -1},
        {"wrong administrator PIN", [&] { return s.pinSend(withLe32(cdb(TAVRIX_OP_CHECK_PIN), 8, 0), 0, "0000"); }, TAVRIX_ST_WRONG_PUK, -1},
        {"user PIN in the administrator order", [&] { return s.pinSend(withLe32(cdb(TAVRIX_OP_CHECK_PIN), 8, 1), 0, kUser); }, TAVRIX_ST_WRONG_PIN, -1},
        {"PIN kind 2", [&] { return s.pinSend(withLe32(cdb(TAVRIX_OP_CHECK_PIN), 8, 2), 1, kUser); }, TAVRIX_ST_ILLEGAL_PARAMETERS, -1},
        {"digest without a challenge", [&] {
             // No challenge is requested right before this send, so the digest value is
             // irrelevant: the refusal is about the sequence, not about a wrong PIN.
             QByteArray c = withLe32(cdb(TAVRIX_OP_CHECK_PIN), 8, 1);
             return s.send(withLe32(c, 4, 0x12345678)); }, TAVRIX_ST_ILLEGAL_SEQUENCE, -1},
        {"digest with a stale nonce", [&] {
             // The challenge reply has its type in byte 0 and the 16-byte nonce from byte 1, hence
             // mid(1, 16). The digest is correct, so only the reuse of the nonce can make the
             // second send fail.
             Reply ch = s.recv(cdb(TAVRIX_OP_GET_CHALLENGE), 65536);
             uint32_t d = TokenLinkClient::digest(1, kUser, ch.data.mid(1, 16));
             QByteArray c = withLe32(withLe32(cdb(TAVRIX_OP_CHECK_PIN), 8, 1), 4, d);
             s.send(c);            // uses the nonce
             return s.send(c); }, TAVRIX_ST_ILLEGAL_SEQUENCE, -1},
        {"nonce spent by another command", [&] {
             Reply ch = s.recv(cdb(TAVRIX_OP_GET_CHALLENGE), 65536);
             uint32_t d = TokenLinkClient::digest(1, kUser, ch.data.mid(1, 16));
             // Even a harmless query between the challenge and the PIN command uses up the nonce,
             // although the digest itself is right.
             s.recv(cdb(TAVRIX_OP_GET_SECURITY_INFO), 10);
             return s.send(withLe32(withLe32(cdb(TAVRIX_OP_CHECK_PIN), 8, 1), 4, d)); }, TAVRIX_ST_ILLEGAL_SEQUENCE, -1},
        {"device name", [&] { return s.recv(cdb(TAVRIX_OP_GET_DEVICE_NAME), 256); }, 1, -1},
        {"reset with a wrong guard", [&] { return s.send(withLe32(cdb(TAVRIX_OP_RESET_SECURITY_INFO), 4, 0x12345678)); }, TAVRIX_ST_ILLEGAL_PARAMETERS, -1},
        {"keys loaded twice", [&] {
             // The block has the proper length, so the refusal can only come from the keys that
             // provisioning already loaded.
             QByteArray c = withLe32(cdb(TAVRIX_OP_LOAD_KEYS), 2, TAVRIX_KEY_BLOCK_SIZE);
             return s.send(c, QByteArray(TAVRIX_KEY_BLOCK_SIZE, '\x5a')); }, TAVRIX_ST_KEYS_ALREADY_SET, -1},
        {"stream block without a stream", [&] { return s.send(withLe32(cdb(TAVRIX_OP_STREAM_BLOCK_WRITE), 4, 16), QByteArray(16, 'x')); }, TAVRIX_ST_ILLEGAL_SEQUENCE, -1},
        {"add result before any add", [&] { return s.recv(cdb(TAVRIX_OP_RECORD_ADD_RESULT), 5); }, TAVRIX_ST_ILLEGAL_SEQUENCE, -1},
        {"list of count 0", [&] { return s.recordList(0, 1, kUser, 0, 0, 258); }, -1, -1},
        {"synchro key of an empty slot", [&] {
             // Slot 7 goes at offset 4, where the other PIN commands carry the digest, so the
             // digest is placed at offset 8 instead. The PIN is right, which leaves the empty slot
             // as the reason for the refusal.
             QByteArray c = cdb(TAVRIX_OP_STORED_ENCRYPT_BEGIN);
             return s.pinSend(withLe32(c, 4, 7), 1, kUser, 8); }, TAVRIX_ST_WRONG_KEY_ID, -1},
        {"connection time", [&] { return s.send(withLe32(cdb(TAVRIX_OP_SET_CONNECTION_TIME), 4, 1700000000)); }, 1, -1},
        {"reserved 0xE2", [&] { return s.send(cdb(TAVRIX_OP_RESERVED_E2)); }, 1, -1},
    };
    // Cases run in table order on the one session. Each check passes the case name, so a failure
    // tells which row it belongs to.
    for (const Case& c : cases) {
        Reply r = c.run();
        if (c.status < 0) {
            // A zero-length receive is not even a valid frame: the token hangs up.
            QVERIFY2(!r.ok, c.name);
            // The old connection is gone after the hang-up; without a new one every later case
            // would fail as well.
            QVERIFY(s.open(emu));
            continue;
        }
        QVERIFY2(r.ok, c.name);
        QVERIFY2(r.tokenStatus() == c.status,
                 qPrintable(QStringLiteral("%1: status %2, expected %3").arg(c.name).arg(r.tokenStatus()).arg(c.status)));
        // A refusal reported by CHECK CONDITION must bring fixed-format sense data, whose response
        // code is 0x70, of at least 18 bytes, and no data beside it.
        if (r.scsiStatus == TAVRIX_SCSI_CHECK_CONDITION) {
            QVERIFY2(r.sense.size() >= 18 && uint8_t(r.sense[0]) == 0x70 && r.data.isEmpty(), c.name);
        }
        // Replies without a type byte, such as the device name, carry -1 and skip this check.
        if (c.replyType >= 0)
            QVERIFY2(!r.data.isEmpty() && r.data[0] == char(c.replyType), c.name);
    }

    // Typed replies carry what the application reads from them.
    QByteArray info = s.deviceInfo();
    // The mode is a little-endian word at offset 8, and the serial number takes the 12 bytes from
    // offset 20, which print as 24 hex digits.
    QCOMPARE(TokenLinkClient::le32(info, 8), uint32_t(TAVRIX_MODE_FIRMWARE));
    QCOMPARE(QString::fromLatin1(info.mid(20, 12).toHex()), emu.serialHex());
    QByteArray name = s.recv(cdb(TAVRIX_OP_GET_DEVICE_NAME), 256).data;
    QCOMPARE(name, field("Test token", 256));
    // A right PIN restores the full count after the wrong ones above.
    QCOMPARE(s.securityInfo(), QByteArray::fromHex("000001000302"));
    // A right administrator PIN refills only its own count: the last byte goes from 2 to 3, as the
    // next line shows.
    QCOMPARE(s.checkPin(0, kAdmin), 1);
    QCOMPARE(s.securityInfo(), QByteArray::fromHex("000001000303"));
    // Read as a little-endian word, the low half 0x0104 is byte 0 = 0x04, the type of the status
    // reply, followed by byte 1 = 0x01, the status.
    QCOMPARE(TokenLinkClient::le32(s.recv(cdb(TAVRIX_OP_GET_STATUS), 65536).data, 0) & 0xFFFF, 0x0104u);
}

// Follows a token from empty to keyed but without PINs. Missing keys are reported ahead of
// anything about the PIN, and only once keys are loaded do the PIN commands name the missing PIN.
void TestEmulatorCommands::uninitializedToken()
{
    EmulatorProcess emu;
    QVERIFY(startToken(emu, {}, false));
    TokenSession s;
    QVERIFY(s.open(emu));
    // Bytes 4 and 5 are the attempts left for the user and the administrator, full at 3 even
    // before any PIN exists. Byte 2 is 0 here and 1 on a provisioned token.
    QCOMPARE(s.securityInfo(), QByteArray::fromHex("000000000303"));
    QCOMPARE(s.recv(cdb(TAVRIX_OP_GET_DEVICE_NAME), 256).tokenStatus(), int(TAVRIX_ST_NAME_NOT_SET));
    QCOMPARE(s.checkPin(1, kUser), int(TAVRIX_ST_KEYS_NOT_SET));
    QCOMPARE(s.recordList(0, 1, kUser, 0, 1, 258).tokenStatus(), int(TAVRIX_ST_KEYS_NOT_SET));
    QCOMPARE(s.pinRecv(cdb(TAVRIX_OP_RANDOM_ENCRYPT_BEGIN), 1, kUser, 8).tokenStatus(), int(TAVRIX_ST_KEYS_NOT_SET));
    // Keys without PINs: PIN commands now say which PIN is missing.
    QByteArray load = withLe32(cdb(TAVRIX_OP_LOAD_KEYS), 2, TAVRIX_KEY_BLOCK_SIZE);
    // A block of the wrong length is refused and leaves no keys behind; otherwise the full load on
    // the next line would answer that keys are already set.
    QCOMPARE(s.send(withLe32(cdb(TAVRIX_OP_LOAD_KEYS), 2, 100), QByteArray(100, 'k')).tokenStatus(), int(TAVRIX_ST_ILLEGAL_PARAMETERS));
    QCOMPARE(s.send(load, QByteArray(TAVRIX_KEY_BLOCK_SIZE, 'k')).tokenStatus(), 1);
    QCOMPARE(s.checkPin(1, kUser), int(TAVRIX_ST_PIN_NOT_SET));
    QCOMPARE(s.checkPin(0, kAdmin), int(TAVRIX_ST_PUK_NOT_SET));
    // Keys alone do not raise byte 2, which is still 0 while both PINs are missing.
    QCOMPARE(s.securityInfo().at(2), char(0));
}

// Erases a provisioned token and sets it up again command by command. The order is forced by who
// authorises what: keys come first, then the administrator PIN, which authorises the user PIN and
// the name, while the user PIN authorises the alarm PIN.
void TestEmulatorCommands::initializationSequence()
{
    EmulatorProcess emu;
    // The option stretches long commands over several polls, so the erase can be watched in
    // progress below.
    QVERIFY(startToken(emu, {"--long-polls", "2"}));
    TokenSession s;
    QVERIFY(s.open(emu));

    QCOMPARE(s.recordAdd(0, 1, kUser, field("key", 256) + field("sentence", 256)), 1);
    // Counted before the erase, as the number to compare with afterwards; at least one event must
    // exist or that comparison would prove nothing.
    const int events = emu.status().value("events").toArray().size();
    QVERIFY(events >= 1);

    // Erase: a long command whose progress climbs over several polls.
    QCOMPARE(s.send(withLe32(cdb(TAVRIX_OP_RESET_SECURITY_INFO), 4, TAVRIX_GUARD_RESET_SECURITY_INFO)).tokenStatus(), 1);
    // While the erase runs, an ordinary command is refused as busy, whereas the progress query in
    // the loop is still answered.
    QCOMPARE(s.recv(cdb(TAVRIX_OP_GET_DEVICE_NAME), 256).tokenStatus(), int(TAVRIX_ST_DEVICE_BUSY));
    QVector<uint32_t> progress;
    int st = 0;
    // Ten polls are the ceiling, so an erase that never finishes fails the test instead of hanging
    // it.
    for (int i = 0; i < 10; ++i) {
        Reply r = s.recv(cdb(TAVRIX_OP_GET_PROGRESS), 65536);
        QCOMPARE(int(r.data[0]), int(TAVRIX_REPLY_PROGRESS));
        st = uint8_t(r.data[1]);
        // Byte 1 is the status and bytes 2 to 5 the progress. The value is stored before the exit
        // check, so the reading of the final reply counts too.
        progress << TokenLinkClient::le32(r.data, 2);
        if (st != TAVRIX_ST_PROCESSING)
            break;
    }
    QCOMPARE(st, int(TAVRIX_ST_READY));
    // The loop stops at the first status other than processing, so three readings mean at least
    // two polls were answered while the erase was still running.
    QVERIFY(progress.size() >= 3);
    for (int i = 1; i < progress.size(); ++i)
        QVERIFY(progress[i] > progress[i - 1]);
    QCOMPARE(s.securityInfo(), QByteArray::fromHex("000000000303"));
    QCOMPARE(s.recv(cdb(TAVRIX_OP_GET_DEVICE_NAME), 256).tokenStatus(), int(TAVRIX_ST_NAME_NOT_SET));
    // Records go with the keys; the event log stays.
    QJsonObject erased = emu.status();
    QCOMPARE(erased.value("records").toObject().value("synchroKeys").toInt(), 0);
    QCOMPARE(erased.value("events").toArray().size(), events);

    const QByteArray user = "24680", admin = "13579135", alarm = "1111";
    // The erase removed the old keys, and without a new block the PIN commands below would be
    // refused. The repeated 'k' also gives the leak check at the end something to search for.
    QCOMPARE(s.send(withLe32(cdb(TAVRIX_OP_LOAD_KEYS), 2, TAVRIX_KEY_BLOCK_SIZE), QByteArray(TAVRIX_KEY_BLOCK_SIZE, 'k')).tokenStatus(), 1);
    // The first administrator PIN proves itself; a digest of another PIN fails.
    QCOMPARE(s.pinSend(cdb(TAVRIX_OP_SET_ADMIN_PIN), 0, "other", 4, field(admin, 16)).tokenStatus(), int(TAVRIX_ST_WRONG_PUK));
    QCOMPARE(s.pinSend(cdb(TAVRIX_OP_SET_ADMIN_PIN), 0, admin, 4, field(admin, 16)).tokenStatus(), 1);
    // Kind 0 at offset 8 says that the administrator authorises the change, so the digest is made
    // from the administrator PIN while the data holds the new user PIN.
    QCOMPARE(s.pinSend(withLe32(cdb(TAVRIX_OP_SET_USER_PIN), 8, 0), 0, admin, 4, field(user, 16)).tokenStatus(), 1);
    // An alarm PIN equal to the user PIN is refused, since the token could not tell a normal login
    // from duress.
    QCOMPARE(s.pinSend(cdb(TAVRIX_OP_SET_ALARM_PIN), 1, user, 4, field(user, 16)).tokenStatus(), int(TAVRIX_ST_ILLEGAL_PARAMETERS));
    QCOMPARE(s.pinSend(cdb(TAVRIX_OP_SET_ALARM_PIN), 1, user, 4, field(alarm, 16)).tokenStatus(), 1);
    QCOMPARE(s.pinSend(cdb(TAVRIX_OP_SET_DEVICE_NAME), 0, admin, 4, field("Label", 256)).tokenStatus(), 1);
    // Compared with a token provisioned without an alarm PIN, byte 3 is now 1.
    QCOMPARE(s.securityInfo(), QByteArray::fromHex("000001010303"));
    QCOMPARE(s.recv(cdb(TAVRIX_OP_GET_DEVICE_NAME), 256).data, field("Label", 256));
    QCOMPARE(s.checkPin(1, user), 1);
    // A user PIN change by the user PIN itself.
    QCOMPARE(s.pinSend(withLe32(cdb(TAVRIX_OP_SET_USER_PIN), 8, 1), 1, user, 4, field("97531", 16)).tokenStatus(), 1);
    QCOMPARE(s.checkPin(1, "97531"), 1);

    QJsonObject status = emu.status();
    QCOMPARE(status.value("initialized").toBool(), true);
    QCOMPARE(status.value("alarmPinSet").toBool(), true);
    // The status document never carries PINs or keys.
    QString text = QString::fromUtf8(QJsonDocument(status).toJson());
    // The strings searched for are the user PIN now in force, the administrator PIN and a run from
    // the key block loaded above.
    QVERIFY(!text.contains("97531") && !text.contains("13579135") && !text.contains("kkkk"));
}

// Uses a limit of two attempts to reach a blocked PIN quickly, then follows the counters through
// an unblock, a restart and a changed limit. The user PIN ends with a full count and the
// administrator PIN blocked, so the last steps can see both cases side by side.
void TestEmulatorCommands::pinAttemptsBlockAndUnblock()
{
    EmulatorProcess emu;
    QVERIFY(startToken(emu, {"--attempts", "2"}));
    TokenSession s;
    QVERIFY(s.open(emu));
    QCOMPARE(s.securityInfo(), QByteArray::fromHex("000001000202"));
    QCOMPARE(s.checkPin(1, "0000"), int(TAVRIX_ST_WRONG_PIN));
    QCOMPARE(s.securityInfo().at(4), char(1));
    QCOMPARE(s.checkPin(1, "0000"), int(TAVRIX_ST_WRONG_PIN));
    QCOMPARE(s.securityInfo().at(4), char(0));
    // Blocked: even the right PIN is refused.
    QCOMPARE(s.checkPin(1, kUser), int(TAVRIX_ST_PIN_BLOCKED));
    // The block covers other commands that take the PIN, not just the PIN check.
    QCOMPARE(s.recordList(0, 1, kUser, 0, 1, 258).tokenStatus(), int(TAVRIX_ST_PIN_BLOCKED));
    // The administrator's set_user_pin (kind 0) unblocks.
    QCOMPARE(s.pinSend(withLe32(cdb(TAVRIX_OP_SET_USER_PIN), 8, 0), 0, kAdmin, 4, field("4321", 16)).tokenStatus(), 1);
    // Setting a new user PIN refills the count to the limit of 2.
    QCOMPARE(s.securityInfo().at(4), char(2));
    QCOMPARE(s.checkPin(1, "4321"), 1);
    // The administrator PIN blocks the same way and nothing unblocks it.
    QCOMPARE(s.checkPin(0, "0"), int(TAVRIX_ST_WRONG_PUK));
    QCOMPARE(s.checkPin(0, "0"), int(TAVRIX_ST_WRONG_PUK));
    QCOMPARE(s.checkPin(0, kAdmin), int(TAVRIX_ST_PUK_BLOCKED));
    // Counters persist across a restart of the program.
    QVERIFY(emu.stop());
    QVERIFY(emu.start());
    // Stopping the program ended the session's connection, so it has to be opened again after each
    // start.
    QVERIFY(s.open(emu));
    QCOMPARE(s.securityInfo(), QByteArray::fromHex("000001000200"));
    // A new limit fills a full count and leaves a blocked PIN blocked.
    QVERIFY(emu.stop());
    emu.setArgs({"--attempts", "4"});
    QVERIFY(emu.start());
    QVERIFY(s.open(emu));
    // The user count was 2 of 2 and becomes 4 of 4, while the administrator count of 0 stays 0.
    QCOMPARE(s.securityInfo(), QByteArray::fromHex("000001000400"));
}

// Provisions an alarm PIN, stores one record as something to lose, and enters the alarm PIN where
// the user PIN belongs. The caller sees an ordinary wrong PIN; the erasure shows only in the
// status document and in later commands.
void TestEmulatorCommands::alarmPinErasesKeysAndRecords()
{
    EmulatorProcess emu;
    QVERIFY(startToken(emu, {}, true, QStringLiteral("5555")));
    TokenSession s;
    QVERIFY(s.open(emu));
    uint32_t slot = 99;
    QCOMPARE(s.recordAdd(0, 1, kUser, field("key", 256) + field("sentence", 256), 1, &slot), 1);
    QCOMPARE(emu.status().value("records").toObject().value("synchroKeys").toInt(), 1);

    // Duress: answered like any wrong PIN, but keys and records are gone.
    QCOMPARE(s.checkPin(1, "5555"), int(TAVRIX_ST_WRONG_PIN));
    QJsonObject st = emu.status();
    QCOMPARE(st.value("keysSet").toBool(), false);
    QCOMPARE(st.value("initialized").toBool(), false);
    QCOMPARE(st.value("records").toObject().value("synchroKeys").toInt(), 0);
    // Even the right user PIN now gets the answer of a token that has no keys.
    QCOMPARE(s.checkPin(1, kUser), int(TAVRIX_ST_KEYS_NOT_SET));
    // The event log survives.
    QVERIFY(st.value("records").toObject().value("events").toInt() >= 1);
}

// Walks through the four combinations of two flags, whether the user may switch the mode and
// whether it is on, and checks who is allowed to change them.
void TestEmulatorCommands::readOnlyMode()
{
    EmulatorProcess emu;
    QVERIFY(startToken(emu));
    TokenSession s;
    QVERIFY(s.open(emu));
    // Byte 8 names the PIN kind, byte 9 says whether the user may switch the mode from now on, and
    // byte 10 turns it on or off. The digest is made for the same kind as byte 8.
    auto setRo = [&](int kind, const QByteArray& pin, int userMay, int on) {
        QByteArray c = cdb(TAVRIX_OP_SET_READ_ONLY_MODE);
        c[8] = char(kind);
        c[9] = char(userMay);
        c[10] = char(on);
        return s.pinSend(c, kind, pin).tokenStatus();
    };
    // The two bytes come back as permission, then mode: 0100 means the user may switch and the
    // mode is off.
    auto info = [&] { return s.recv(cdb(TAVRIX_OP_GET_READ_ONLY_INFO), 2).data; };
    QCOMPARE(info(), QByteArray::fromHex("0100"));
    QCOMPARE(setRo(1, kUser, 1, 1), 1);
    QCOMPARE(info(), QByteArray::fromHex("0101"));
    QCOMPARE(setRo(0, kAdmin, 0, 0), 1);
    QCOMPARE(info(), QByteArray::fromHex("0000"));
    // The user may no longer switch; the administrator always may.
    QCOMPARE(setRo(1, kUser, 1, 1), int(TAVRIX_ST_LOCKED));
    // The refusal is about permission, so it costs the user no PIN attempt.
    QCOMPARE(s.securityInfo().at(4), char(3));
    QCOMPARE(setRo(0, kAdmin, 0, 1), 1);
    QCOMPARE(info(), QByteArray::fromHex("0001"));
}

// Takes a USB storage and an SD card through partitioning, mounting, relabelling and card changes,
// then checks how private disks are tied to the key block that formatted them. Later steps rely on
// the disks and labels made by earlier ones.
void TestEmulatorCommands::storages()
{
    EmulatorProcess emu;
    QVERIFY(startToken(emu, {"--usb-mib", "16", "--sd-mib", "32"}));
    TokenSession s;
    QVERIFY(s.open(emu));
    auto storage = [&] { return s.recv(cdb(TAVRIX_OP_GET_STORAGE_INFO), 188).data; };
    QByteArray si = storage();
    // Byte 1 holds the flags of both storages, while bytes 2 and 3 hold the state of the USB
    // storage and of the card.
    QCOMPARE(uint8_t(si[1]), uint8_t(TAVRIX_SF_USB_PRESENT | TAVRIX_SF_SD_PRESENT));
    QCOMPARE(TokenLinkClient::le32(si, 4), 512u);
    // Capacities are counted in 512-byte sectors, 2048 to a MiB: 16 MiB gives 32768 at offset 8,
    // and the 32 MiB card gives 65536 at offset 16.
    QCOMPARE(TokenLinkClient::le32(si, 8), 16u * 2048u);
    QCOMPARE(TokenLinkClient::le32(si, 16), 32u * 2048u);

    // Sends two sizes and two 32-byte labels, 72 bytes in all. Action 0 partitions the storage by
    // the sizes given; actions 1 and 2 leave the sizes alone.
    auto initStorage = [&](int storage, int action, uint32_t pub, uint32_t priv, const QByteArray& pubLabel,
                           const QByteArray& privLabel) {
        QByteArray data(8, '\0');
        TokenLinkClient::putLe32(data, 0, pub);
        TokenLinkClient::putLe32(data, 4, priv);
        data += field(pubLabel, 32) + field(privLabel, 32);
        QByteArray c = cdb(TAVRIX_OP_INIT_STORAGE);
        c[8] = char(storage);
        c[9] = char(action);
        int st = s.pinSend(c, 1, kUser, 4, data).tokenStatus();
        // Only an accepted command has work to wait for. The result is therefore the final status
        // of the work, or at once the code of the refusal.
        return st == 1 ? s.waitReady() : st;
    };
    // The mask selects the disks: 1 is the USB storage, and 3 adds the card.
    auto mount = [&](int mask) {
        QByteArray c = cdb(TAVRIX_OP_MOUNT_PRIVATE_DISKS);
        c[8] = char(mask);
        return s.pinSend(c, 1, kUser).tokenStatus();
    };
    QCOMPARE(mount(1), int(TAVRIX_ST_USB_STORAGE_NOT_INITIALIZED));
    // 16000 + 16000 = 32000 sectors fit into 32768. The private label fills its 32 bytes
    // completely, which leaves no room for a terminator.
    QCOMPARE(initStorage(1, 0, 16000, 16000, "Pub", QByteArray(32, 'P')), int(TAVRIX_ST_READY));
    QCOMPARE(initStorage(1, 0, 30000, 30000, "Big", "Big"), int(TAVRIX_ST_ILLEGAL_PARAMETERS));  // 16 MiB is 32768 sectors
    QCOMPARE(initStorage(2, 2, 0, 0, "x", "y"), int(TAVRIX_ST_SD_STORAGE_NOT_INITIALIZED));
    // The public disk takes all 65536 sectors of the card and the private size is 0, so the card
    // has no private disk.
    QCOMPARE(initStorage(2, 0, 65536, 0, "SDpub", ""), int(TAVRIX_ST_READY));
    si = storage();
    QCOMPARE(uint8_t(si[2]), uint8_t(TAVRIX_SS_INITIALIZED | TAVRIX_SS_OWN_KEYS));
    // The own-keys bit belongs to a private disk, so the card shows only that it is initialised.
    QCOMPARE(uint8_t(si[3]), uint8_t(TAVRIX_SS_INITIALIZED));
    QCOMPARE(TokenLinkClient::le32(si, 20), 16000u);
    QCOMPARE(si.mid(60, 32), field("Pub", 32));
    QCOMPARE(si.mid(92, 32), QByteArray(32, 'P'));  // a full 32-byte label
    QCOMPARE(si.mid(124, 32), field("SDpub", 32));
    // The SD card has no private disk: mounting both is refused as a whole.
    QCOMPARE(mount(3), int(TAVRIX_ST_SD_PRIVATE_NOT_INITIALIZED));
    QCOMPARE(mount(1), 1);
    QCOMPARE(uint8_t(storage()[1]) & TAVRIX_SF_USB_PRIVATE_MOUNTED, int(TAVRIX_SF_USB_PRIVATE_MOUNTED));
    // Unmounting needs no PIN, and its mask sits in byte 4 rather than byte 8.
    QByteArray unmount = cdb(TAVRIX_OP_UNMOUNT_PRIVATE_DISKS);
    unmount[4] = 1;
    QCOMPARE(s.send(unmount).tokenStatus(), 1);
    QCOMPARE(uint8_t(storage()[1]) & TAVRIX_SF_USB_PRIVATE_MOUNTED, 0);
    // Action 2 renames both disks; action 1 formats the private disk with a new label.
    QCOMPARE(initStorage(1, 2, 0, 0, "Renamed", "Secret"), int(TAVRIX_ST_READY));
    QCOMPARE(initStorage(1, 1, 0, 0, "ignored", "Formatted"), int(TAVRIX_ST_READY));
    si = storage();
    QCOMPARE(si.mid(60, 32), field("Renamed", 32));
    QCOMPARE(si.mid(92, 32), field("Formatted", 32));
    // The zero sizes sent with actions 1 and 2 were not applied: the public disk still has 16000
    // sectors.
    QCOMPARE(TokenLinkClient::le32(si, 20), 16000u);
    QCOMPARE(initStorage(2, 1, 0, 0, "", "x"), int(TAVRIX_ST_SD_PRIVATE_NOT_INITIALIZED));

    // Card changes: the "new card" bit stays until acknowledged.
    QVERIFY(emu.ctl({"sd-remove"}));
    QCOMPARE(uint8_t(storage()[1]) & TAVRIX_SF_SD_PRESENT, 0);
    // The refusal comes before any partitioning, because there is no card in the token.
    QCOMPARE(initStorage(2, 0, 100, 0, "", ""), int(TAVRIX_ST_SD_NOT_READY));
    QVERIFY(emu.ctl({"sd-insert", "8"}));
    si = storage();
    QCOMPARE(uint8_t(si[1]) & (TAVRIX_SF_SD_PRESENT | TAVRIX_SF_NEW_SD), TAVRIX_SF_SD_PRESENT | TAVRIX_SF_NEW_SD);
    QCOMPARE(uint8_t(si[3]), uint8_t(0));  // another card: blank
    QCOMPARE(TokenLinkClient::le32(si, 16), 8u * 2048u);
    // The flag to clear is passed as a mask in byte 4.
    QByteArray reset = cdb(TAVRIX_OP_RESET_STORAGE_FLAGS);
    reset[4] = char(TAVRIX_SF_NEW_SD);
    QCOMPARE(s.send(reset).tokenStatus(), 1);
    QCOMPARE(uint8_t(storage()[1]) & TAVRIX_SF_NEW_SD, 0);

    // A new key block makes the private disks foreign.
    QCOMPARE(s.send(withLe32(cdb(TAVRIX_OP_RESET_SECURITY_INFO), 4, TAVRIX_GUARD_RESET_SECURITY_INFO)).tokenStatus(), 1);
    // The erase must be over before the key load, which would otherwise be refused as busy.
    QVERIFY(s.waitReady() >= 0);
    QCOMPARE(s.send(withLe32(cdb(TAVRIX_OP_LOAD_KEYS), 2, TAVRIX_KEY_BLOCK_SIZE), QByteArray(TAVRIX_KEY_BLOCK_SIZE, 'n')).tokenStatus(), 1);
    // The partitions outlive the erase, but with other keys loaded the own-keys bit is gone.
    QCOMPARE(uint8_t(storage()[2]), uint8_t(TAVRIX_SS_INITIALIZED));
    // Such a disk does not mount until it is formatted with the new keys.
    QVERIFY(emu.provision(kUser, kAdmin));
    QCOMPARE(mount(1), int(TAVRIX_ST_USB_PRIVATE_NOT_INITIALIZED));
    QCOMPARE(initStorage(1, 1, 0, 0, "", "Fresh"), int(TAVRIX_ST_READY));
    QCOMPARE(uint8_t(storage()[2]), uint8_t(TAVRIX_SS_INITIALIZED | TAVRIX_SS_OWN_KEYS));
    QCOMPARE(mount(1), 1);

    // The key block a disk was made with, loaded again from its backup, owns
    // the disk again; without keys the token owns none.
    QByteArray keys(TAVRIX_KEY_BLOCK_SIZE, '\0');
    // The i / 256 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte
    // 256 is 1792 + 1, which is 1 modulo 256. A block with shifted or swapped parts would then not
    // pass for the same keys.
    for (int i = 0; i < keys.size(); ++i)
        keys[i] = char(i * 7 + i / 256);
    const QString backup = emu.folder() + "/backup.keys";
    QFile file(backup);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(keys), qint64(keys.size()));
    // Closing flushes the file, so the program reads the complete block when provision passes it
    // the path.
    file.close();
    QVERIFY(emu.provision(kUser, kAdmin, QString(), QString(), {"--keys", backup}));
    QCOMPARE(uint8_t(storage()[2]), uint8_t(TAVRIX_SS_INITIALIZED));  // made with the keys before
    // Formatting again ties the private disk to the keys from the backup.
    QCOMPARE(initStorage(1, 1, 0, 0, "", "Mine"), int(TAVRIX_ST_READY));
    QCOMPARE(s.send(withLe32(cdb(TAVRIX_OP_RESET_SECURITY_INFO), 4, TAVRIX_GUARD_RESET_SECURITY_INFO)).tokenStatus(), 1);
    QVERIFY(s.waitReady() >= 0);
    QCOMPARE(uint8_t(storage()[2]), uint8_t(TAVRIX_SS_INITIALIZED));
    // The same bytes, sent over the socket this time, make the disk the token's own again without
    // a new format.
    QCOMPARE(s.send(withLe32(cdb(TAVRIX_OP_LOAD_KEYS), 2, TAVRIX_KEY_BLOCK_SIZE), keys).tokenStatus(), 1);
    QCOMPARE(uint8_t(storage()[2]), uint8_t(TAVRIX_SS_INITIALIZED | TAVRIX_SS_OWN_KEYS));
    // ... and it survives a restart of the program.
    QVERIFY(emu.stop());
    QVERIFY(emu.start());
    QVERIFY(s.open(emu));
    QCOMPARE(uint8_t(storage()[2]), uint8_t(TAVRIX_SS_INITIALIZED | TAVRIX_SS_OWN_KEYS));
    // The erase also removed the PINs, so the token is provisioned once more from the same backup.
    // The mount that follows then works on the disk as it was.
    QVERIFY(emu.provision(kUser, kAdmin, QString(), QString(), {"--keys", backup}));
    QCOMPARE(mount(1), 1);
}

// Exercises the record stores through add, list, update and delete. Most lists begin each slot
// with a two-byte header, so the entry sizes passed to recordList are the visible fields plus 2;
// what must stay hidden is left out of them.
void TestEmulatorCommands::records()
{
    EmulatorProcess emu;
    QVERIFY(startToken(emu));
    TokenSession s;
    QVERIFY(s.open(emu));

    // Add answers the slot and echoes the store; list shows used and empty slots.
    uint32_t slot = 99;
    int store = -1;
    QCOMPARE(s.recordAdd(0, 1, kUser, field("first", 256) + field("s1", 256), 2, &slot, &store), 1);
    QCOMPARE(slot, 0u);
    QCOMPARE(store, 0);
    QCOMPARE(s.recordAdd(0, 1, kUser, field("second", 256) + field("s2", 256), 0, &slot), 1);
    QCOMPARE(slot, 1u);
    QCOMPARE(s.recordAdd(0, 1, kUser, field("bad", 256) + field("s", 256), 3), int(TAVRIX_ST_ILLEGAL_PARAMETERS));
    // Store 0 takes 512 bytes, a 256-byte name and a 256-byte sentence; a shorter record is
    // refused.
    QCOMPARE(s.recordAdd(0, 1, kUser, QByteArray(100, 'x')), int(TAVRIX_ST_ILLEGAL_PARAMETERS));
    QCOMPARE(s.recordAdd(1, 1, kUser, QByteArray(62, 'x')), int(TAVRIX_ST_WRONG_PUK));  // corporate keys need the administrator
    Reply list = s.recordList(0, 1, kUser, 0, 104, 258);
    QCOMPARE(list.tokenStatus(), 1);
    // Each entry is 2 + 256 = 258 bytes, so slot n starts at n * 258 and slot 1 has its name at
    // 260. The empty slot 2 is marked by ff ff at 516.
    QCOMPARE(list.data.size(), 104 * 258);
    QCOMPARE(list.data.mid(2, 256), field("first", 256));
    QCOMPARE(list.data.mid(258 + 2, 256), field("second", 256));
    QCOMPARE(list.data.mid(2 * 258, 2), QByteArray("\xff\xff", 2));
    QVERIFY(!list.data.contains("s1"));  // the sentence never leaves the token

    // Delete frees the slot for the next add; deleting it again is refused.
    QByteArray del = cdb(TAVRIX_OP_RECORD_DELETE);
    // Byte 3 selects the store and the word at offset 8 the slot.
    del[3] = 0;
    TokenLinkClient::putLe32(del, 8, 0);
    QCOMPARE(s.pinSend(del, 1, kUser).tokenStatus(), 1);
    QCOMPARE(s.pinSend(del, 1, kUser).tokenStatus(), int(TAVRIX_ST_WRONG_KEY_ID));
    QCOMPARE(s.recordAdd(0, 1, kUser, field("third", 256) + field("s3", 256), 1, &slot), 1);
    // Slots 0 and 2 are both free at this point, and the add takes the lower one.
    QCOMPARE(slot, 0u);

    // Authentication entries: the password is read through store 4 only.
    QByteArray entry = field("label", 256) + field("login", 128) + QByteArray(128, 'p') + field("site", 256);
    QCOMPARE(s.recordAdd(2, 1, kUser, entry, 0, &slot), 1);
    // 642 is 2 + 256 + 128 + 256: header, label, login and site. The 128 password bytes, which sit
    // between login and site in the record as added, are missing from the list.
    Reply entries = s.recordList(2, 1, kUser, 0, 102, 642);
    QCOMPARE(entries.data.mid(2, 256), field("label", 256));
    QCOMPARE(entries.data.mid(258, 128), field("login", 128));
    QCOMPARE(entries.data.mid(386, 256), field("site", 256));
    // Store 4 is read with the slot that the entry got in store 2, and returns the bare 128 bytes
    // without a header.
    QCOMPARE(s.recordList(4, 1, kUser, slot, 1, 128).data, QByteArray(128, 'p'));

    // Groups start with no members; set_members replaces the bitmap.
    QCOMPARE(s.recordAdd(3, 1, kUser, field("group", 256), 0, &slot), 1);
    // An entry is 2 + 256 + 128 = 386 bytes, so the member bitmap starts at 258. All bits set
    // means an empty group.
    QCOMPARE(s.recordList(3, 1, kUser, slot, 1, 386).data.mid(258), QByteArray(128, '\xff'));
    QByteArray bitmap(128, '\xff');
    // 0xfe clears the lowest bit of the first byte, since a cleared bit marks a member.
    bitmap[0] = '\xfe';
    QCOMPARE(s.pinSend(withLe32(cdb(TAVRIX_OP_AUTH_GROUP_SET_MEMBERS), 8, slot), 1, kUser, 4, bitmap).tokenStatus(), 1);
    QCOMPARE(s.recordList(3, 1, kUser, slot, 1, 386).data.mid(258), bitmap);
    QCOMPARE(s.pinSend(withLe32(cdb(TAVRIX_OP_AUTH_GROUP_SET_MEMBERS), 8, 5), 1, kUser, 4, bitmap).tokenStatus(), int(TAVRIX_ST_WRONG_KEY_ID));

    // Corporate groups: listed by either PIN, renamed by the administrator.
    QCOMPARE(s.recordAdd(5, 0, kAdmin, field("corp", 224) + QByteArray(28, 'd'), 0, &slot), 1);
    // The update sends only the 224-byte name; the 28 bytes after it must survive, as the
    // following list shows.
    QCOMPARE(s.pinSend(withLe32(cdb(TAVRIX_OP_CORPORATE_GROUP_UPDATE), 8, slot), 0, kAdmin, 4, field("renamed", 224)).tokenStatus(), 1);
    QCOMPARE(s.recordList(5, 1, kUser, slot, 1, 254).data, QByteArray(2, '\0') + field("renamed", 224) + QByteArray(28, 'd'));
    QCOMPARE(s.recordList(5, 0, kAdmin, slot, 1, 254).tokenStatus(), 1);

    // A full store refuses with an error status and stays usable.
    for (int i = 0; i < 31; ++i)
        QCOMPARE(s.recordAdd(3, 1, kUser, field("g" + QByteArray::number(i), 256)), 1);
    // The group added earlier and the 31 from the loop fill all 32 slots, so this add is the 33rd.
    QCOMPARE(s.recordAdd(3, 1, kUser, field("one too many", 256)), int(TAVRIX_ST_ERROR));
    QCOMPARE(s.recordList(3, 1, kUser, 0, 32, 386).tokenStatus(), 1);
    // Lists past the end of a store are refused.
    QCOMPARE(s.recordList(3, 1, kUser, 30, 3, 386).tokenStatus(), int(TAVRIX_ST_ILLEGAL_PARAMETERS));
}

// Uses the control channel to force refusals, a dropped connection and a busy period, and checks
// that the token answers normally again once each has run out.
void TestEmulatorCommands::faultInjectionAndBusy()
{
    EmulatorProcess emu;
    QVERIFY(startToken(emu));
    TokenSession s;
    QVERIFY(s.open(emu));

    // The arguments are the opcode, the number of times to fail and the status to give. Two device
    // info requests are refused, and the third succeeds.
    QVERIFY(emu.ctl({"fail", "0xC0", "2", "27"}));
    QCOMPARE(s.recv(cdb(TAVRIX_OP_GET_DEVICE_INFO), 32).tokenStatus(), int(TAVRIX_ST_DEVICE_BUSY));
    QCOMPARE(s.recv(cdb(TAVRIX_OP_GET_DEVICE_INFO), 32).tokenStatus(), int(TAVRIX_ST_DEVICE_BUSY));
    QCOMPARE(s.recv(cdb(TAVRIX_OP_GET_DEVICE_INFO), 32).tokenStatus(), 1);
    // A failing poll carries the status in its typed reply.
    QVERIFY(emu.ctl({"fail", "0xC3", "1", "2"}));
    Reply poll = s.recv(cdb(TAVRIX_OP_GET_STATUS), 65536);
    // The command itself ends with a good SCSI status, so a client has to look at byte 1 of the
    // reply (here 02) to notice the failure.
    QCOMPARE(poll.scsiStatus, uint8_t(TAVRIX_SCSI_GOOD));
    QCOMPARE(poll.data.left(2), QByteArray::fromHex("0402"));
    // "drop" closes the connection without a reply.
    QVERIFY(emu.ctl({"fail", "0xC2", "1", "drop"}));
    QVERIFY(!s.recv(cdb(TAVRIX_OP_GET_SECURITY_INFO), 10).ok);
    // The drop was armed for one command only, so a new connection works again.
    QVERIFY(s.open(emu));
    QCOMPARE(s.recv(cdb(TAVRIX_OP_GET_SECURITY_INFO), 10).tokenStatus(), 1);

    // busy: stream blocks answer "processing" until the time is up.
    QVERIFY(emu.ctl({"busy", "300"}));
    QCOMPARE(s.pinSend(cdb(TAVRIX_OP_RANDOM_ENCRYPT_BEGIN), 1, kUser).tokenStatus(), int(TAVRIX_ST_ILLEGAL_PARAMETERS));  // a send, not a receive
    Reply begin = s.pinRecv(cdb(TAVRIX_OP_RANDOM_ENCRYPT_BEGIN), 1, kUser, 8);
    QCOMPARE(begin.tokenStatus(), 1);
    QByteArray w = withLe32(cdb(TAVRIX_OP_STREAM_BLOCK_WRITE), 4, 64);
    // The write is accepted at once; the busy time shows when the block is read back.
    QCOMPARE(s.send(w, QByteArray(64, 'a')).tokenStatus(), 1);
    QByteArray rd = withLe32(cdb(TAVRIX_OP_STREAM_BLOCK_READ), 4, 64);
    QCOMPARE(s.recv(rd, 64).tokenStatus(), int(TAVRIX_ST_DEVICE_BUSY));
    int busyPolls = 0;
    QCOMPARE(s.waitReady(100000, &busyPolls), int(TAVRIX_ST_READY));
    // Guards against a token that was ready immediately, in which case the wait would have tested
    // nothing.
    QVERIFY(busyPolls > 0);
    QCOMPARE(s.recv(rd, 64).data.size(), 64);
    QCOMPARE(s.endStream(), 1);

    // Control errors are clear and have their own exit code.
    int code = 0;
    // An unreadable opcode and an unknown command both end with exit code 2.
    QVERIFY(!emu.ctl({"fail", "zz"}, nullptr, &code));
    QCOMPARE(code, 2);
    QVERIFY(!emu.ctl({"no-such-command"}, nullptr, &code));
    QCOMPARE(code, 2);
}

// Sends broken frames, an unfinished frame and a long run of requests without waiting. Only the
// connection with the broken frame may close. Keys and PINs are not needed, as none of the
// commands used here depends on them.
void TestEmulatorCommands::malformedFramesCloseOnlyTheirConnection()
{
    EmulatorProcess emu;
    QVERIFY(startToken(emu, {}, false));
    // A frame begins with version, direction, two reserved bytes and a little-endian length,
    // followed by the 16-byte command. Directions 0, 1 and 2 mean no data, data out and data in,
    // and the length may be at most 65536. The first three frames stop after four bytes, so the
    // token has to hang up on those alone without waiting for the rest.
    const QVector<QByteArray> frames = {
        QByteArray::fromHex("02020000"),                                    // version 2
        QByteArray::fromHex("01030000"),                                    // direction 3
        QByteArray::fromHex("01000100"),                                    // reserved not zero
        QByteArray::fromHex("0102000001000100") + QByteArray(16, '\0'),     // 65537 bytes asked
        QByteArray::fromHex("0100000004000000") + QByteArray(16, '\0'),     // no data, but a length
        QByteArray::fromHex("0101000000000000") + QByteArray(16, '\0'),     // data out of length 0
        QByteArray::fromHex("0102000000000000") + QByteArray(16, '\0'),     // data in of length 0
    };
    // Every frame gets a fresh connection, because the token is expected to close the one before.
    for (const QByteArray& f : frames) {
        TokenLinkClient bad;
        QVERIFY(bad.connectTo(emu.drivePaths().value(0)));
        QVERIFY(bad.sendRaw(f));
        QVERIFY2(bad.peerClosed(), f.toHex().constData());
    }
    // A frame cut short leaves the token waiting, not stuck: others are served.
    TokenLinkClient partial;
    QVERIFY(partial.connectTo(emu.drivePaths().value(1)));
    // The header announces 16 bytes of data but only the three of "abc" follow. The client stays
    // in scope, so this connection remains open while another one is served.
    QVERIFY(partial.sendRaw(QByteArray::fromHex("0101000010000000") + QByteArray(16, '\0') + "abc"));
    TokenSession s;
    QVERIFY(s.open(emu, 2));
    QCOMPARE(s.securityInfo().size(), 6);
    // Several exchanges on one connection, one after the other.
    for (int i = 0; i < 20; ++i)
        QCOMPARE(s.recv(cdb(TAVRIX_OP_GET_STATUS), 65536).data.size(), 65536);
    // Requests written back to back, more replies than a socket buffers
    // (even answers of a few bytes each): every reply arrives, in order,
    // once the client reads.
    QByteArray pipelined;
    // 2000 requests of 24 bytes ask for 65536 bytes each, about 131 MB of replies, none of which
    // is read until everything has been sent.
    for (int i = 0; i < 2000; ++i)
        pipelined += QByteArray::fromHex("0102000000000100") + cdb(TAVRIX_OP_GET_STATUS);
    pipelined += QByteArray::fromHex("010200000a000000") + cdb(TAVRIX_OP_GET_SECURITY_INFO);
    QVERIFY(s.client.sendRaw(pipelined));
    for (int i = 0; i < 2000; ++i) {
        Reply r = s.client.readReply(65536);
        QVERIFY(r.ok && r.data.size() == 65536 && r.data[0] == char(TAVRIX_REPLY_STATUS));
    }
    // The last request asks for a different size, so a 10-byte reply at this place shows that
    // nothing was lost or reordered.
    QCOMPARE(s.client.readReply(10).data.size(), 10);
}

// Uses option names and the "--" separator as PINs, to show that they are not parsed as command
// line options.
void TestEmulatorCommands::pinsThatLookLikeOptions()
{
    // PINs read by provision are PINs, whatever they look like, on a running
    // token (through its control socket) and on a stopped one.
    EmulatorProcess emu;
    QVERIFY(emu.start());
    // Started directly rather than through startToken, which would have provisioned the usual
    // PINs.
    QVERIFY(emu.provision("--no-keys", "--name"));
    TokenSession s;
    QVERIFY(s.open(emu));
    QCOMPARE(s.checkPin(1, "--no-keys"), 1);
    QCOMPARE(s.checkPin(0, "--name"), 1);
    QVERIFY(emu.stop());
    // The third argument is the alarm PIN, so here all three PINs look like options. The program
    // is stopped, and the new PINs must be in force after the next start.
    QVERIFY(emu.provision("--keys", "--", "--name"));
    QVERIFY(emu.start());
    QVERIFY(s.open(emu));
    QCOMPARE(s.checkPin(1, "--keys"), 1);
    QCOMPARE(s.checkPin(0, "--"), 1);
    QJsonObject st = emu.status();
    QCOMPARE(st.value("keysSet").toBool(), true);
    // The alarm PIN "--name" was taken as a PIN; had it been read as an option, no alarm PIN would
    // be set.
    QCOMPARE(st.value("alarmPinSet").toBool(), true);
}

// Gives the token a name with broken UTF-8 and checks it in three forms: the raw reply, the
// printed status text and the parsed status.
void TestEmulatorCommands::statusOfANameThatIsNotUtf8()
{
    // The token stores whatever bytes a client sends as its name; the status
    // document must stay valid JSON all the same.
    EmulatorProcess emu;
    QVERIFY(startToken(emu));
    TokenSession s;
    QVERIFY(s.open(emu));
    // A byte that is invalid anywhere, a plain letter, a valid two-byte character, the first two
    // bytes of an unfinished three-byte one, and a quote that JSON has to escape. "A" is a literal
    // of its own because it would otherwise be read as another digit of the hex escape.
    const QByteArray name = QByteArray("\xff") + "A" + QByteArray("\xc3\xa9") + QByteArray("\xe2\x82") + "\"";
    QCOMPARE(s.pinSend(cdb(TAVRIX_OP_SET_DEVICE_NAME), 0, kAdmin, 4, field(name, 256)).tokenStatus(), 1);
    QCOMPARE(s.recv(cdb(TAVRIX_OP_GET_DEVICE_NAME), 256).data, field(name, 256));  // kept as sent
    // Well-formed UTF-8 as printed, so strict JSON readers take it too.
    QByteArray raw;
    // The tool is run directly because emu.status() returns a parsed object, which would hide the
    // exact bytes printed.
    QCOMPARE(emu.runTool({"ctl", "--state", emu.statePath(), "status"}, QByteArray(), &raw), 0);
    // Decoding replaces invalid bytes with U+FFFD, so the text only comes back unchanged if it was
    // valid UTF-8 to begin with.
    QCOMPARE(QString::fromUtf8(raw).toUtf8(), raw);
    QJsonObject st = emu.status();
    QVERIFY(!st.isEmpty());
    // The bytes ef bf bd are U+FFFD. The lone ff becomes one of them and the unfinished e2 82
    // becomes two, one for each byte, while the valid character and the quote are kept.
    QCOMPARE(st.value("name").toString(), QString::fromUtf8("\xef\xbf\xbd" "A\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd\""));
}

// Runs without a GUI application, so no display is needed. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestEmulatorCommands)
#include "tst_emulator_commands.moc"
