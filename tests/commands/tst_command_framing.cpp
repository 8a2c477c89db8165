// Byte-exact checks of what the device commands put on the link, over an
// in-memory transport: command block layout, data blocks, argument checks
// before the transport is opened, reply type checks and the spreading of
// the information records.
#include "FakeTokenTransport.h"

#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_hash.h"

#include <QtTest>

#include <cstring>
#include <functional>

using Command = std::function<int()>;
Q_DECLARE_METATYPE(Command)

namespace {

const uint8_t kUserPin[16] = {'1', '2', '3', '4'};
const uint8_t kAdminPin[16] = {'8', '7', '6', '5', '4', '3', '2', '1'};

// Sized for the largest transfer, the 65536-byte firmware_write. It is shared between rows and not
// cleared for them, so a row that depends on its contents must fill it first.
uint8_t g_buffer[65536];

FakeTokenTransport& fake()
{
    return FakeTokenTransport::instance();
}

QByteArray le32(uint32_t v)
{
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (8 * i));
    return b;
}

// Computes the PIN digest a command block should carry. The order of the input depends on the
// kind: the PIN comes before the nonce for the user (1) and after it for the administrator (any
// other value). It reads the fake's nonce when called, so it must run after install has set it.
QByteArray digest(int kind)
{
    const QByteArray pin(reinterpret_cast<const char*>(kind == 1 ? kUserPin : kAdminPin), 16);
    const QByteArray input = kind == 1 ? pin + fake().nonce() : fake().nonce() + pin;
    return le32(tavrix_murmur3_32(input.constData(), (size_t)input.size(), 0));
}

// A command block pattern: hex bytes, spaces ignored, "UUUUUUUU" / "AAAAAAAA"
// standing for the user / administrator digest, zero-filled to 16 bytes.
QByteArray cdb(QString pattern)
{
    // Spaces go first so that placeholders and hex digits form one run. The search is
    // case-sensitive and toHex writes lower case, so an inserted digest can never be taken for the
    // AAAAAAAA placeholder; a literal aaaaaaaa in a pattern has to be lower case too.
    pattern.remove(QLatin1Char(' '));
    pattern.replace(QLatin1String("UUUUUUUU"), QString::fromLatin1(digest(1).toHex()));
    pattern.replace(QLatin1String("AAAAAAAA"), QString::fromLatin1(digest(0).toHex()));
    QByteArray bytes = QByteArray::fromHex(pattern.toLatin1());
    // Pads the rest: "e3000000 UUUUUUUU 010001" gives 11 bytes and five zeros. A pattern may hold
    // at most 16 bytes.
    bytes.append(QByteArray(16 - bytes.size(), 0));
    return bytes;
}

struct Expected
{
    QString cdb;
    unsigned length;
    bool receive;
};
using ExpectedList = QVector<Expected>;

QByteArray filled(int size, char seed)
{
    QByteArray b(size, 0);
    for (int i = 0; i < size; ++i)
        b[i] = char(seed + i);
    return b;
}

const uint8_t* bytes(const QByteArray& b)
{
    return reinterpret_cast<const uint8_t*>(b.constData());
}

// 16 distinct bytes that do not occur by chance in the data area.
const QByteArray& secret()
{
    static const QByteArray bytes = QByteArray::fromHex("c3a7195e0bd4f2688e31b6077ac95d12");
    return bytes;
}

} // namespace

Q_DECLARE_METATYPE(ExpectedList)

class TestCommandFraming : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs init before each test function and before each row of a data-driven one, so
    // every case starts with fresh records and default replies. A slot named after a test with
    // _data appended supplies its rows.
    void init();
    void layout_data();
    void layout();
    void initStorageData();
    void argumentsCheckedBeforeOpen_data();
    void argumentsCheckedBeforeOpen();
    void pinKindRejectedAfterChallenge_data();
    void pinKindRejectedAfterChallenge();
    void wrongReplyTypeLeavesOutput_data();
    void wrongReplyTypeLeavesOutput();
    void deviceInfoDecoded();
    void storageInfoSpread();
    void securityAndRawReadsCopied();
    void recordAddChecksStoreEcho();
    void firstErrorEndsCommand();
    void randomStreamRegisters();
    void secretsWipedFromDataArea_data();
    void secretsWipedFromDataArea();
};

void TestCommandFraming::init()
{
    // install also resets the fake, so it has to come before the replies below, which it would
    // otherwise erase.
    QCOMPARE(fake().install(), 0);
    // Replies of the right type for the commands that check one.
    fake().setReply(TAVRIX_OP_GET_DEVICE_INFO, QByteArray(1, 1));
    // One type byte is enough: the fake fills the rest of the reply with zeros, and a test that
    // needs real content replaces the entry.
    fake().setReply(TAVRIX_OP_GET_STORAGE_INFO, QByteArray(1, 2));
    fake().setReply(TAVRIX_OP_GET_SECURITY_INFO, QByteArray(1, 3));
    fake().setReply(TAVRIX_OP_RANDOM_ENCRYPT_BEGIN, QByteArray(1, 9));
    fake().setReply(TAVRIX_OP_PING, QByteArray(1, 10));
}

// Pairs each command with the transfers it should cause. The rows only store the lambdas; they run
// later in layout, after this function has returned, which is why the objects they write to are
// static. Those objects are shared, so a row can see what an earlier one left in them.
void TestCommandFraming::layout_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<ExpectedList>("expected");

    static DeviceInfo info;
    static StorageInfo storage;
    static uint8_t security[6];
    static uint8_t a, b;
    static char name[256];
    static uint32_t number;
    static StreamContext context;
    static RandomDecryptState state;
    static const QByteArray record = filled(768, 1);
    static const char labels[32] = "label";

    auto row = [](const char* tag, Command c, ExpectedList e) { QTest::newRow(tag) << c << e; };
    row("get_device_info", [] { return get_device_info(0, &info); }, {{"c0", 32, true}});
    row("get_storage_info", [] { return get_storage_info(0, &storage); }, {{"c1", 188, true}});
    row("get_security_info", [] { return get_security_info(0, security); }, {{"c2", 10, true}});
    row("get_read_only_info", [] { return get_read_only_info(0, &a, &b); }, {{"e4", 2, true}});
    row("get_device_name", [] { return get_device_name(0, name); }, {{"c9", 256, true}});
    row("get_last_disconnection_time", [] { return get_last_disconnection_time(0, &number); }, {{"e9", 4, true}});
    row("set_connection_time", [] { return set_connection_time(0, 0x11223344); }, {{"cb000000 44332211", 0, false}});
    row("reset_storage_flags", [] { return reset_storage_flags(0, 0x30); }, {{"cc000000 30", 0, false}});
    row("unmount_private_disks", [] { return unmount_private_disks(0, 3); }, {{"cf000000 03", 0, false}});
    row("switch_to_loader", [] { return switch_to_loader(0); }, {{"c8", 0, false}});
    row("switch_to_firmware", [] { return switch_to_firmware(0); }, {{"c7", 0, false}});
    // The two flags land in bytes 9 and 10 and the PIN kind in byte 8. The user row passes
    // different flags, which would expose a swap: kind 1 with flags 0 and 1 gives 01 00 01.
    row("set_read_only_mode admin", [] { return set_read_only_mode(0, 1, 1, 0, kAdminPin); },
        {{"e3000000 AAAAAAAA 000101", 0, false}});
    row("set_read_only_mode user", [] { return set_read_only_mode(0, 0, 1, 1, kUserPin); },
        {{"e3000000 UUUUUUUU 010001", 0, false}});
    row("set_device_name", [] { return set_device_name(0, name, kAdminPin); }, {{"ca000000 AAAAAAAA", 256, false}});
    row("mount_private_disks", [] { return mount_private_disks(0, kUserPin, 3); }, {{"ce000000 UUUUUUUU 03", 0, false}});
    row("check_user_pin", [] { return check_user_pin(0, kUserPin); }, {{"e6000000 UUUUUUUU 01000000", 0, false}});
    row("check_admin_pin", [] { return check_admin_pin(0, kAdminPin); }, {{"e6000000 AAAAAAAA 00000000", 0, false}});
    // The digest comes from the last argument, the PIN that authorises the change, while the new
    // PIN travels as the 16 bytes of data. Kind 0 authorises with the administrator PIN, kind 1
    // with the current user PIN.
    row("set_user_pin reset", [] { return set_user_pin(0, kUserPin, 0, kAdminPin); },
        {{"dd000000 AAAAAAAA 00000000", 16, false}});
    row("set_user_pin change", [] { return set_user_pin(0, kAdminPin, 1, kUserPin); },
        {{"dd000000 UUUUUUUU 01000000", 16, false}});
    row("set_admin_pin", [] { return set_admin_pin(0, kUserPin, kAdminPin); }, {{"de000000 AAAAAAAA", 16, false}});
    row("set_alarm_pin", [] { return set_alarm_pin(0, kAdminPin, kUserPin); }, {{"df000000 UUUUUUUU", 16, false}});
    row("init_storage", [] { return init_storage(0, kUserPin, 2, 1, 2048, 4096, labels, labels, nullptr, nullptr); },
        {{"e7000000 UUUUUUUU 0201", 72, false}});
    row("reset_security_info", [] { return reset_security_info(0, nullptr, nullptr); },
        {{"dc000000" + le32(TAVRIX_GUARD_RESET_SECURITY_INFO).toHex(), 0, false}});
    // The length sits in bytes 2 to 5 here: 32768 is 0x8000, so 00 80 00 00. firmware_write and
    // the stream blocks carry theirs from byte 4.
    row("load_keys 32768", [] { return load_keys(0, g_buffer, 32768); }, {{"e0000080 0000", 32768, false}});
    row("ping", [] { return ping(0); }, {{"e1005049 4e47", 5, true}});
    // An add is two transfers. The first names the store in byte 3, the record length in bytes 8
    // to 11 (512 is 00 02 00 00) and here the extra argument 2 in byte 12; the second fetches 5
    // bytes, the new record number and the store that took it.
    row("synchro_key_add", [] { return synchro_key_add(0, kUserPin, 2, bytes(record), &number); },
        {{"d1000000 UUUUUUUU 00020000 02", 512, false}, {"d4", 5, true}});
    row("corporate_key_add", [] { return corporate_key_add(0, kAdminPin, bytes(record), &number); },
        {{"d1000001 AAAAAAAA 3e000000 00", 62, false}, {"d4", 5, true}});
    row("auth_entry_add", [] { return auth_entry_add(0, kUserPin, bytes(record), &number); },
        {{"d1000002 UUUUUUUU 00030000", 768, false}, {"d4", 5, true}});
    row("auth_group_add", [] { return auth_group_add(0, kUserPin, bytes(record), &number); },
        {{"d1000003 UUUUUUUU 00010000", 256, false}, {"d4", 5, true}});
    row("corporate_group_add", [] { return corporate_group_add(0, kAdminPin, bytes(record), &number); },
        {{"d1000005 AAAAAAAA fc000000", 252, false}, {"d4", 5, true}});
    row("synchro_key_delete", [] { return synchro_key_delete(0, kUserPin, 103); },
        {{"d2000000 UUUUUUUU 67000000", 0, false}});
    row("auth_entry_delete", [] { return auth_entry_delete(0, kUserPin, 7); }, {{"d2000002 UUUUUUUU 07000000", 0, false}});
    row("corporate_group_delete", [] { return corporate_group_delete(0, kAdminPin, 0x1ff); },
        {{"d2000005 AAAAAAAA ff010000", 0, false}});
    // List requests hold the first index in bytes 8 to 11, the count in byte 12 and the PIN kind
    // in byte 13. For 104 records from index 0 that is 00000000 68 01, and the length asked is the
    // count times the record size, 104 * 258 = 26832 bytes.
    row("synchro_key_list", [] { return synchro_key_list(0, kUserPin, 0, 104, g_buffer); },
        {{"d3000000 UUUUUUUU 00000000 6801", 104 * 258, true}});
    row("corporate_key_list user", [] { return corporate_key_list(0, kUserPin, 1, 255, 255, g_buffer); },
        {{"d3000001 UUUUUUUU ff000000 ff01", 255 * 32, true}});
    row("corporate_group_list admin", [] { return corporate_group_list(0, kAdminPin, 0, 510, 2, g_buffer); },
        {{"d3000005 AAAAAAAA fe010000 0200", 2 * 254, true}});
    row("auth_entry_list", [] { return auth_entry_list(0, kUserPin, 102, 98, g_buffer); },
        {{"d3000002 UUUUUUUU 66000000 6201", 98 * 642, true}});
    row("auth_group_list", [] { return auth_group_list(0, kUserPin, 0, 32, g_buffer); },
        {{"d3000003 UUUUUUUU 00000000 2001", 32 * 386, true}});
    row("auth_password_read", [] { return auth_password_read(0, kUserPin, 5, 1, g_buffer); },
        {{"d3000004 UUUUUUUU 05000000 0101", 128, true}});
    row("event_list", [] { return event_list(0, kAdminPin, 0, 255, g_buffer); },
        {{"d3000007 AAAAAAAA 00000000 ff00", 255 * 14, true}});
    row("reserved_record_list", [] { return reserved_record_list(0, kAdminPin, 0, 16, g_buffer); },
        {{"d3000006 AAAAAAAA 00000000 1000", 16 * 16, true}});
    row("auth_group_set_members", [] { return auth_group_set_members(0, kUserPin, 4, g_buffer); },
        {{"e5000000 UUUUUUUU 04000000", 128, false}});
    row("corporate_group_update", [] { return corporate_group_update(0, kAdminPin, 6, name); },
        {{"e8000000 AAAAAAAA 06000000", 224, false}});
    // Here the digest goes out with a receive: the same transfer that presents the PIN brings back
    // the 8-byte reply with the key reference.
    row("random_encrypt_begin", [] { return random_encrypt_begin(0, kUserPin, &context); },
        {{"d5000000 UUUUUUUU", 8, true}});
    // The row sets the reference itself because the shared context holds 0 after the row above,
    // whose reply is only a type byte. The reference goes first, in bytes 4 to 7, and pushes the
    // digest to bytes 8 to 11.
    row("random_decrypt_begin", [] {
            context.keyReference = 0xA1B2C3D4;
            return random_decrypt_begin(0, kUserPin, &context, &state);
        },
        {{"d6000000 d4c3b2a1 UUUUUUUU", 0, false}});
    row("synchro_encrypt_begin", [] { return synchro_encrypt_begin(0, kUserPin, 12); },
        {{"d7000000 0c000000 UUUUUUUU", 0, false}});
    row("synchro_decrypt_begin", [] { return synchro_decrypt_begin(0, kUserPin, 12); },
        {{"d8000000 0c000000 UUUUUUUU", 0, false}});
    // Byte 3 separates corporate from synchro under the same opcodes d7 and d8; key 300 is 0x12c,
    // so 2c 01 00 00.
    row("corporate_encrypt_begin", [] { return corporate_encrypt_begin(0, kUserPin, 300); },
        {{"d7000001 2c010000 UUUUUUUU", 0, false}});
    row("corporate_decrypt_begin", [] { return corporate_decrypt_begin(0, kUserPin, 300); },
        {{"d8000001 2c010000 UUUUUUUU", 0, false}});
    // One block is a write followed by a read of the same length, both carrying it in bytes 4 to
    // 7: 4096 is 0x1000, so 00 10 00 00.
    row("stream_transform_block", [] { return stream_transform_block(0, g_buffer, 4096); },
        {{"d9000000 00100000", 4096, false}, {"da000000 00100000", 4096, true}});
    row("corporate_decrypt_block", [] { return corporate_decrypt_block(0, g_buffer, 32768); },
        {{"d9000000 00800000", 32768, false}, {"da000000 00800000", 32768, true}});
    row("synchro_decrypt_end", [] { return synchro_decrypt_end(0); }, {{"db", 0, false}});
    row("firmware_erase", [] { return firmware_erase(0); },
        {{"c4000000" + le32(TAVRIX_GUARD_FIRMWARE_ERASE).toHex(), 0, false}});
    row("firmware_write 65536", [] { return firmware_write(0, g_buffer, 65536); },
        {{"c5000000 00000100", 65536, false}});
    row("firmware_finish", [] { return firmware_finish(0); }, {{"c6", 0, false}});
}

void TestCommandFraming::layout()
{
    QFETCH(Command, command);
    QFETCH(ExpectedList, expected);

    // The add result names the store that was written.
    QByteArray echo = QByteArray::fromHex("2a000000");
    // Relies on the row's tag: one containing _add gets byte 3 of its first block as the fifth
    // reply byte, for instance 05 for corporate_group_add. Without it the fake would supply 0,
    // which matches store 0 alone.
    if (QByteArray(QTest::currentDataTag()).contains("_add"))
        echo.append(char(cdb(expected.first().cdb).at(3)));
    fake().setReply(TAVRIX_OP_RECORD_ADD_RESULT, echo);

    QCOMPARE(command(), 0);
    const auto commands = fake().commands();
    QCOMPARE(commands.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        // The pattern is expanded only now because the data function runs before init, when the
        // fake may have no nonce yet.
        QCOMPARE(commands[i].cdb.toHex(), cdb(expected[i].cdb).toHex());
        QCOMPARE(commands[i].length, expected[i].length);
        QCOMPARE(commands[i].receive, expected[i].receive);
    }
    // A PIN-protected command asks for its challenge first, right after open.
    const bool withPin = expected.first().cdb.contains("UUUU") || expected.first().cdb.contains("AAAA");
    // The placeholder in the pattern is what marks a row as PIN-protected, so this also fails if a
    // command without a PIN asks for a challenge.
    QCOMPARE((uint8_t)fake().exchanges().first().cdb.at(0) == TAVRIX_OP_GET_CHALLENGE, withPin);
    QCOMPARE(fake().opens(), 1);
    QCOMPARE(fake().closes(), 1);
    // The digest (with the nonce, enough to try PINs offline) does not stay
    // in the process-wide command block once the lock is given back.
    if (withPin)
        QCOMPARE(fake().commandBlockAtClose().toHex(), QByteArray(16, 0).toHex());
}

void TestCommandFraming::initStorageData()
{
    char publicLabel[32] = {};
    char privateLabel[32] = {};
    memcpy(publicLabel, "PUBLIC", 6);
    // All 32 bytes are used and no terminator fits, so the label has to be sent by field width
    // rather than as a C string.
    memcpy(privateLabel, "0123456789abcdef0123456789abcdef", 32);
    QCOMPARE(init_storage(0, kUserPin, 1, 0, 0x00010800, 0x00020000, publicLabel, privateLabel, nullptr, nullptr), 0);
    const QByteArray data = fake().commands().first().data;
    QCOMPARE(data.size(), 72);
    // The two sizes are little-endian: 0x00010800 is 00 08 01 00 and 0x00020000 is 00 00 02 00.
    // The labels follow at offsets 8 and 40.
    QCOMPARE(data.left(8).toHex(), QByteArray("0008010000000200"));
    QCOMPARE(data.mid(8, 32), QByteArray(publicLabel, 32));
    QCOMPARE(data.mid(40, 32), QByteArray(privateLabel, 32));
}

// Each row holds a call that has to fail on its arguments alone, with the code expected. Upper
// limits are tried one step beyond a size that layout accepts, such as 32769 against 32768 for
// load_keys.
void TestCommandFraming::argumentsCheckedBeforeOpen_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<int>("code");
    static DeviceInfo info;
    static uint32_t number;
    static StreamContext context;
    auto row = [](const char* tag, Command c, int code) { QTest::newRow(tag) << c << code; };
    row("slot -1", [] { return get_device_info(-1, &info); }, TAVRIX_E_INVALID_DEVICE);
    row("slot 16", [] { return ping(16); }, TAVRIX_E_INVALID_DEVICE);
    row("slot -1 before pointer check", [] { return check_user_pin(-1, nullptr); }, TAVRIX_E_INVALID_DEVICE);
    row("missing record", [] { return get_device_info(0, nullptr); }, TAVRIX_E_WRONG_ARGUMENTS);
    row("missing PIN", [] { return check_admin_pin(0, nullptr); }, TAVRIX_E_WRONG_ARGUMENTS);
    row("missing device name", [] { return set_device_name(0, nullptr, kAdminPin); }, TAVRIX_E_WRONG_ARGUMENTS);
    row("missing new PIN", [] { return set_user_pin(0, nullptr, 1, kUserPin); }, TAVRIX_E_WRONG_ARGUMENTS);
    row("missing label", [] { return init_storage(0, kUserPin, 1, 0, 1, 1, nullptr, "x", nullptr, nullptr); }, TAVRIX_E_WRONG_ARGUMENTS);
    row("load_keys 32769", [] { return load_keys(0, g_buffer, 32769); }, TAVRIX_E_WRONG_ARGUMENTS);
    row("load_keys 0", [] { return load_keys(0, g_buffer, 0); }, TAVRIX_E_WRONG_ARGUMENTS);
    row("firmware_write 65537", [] { return firmware_write(0, g_buffer, 65537); }, TAVRIX_E_WRONG_ARGUMENTS);
    row("firmware_write 0", [] { return firmware_write(0, g_buffer, 0); }, TAVRIX_E_WRONG_ARGUMENTS);
    row("record_add length 0", [] { return record_add(0, 3, kUserPin, 1, g_buffer, 0, &number, 0); }, TAVRIX_E_WRONG_ARGUMENTS);
    row("record_add no result", [] { return record_add(0, 3, kUserPin, 1, g_buffer, 256, nullptr, 0); }, TAVRIX_E_WRONG_ARGUMENTS);
    row("record_list count 0", [] { return record_list(0, 7, kAdminPin, 0, 0, 0, g_buffer, 14); }, TAVRIX_E_WRONG_ARGUMENTS);
    row("event_list count 0", [] { return event_list(0, kAdminPin, 0, 0, g_buffer); }, TAVRIX_E_WRONG_ARGUMENTS);
    // 255 records of 258 bytes would be 65790 bytes, over the 65536 of the data area; 254 would
    // come to 65532.
    row("list above data area", [] { return synchro_key_list(0, kUserPin, 0, 255, g_buffer); }, TAVRIX_E_WRONG_ARGUMENTS);
    row("block 0", [] { return stream_transform_block(0, g_buffer, 0); }, TAVRIX_E_WRONG_ARGUMENTS);
    row("block 65537", [] { return synchro_encrypt_block(0, g_buffer, 65537); }, TAVRIX_E_WRONG_ARGUMENTS);
    row("block without buffer", [] { return corporate_encrypt_block(0, nullptr, 16); }, TAVRIX_E_WRONG_ARGUMENTS);
    row("random block without context", [] { return random_encrypt_block(0, nullptr, g_buffer, 16); }, TAVRIX_E_WRONG_ARGUMENTS);
    row("random decrypt without state", [] { return random_decrypt_begin(0, kUserPin, &context, nullptr); }, TAVRIX_E_WRONG_ARGUMENTS);
    row("random end without context", [] { return random_decrypt_end(0, nullptr, nullptr); }, TAVRIX_E_WRONG_ARGUMENTS);
}

void TestCommandFraming::argumentsCheckedBeforeOpen()
{
    QFETCH(Command, command);
    QFETCH(int, code);
    QCOMPARE(command(), code);
    QCOMPARE(fake().opens(), 0);
    QVERIFY(fake().exchanges().isEmpty());
}

// A PIN kind other than 0 or 1 is refused only after the nonce has been fetched, so unlike the
// argument errors above, these calls have already opened the transport when they fail and must
// close it again.
void TestCommandFraming::pinKindRejectedAfterChallenge_data()
{
    QTest::addColumn<Command>("command");
    static uint32_t number = 77;
    auto row = [](const char* tag, Command c) { QTest::newRow(tag) << c; };
    row("record_add kind 2", [] { return record_add(0, 3, kUserPin, 2, g_buffer, 256, &number, 0); });
    row("record_delete kind -1", [] { return record_delete(0, 3, kUserPin, -1, 1); });
    row("record_list kind 2", [] { return record_list(0, 1, kUserPin, 2, 0, 1, g_buffer, 32); });
    row("corporate_key_list kind 5", [] { return corporate_key_list(0, kUserPin, 5, 0, 1, g_buffer); });
    row("set_read_only_mode kind 2", [] { return set_read_only_mode(0, 1, 1, 2, kUserPin); });
    row("set_user_pin kind 3", [] { return set_user_pin(0, kUserPin, 3, kAdminPin); });
}

void TestCommandFraming::pinKindRejectedAfterChallenge()
{
    QFETCH(Command, command);
    QCOMPARE(command(), TAVRIX_E_WRONG_ARGUMENTS);
    // Only the challenge went out, and the transport was given back.
    QCOMPARE(fake().exchanges().size(), 1);
    QCOMPARE((uint8_t)fake().exchanges().first().cdb.at(0), (uint8_t)TAVRIX_OP_GET_CHALLENGE);
    QCOMPARE(fake().opens(), 1);
    QCOMPARE(fake().closes(), 1);
    QVERIFY(!fake().lockHeld());
}

// Each row pairs an opcode with a reply type that is wrong for it and names the memory the command
// would write, so the test can compare it byte by byte. ping has no output and passes a null
// pointer.
void TestCommandFraming::wrongReplyTypeLeavesOutput_data()
{
    QTest::addColumn<int>("opcode");
    QTest::addColumn<int>("replyType");
    QTest::addColumn<Command>("command");
    QTest::addColumn<void*>("out");
    QTest::addColumn<int>("size");
    static DeviceInfo info;
    static StorageInfo storage;
    static uint8_t security[6];
    static StreamContext context;
    QTest::newRow("device info, type 2") << 0xC0 << 2 << Command([] { return get_device_info(0, &info); })
                                         << (void*)&info << (int)sizeof info;
    QTest::newRow("storage info, type 1") << 0xC1 << 1 << Command([] { return get_storage_info(0, &storage); })
                                          << (void*)&storage << (int)sizeof storage;
    QTest::newRow("security info, type 2") << 0xC2 << 2 << Command([] { return get_security_info(0, security); })
                                           << (void*)security << 6;
    QTest::newRow("random begin, type 3") << 0xD5 << 3
                                          << Command([] { return random_encrypt_begin(0, kUserPin, &context); })
                                          << (void*)&context << (int)sizeof context;
    QTest::newRow("ping, type 4") << 0xE1 << 4 << Command([] { return ping(0); }) << (void*)nullptr << 0;
}

void TestCommandFraming::wrongReplyTypeLeavesOutput()
{
    QFETCH(int, opcode);
    QFETCH(int, replyType);
    QFETCH(Command, command);
    QFETCH(void*, out);
    QFETCH(int, size);
    // A reply full of plausible data behind the wrong type byte.
    QByteArray reply(188, char(0x33));
    // 188 bytes fill even the longest of these replies, storage info, so nothing but the first
    // byte is a reason to refuse it.
    reply[0] = char(replyType);
    fake().setReply((uint8_t)opcode, reply);
    if (out)
        memset(out, 0xA5, (size_t)size);
    QCOMPARE(command(), TAVRIX_E_WRONG_OPCODE);
    if (out)
        QCOMPARE(QByteArray((const char*)out, size), QByteArray(size, char(0xA5)));
    QCOMPARE(fake().closes(), fake().opens());
}

// The 32-byte reply is the type byte, three zero bytes, four little-endian words at offsets 4, 8,
// 12 and 16, and the 12 serial bytes from 20.
void TestCommandFraming::deviceInfoDecoded()
{
    QByteArray reply = QByteArray::fromHex("01000000") + le32(0xDEADBEEF) + le32(2) + le32(7) + le32(147) +
                       QByteArray::fromHex("0102030405060708090a0b0c");
    fake().setReply(TAVRIX_OP_GET_DEVICE_INFO, reply);
    DeviceInfo info;
    memset(&info, 0xA5, sizeof info);
    QCOMPARE(get_device_info(0, &info), 0);
    QCOMPARE(info.reserved0, 0xDEADBEEFu);
    QCOMPARE(info.mode, 2u);
    QCOMPARE(info.reserved2, 7u);
    QCOMPARE(info.firmwareVersion, 147u);
    QCOMPARE(QByteArray((const char*)info.serial, 12).toHex(), QByteArray("0102030405060708090a0b0c"));
}

// Feeds a packed reply and checks where each part ends up in the 196-byte struct. The reply is 4 +
// 40 + 16 + 4 * 32 = 188 bytes; the struct drops the type byte and gives each of the five texts a
// terminator, which moves every text to a new offset.
void TestCommandFraming::storageInfoSpread()
{
    // Compact reply: type, three flag bytes, ten words, then the texts back to back.
    QByteArray reply(1, 2);
    reply += QByteArray::fromHex("2b0301");
    // Each word repeats its 1-based position in all four bytes, so a value names the word it came
    // from: the eighth reads 0x08080808.
    for (uint32_t w = 0; w < 10; ++w)
        reply += le32(0x01010101u * (w + 1));
    reply += QByteArray("FLASHNAME-16BYTE");                 // 16
    reply += QByteArray("PUBL") + QByteArray(28, 0);         // 4-character label
    reply += QByteArray("abcdefghijklmnopqrstuvwxyz012345"); // 32-character label
    reply += QByteArray(32, 'S');
    reply += QByteArray(32, 'T');
    QCOMPARE(reply.size(), 188);
    fake().setReply(TAVRIX_OP_GET_STORAGE_INFO, reply);

    StorageInfo info;
    memset(&info, 0xA5, sizeof info);
    QCOMPARE(get_storage_info(0, &info), 0);
    const QByteArray raw(reinterpret_cast<const char*>(&info), sizeof info);
    QCOMPARE(raw.size(), 196);
    QCOMPARE(raw.left(4).toHex(), QByteArray("2b030100"));
    QCOMPARE(info.usbSectorSize, 0x01010101u);
    QCOMPARE(info.sdPublicSectors, 0x08080808u);
    QCOMPARE(info.reserved[1], 0x0a0a0a0au);
    QCOMPARE(raw.at(44), char(0));
    // Length 17 takes in the literal's terminating zero: 16 characters at 45 to 60 and the zero at
    // 61.
    QCOMPARE(raw.mid(45, 17), QByteArray("FLASHNAME-16BYTE", 17));
    // The 4-character label at 62..65, zeros up to and including 94.
    QCOMPARE(raw.mid(62, 4), QByteArray("PUBL"));
    QCOMPARE(raw.mid(66, 29), QByteArray(29, 0));
    QCOMPARE(QByteArray(info.usbPublicLabel), QByteArray("PUBL"));
    // The 32-character label at 95..126, terminated at 127.
    QCOMPARE(raw.mid(95, 33), QByteArray("abcdefghijklmnopqrstuvwxyz012345", 33));
    QCOMPARE(raw.mid(128, 33), QByteArray(32, 'S') + QByteArray(1, 0));
    // The label ends at 192 with its zero at 193; the last two bytes, 194 and 195, have to be
    // cleared as well, since the struct was prefilled with 0xA5.
    QCOMPARE(raw.mid(161, 35), QByteArray(32, 'T') + QByteArray(3, 0));
}

void TestCommandFraming::securityAndRawReadsCopied()
{
    // Only the six bytes from offset 4 are copied; the ee bytes after the type must not turn up in
    // the result.
    fake().setReply(TAVRIX_OP_GET_SECURITY_INFO, QByteArray::fromHex("03eeeeee a1a2 01 a3 02 05"));
    fake().setReply(TAVRIX_OP_GET_READ_ONLY_INFO, QByteArray::fromHex("0001"));
    fake().setReply(TAVRIX_OP_GET_LAST_DISCONNECTION_TIME, le32(1700000123));
    // 8 bytes of text and 248 zeros make 256. A copy that stopped at the first zero would miss the
    // z at the end.
    QByteArray name = QByteArray("Token \xd0\x98") + QByteArray(248, 0);
    name[255] = 'z'; // every one of the 256 bytes is copied
    fake().setReply(TAVRIX_OP_GET_DEVICE_NAME, name);

    SecurityInfo security;
    memset(&security, 0x55, sizeof security);
    QCOMPARE(get_security_info(0, reinterpret_cast<uint8_t*>(&security)), 0);
    QCOMPARE(QByteArray((const char*)&security, 6).toHex(), QByteArray("a1a201a30205"));
    QCOMPARE(security.userAttempts, (uint8_t)2);
    QCOMPARE(security.adminAttempts, (uint8_t)5);

    uint8_t allowed = 9, on = 9;
    QCOMPARE(get_read_only_info(0, &allowed, &on), 0);
    QCOMPARE(allowed, (uint8_t)0);
    QCOMPARE(on, (uint8_t)1);

    uint32_t seconds = 0;
    QCOMPARE(get_last_disconnection_time(0, &seconds), 0);
    QCOMPARE(seconds, 1700000123u);

    char back[256];
    memset(back, 0x55, sizeof back);
    QCOMPARE(get_device_name(0, back), 0);
    QCOMPARE(QByteArray(back, 256), name);
}

void TestCommandFraming::recordAddChecksStoreEcho()
{
    uint32_t number = 77;
    // The fifth byte says store 4 while auth_group_add writes to store 3, so the command fails and
    // must not hand out the number 9.
    fake().setReply(TAVRIX_OP_RECORD_ADD_RESULT, QByteArray::fromHex("0900000004"));
    QCOMPARE(auth_group_add(0, kUserPin, g_buffer, &number), TAVRIX_E_WRONG_STORAGE);
    QCOMPARE(number, 77u);
    QCOMPARE(fake().closes(), 1);

    fake().setReply(TAVRIX_OP_RECORD_ADD_RESULT, QByteArray::fromHex("0901000003"));
    // With the store that was asked for, the number is read little-endian: 09 01 00 00 is 0x109.
    QCOMPARE(auth_group_add(0, kUserPin, g_buffer, &number), 0);
    QCOMPARE(number, 0x109u);
}

// Each part refuses a different step and counts what still went out. reset between the parts drops
// the previous refusal and counters, along with the replies set in init.
void TestCommandFraming::firstErrorEndsCommand()
{
    uint32_t number = 77;
    // The write is refused (wrong PIN): no result read follows.
    fake().setRefusal(TAVRIX_OP_RECORD_ADD, TAVRIX_ST_WRONG_PIN);
    QCOMPARE(synchro_key_add(0, kUserPin, 0, g_buffer, &number), TAVRIX_E_WRONG_PIN);
    QCOMPARE(fake().commands().size(), 1);
    QCOMPARE(number, 77u);

    // A failed challenge sends nothing else.
    fake().reset();
    fake().setRefusal(TAVRIX_OP_GET_CHALLENGE, TAVRIX_ST_DEVICE_BUSY);
    QCOMPARE(check_admin_pin(0, kAdminPin), TAVRIX_E_DEVICE_BUSY);
    QCOMPARE(fake().exchanges().size(), 1);
    QCOMPARE(fake().closes(), 1);

    // A refused block write is not read back.
    fake().reset();
    fake().setRefusal(TAVRIX_OP_STREAM_BLOCK_WRITE, TAVRIX_ST_ILLEGAL_SEQUENCE);
    QCOMPARE(stream_transform_block(0, g_buffer, 64), TAVRIX_E_ILLEGAL_SEQUENCE);
    QCOMPARE(fake().commands().size(), 1);
    QCOMPARE(fake().closes(), 1);
}

// Follows the checksum register of a stream through encryption and decryption. Encryption keeps it
// in the StreamContext, decryption in a RandomDecryptState of its own, and random_decrypt_end
// succeeds only if the two agree.
void TestCommandFraming::randomStreamRegisters()
{
    fake().setReply(TAVRIX_OP_RANDOM_ENCRYPT_BEGIN, QByteArray::fromHex("09000000d4c3b2a1"));
    StreamContext context;
    QCOMPARE(random_encrypt_begin(0, kUserPin, &context), 0);
    QCOMPARE(QByteArray(context.magic, 4), QByteArray("tvxs"));
    QCOMPARE(context.keyReference, 0xA1B2C3D4u);
    QCOMPARE(context.crc, 0xFFFFFFFFu);

    // The encryption register covers the plaintext, not what the token returns.
    QByteArray block1 = filled(100, 'a');
    QByteArray block2 = filled(50, 'x');
    // Taken before encryption, because the block calls overwrite their buffers in place.
    const QByteArray plain = block1 + block2;
    QCOMPARE(random_encrypt_block(0, &context, (uint8_t*)block1.data(), 100), 0);
    QCOMPARE(random_encrypt_block(0, &context, (uint8_t*)block2.data(), 50), 0);
    // Two calls of 100 and 50 bytes must leave the same register as one pass over all 150. The
    // register is compared raw, with no final inversion.
    QCOMPARE(context.crc, tavrix_crc32_update_bytewise(0xFFFFFFFFu, plain.constData(), plain.size()));

    // Two decryptions interleaved on two drives keep their own registers.
    StreamContext other = context;
    other.crc = 0xFFFFFFFFu; // register of an empty stream
    RandomDecryptState first, second;
    QCOMPARE(random_decrypt_begin(0, kUserPin, &context, &first), 0);
    QCOMPARE(random_decrypt_begin(1, kUserPin, &other, &second), 0);
    // The buffers hold the XORed bytes from the encryption; the fake XORs with 0x5A once more, so
    // decryption returns the plaintext.
    QCOMPARE(random_decrypt_block(0, &first, (uint8_t*)block1.data(), 100), 0);
    // Comes between the two blocks of the first stream, so a register shared by both streams would
    // fail one of the end checks.
    QCOMPARE(random_decrypt_end(1, &second, &other), 0); // nothing decrypted there
    QCOMPARE(random_decrypt_block(0, &first, (uint8_t*)block2.data(), 50), 0);
    QCOMPARE(block1 + block2, plain);
    QCOMPARE(random_decrypt_end(0, &first, &context), 0);

    // A context whose register does not match the plaintext fails at the end.
    QCOMPARE(random_decrypt_begin(0, kUserPin, &context, &first), 0);
    // Ten bytes give a register other than the one context holds for all 150.
    QCOMPARE(random_decrypt_block(0, &first, (uint8_t*)block1.data(), 10), 0);
    QCOMPARE(random_decrypt_end(0, &first, &context), TAVRIX_E_WRONG_CRC);

    // A failed block leaves the register as it was.
    QCOMPARE(random_decrypt_begin(0, kUserPin, &context, &first), 0);
    fake().setRefusal(TAVRIX_OP_STREAM_BLOCK_WRITE, TAVRIX_ST_ERROR);
    QCOMPARE(random_decrypt_block(0, &first, (uint8_t*)block1.data(), 10), TAVRIX_E_ERROR);
    QCOMPARE(first.crc, 0xFFFFFFFFu);
}

// The lambdas run later, in secretsWipedFromDataArea, so they fill the shared buffers and script
// their replies themselves: a reply set here would be erased by init.
void TestCommandFraming::secretsWipedFromDataArea_data()
{
    // Each command moves a secret through the data area: out to the token
    // (then it must show in a sent exchange) or back into the caller's buffer.
    QTest::addColumn<Command>("command");
    QTest::addColumn<bool>("sent");
    static uint32_t number;
    static QByteArray block;
    auto row = [](const char* tag, bool sent, Command c) { QTest::newRow(tag) << c << sent; };
    row("new user PIN", true, [] { return set_user_pin(0, bytes(secret()), 1, kUserPin); });
    row("new administrator PIN", true, [] { return set_admin_pin(0, bytes(secret()), kAdminPin); });
    row("key block", true, [] {
        // Clears what earlier rows left in the shared buffer, so the block holds the secret once,
        // at offset 1000.
        memset(g_buffer, 0, TAVRIX_KEY_BLOCK_SIZE);
        memcpy(g_buffer + 1000, secret().constData(), 16);
        return load_keys(0, g_buffer, TAVRIX_KEY_BLOCK_SIZE);
    });
    row("synchro key record", true, [] {
        memset(g_buffer, 0, 512);
        memcpy(g_buffer + 300, secret().constData(), 16);
        return synchro_key_add(0, kUserPin, 0, g_buffer, &number);
    });
    row("plain block sent", true, [] {
        block = secret().repeated(8);
        return stream_transform_block(0, (uint8_t*)block.data(), (uint32_t)block.size());
    });
    row("password read back", false, [] {
        fake().setReply(TAVRIX_OP_RECORD_LIST, secret());
        const int rc = auth_password_read(0, kUserPin, 3, 1, g_buffer);
        // Returns -1 if the secret did not reach the caller, so the row cannot pass merely because
        // no secret was ever in the data area.
        return rc == 0 && QByteArray((const char*)g_buffer, 16) != secret() ? -1 : rc;
    });
    row("plain block returned", false, [] {
        // The fake answers with the block XOR 0x5A.
        block = secret().repeated(8);
        // XOR twice gives the original: sending secret ^ 0x5A makes the fake return the secret
        // itself, which the command must then deliver and clear.
        for (char& c : block)
            c = char(c ^ 0x5A);
        const int rc = stream_transform_block(0, (uint8_t*)block.data(), (uint32_t)block.size());
        return rc == 0 && block != secret().repeated(8) ? -1 : rc;
    });
}

void TestCommandFraming::secretsWipedFromDataArea()
{
    QFETCH(Command, command);
    QFETCH(bool, sent);
    // Number 0 and store 0, the echo that synchro_key_add needs to succeed; the other rows do not
    // request it.
    fake().setReply(TAVRIX_OP_RECORD_ADD_RESULT, QByteArray::fromHex("0000000000"));
    QCOMPARE(command(), 0);
    if (sent) {
        bool travelled = false;
        for (const auto& e : fake().exchanges())
            travelled = travelled || e.data.contains(secret());
        QVERIFY(travelled);
    }
    // No copy stays in the process-wide area once the lock is given back.
    QVERIFY(!fake().dataArea().contains(secret()));
}

// Runs without an application object, as nothing here needs an event loop. The .moc include
// follows because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestCommandFraming)
#include "tst_command_framing.moc"
