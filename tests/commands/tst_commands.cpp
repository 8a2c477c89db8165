// Every device command against the token emulator process, over the real
// transport and its Unix-domain sockets.
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_hash.h"
#include "EmulatorProcess.h"
#include "protocol/protocol_core.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

using Command = std::function<int()>;
using AddRecord = std::function<int(int, const uint8_t*, uint32_t*)>;
using ListRecords = std::function<int(int, uint32_t, uint8_t, void*)>;
using DeleteRecord = std::function<int(int, uint32_t)>;
// Registers the std::function types with Qt's meta-type system so that QTest::addColumn and QFETCH
// can carry a callable in a data row. The four aliases must keep different signatures: two with
// the same one would be a single type, declared twice.
Q_DECLARE_METATYPE(Command)
Q_DECLARE_METATYPE(AddRecord)
Q_DECLARE_METATYPE(ListRecords)
Q_DECLARE_METATYPE(DeleteRecord)

namespace {

// A PIN as the commands take it: 16 bytes, padded with zeros, with longer text cut at 16. "1234"
// becomes 31 32 33 34 in hex followed by twelve zero bytes.
struct Pin
{
    uint8_t bytes[16] = {};
    explicit Pin(const char* text) { memcpy(bytes, text, std::min<size_t>(strlen(text), 16)); }
    // Lets a Pin stand wherever a command wants a byte pointer. The pointer leads into the object
    // itself, so a temporary such as Pin("99999") is good only until the end of the call it is
    // passed to.
    operator const uint8_t*() const { return bytes; }
};

// kUser and kAdmin must match the texts startToken passes to provision(). Tests that set a PIN set
// these same values again, so the shared token stays usable for the tests that follow.
const Pin kUser("1234");
const Pin kAdmin("87654321");
const Pin kWrong("0000");

// The slots currently announced, filled and emptied only by the two callbacks below. The set is
// ordered, so slotsOf returns ascending numbers and first() on its result is the lowest slot.
std::set<int>& presentSlots()
{
    static std::set<int> drives;
    return drives;
}

// Registered by initTestCase. A second arrival of the same slot changes nothing, as the set holds
// it once.
int onArrived(int slot)
{
    presentSlots().insert(slot);
    return 0;
}

// Counterpart of onArrived; erasing a slot that is not in the set does nothing.
int onRemoved(int slot)
{
    presentSlots().erase(slot);
    return 0;
}

// Feeds a device-arrival message to the event loop by hand. The waits call it before each slotsOf,
// because presentSlots changes only through callbacks and would otherwise stay as it was.
void rescan()
{
    TransportMessage message{TRANSPORT_MSG_DEVICECHANGE, TRANSPORT_DEVICE_ARRIVAL};
    events_loop(&message);
}

// Turns the 12 raw serial bytes into 24 lowercase hex digits, the form in which slots are matched
// with EmulatorProcess::serialHex().
QString serialOf(const DeviceInfo& info)
{
    return QString::fromLatin1(QByteArray((const char*)info.serial, 12).toHex());
}

// Slots whose drive answers with `serial` (and, if given, `mode`).
QVector<int> slotsOf(const QString& serial, uint32_t mode = 0)
{
    // The serial keeps the tokens apart when several emulators run at once. A slot that fails to
    // answer is skipped rather than reported, so callers can poll while a token is restarting. A
    // mode of 0 means any mode.
    QVector<int> result;
    for (int slot : presentSlots()) {
        DeviceInfo info;
        if (get_device_info(slot, &info) == 0 && serialOf(info) == serial && (mode == 0 || info.mode == mode))
            result.append(slot);
    }
    return result;
}

// The bytes differ from run to run, so a test can compare results only with its own copy of what
// it sent.
QByteArray randomBytes(int size)
{
    QByteArray b(size, 0);
    for (char& c : b)
        c = char(QRandomGenerator::global()->bounded(256));
    return b;
}

// The non-const data() call detaches an implicitly shared QByteArray. After "buffer = plain",
// encrypting through this pointer therefore changes buffer in place and leaves plain intact for
// the later comparison.
uint8_t* data(QByteArray& b)
{
    return reinterpret_cast<uint8_t*>(b.data());
}

// A listed record slot opens with a little-endian 16-bit status. The tests compare it with
// TAVRIX_RECORD_EMPTY to tell free slots from used ones.
uint16_t statusWord(const uint8_t* slot)
{
    return get_le16(slot);
}

// Encrypts `plain` with a fresh random key in blocks of `block` bytes.
int encryptRandom(int slot, QByteArray& buffer, int block, StreamContext* context)
{
    // The begin call fills the context, which the matching decryption needs. Each block is
    // encrypted in place, and the last may be short: 12388 bytes in blocks of 4096 go out as three
    // full blocks and one of 100.
    int rc = random_encrypt_begin(slot, kUser, context);
    for (int at = 0; rc == 0 && at < buffer.size(); at += block)
        rc = random_encrypt_block(slot, context, data(buffer) + at, (uint32_t)std::min(block, buffer.size() - at));
    // Sent even after a failed begin or block, so that no open stream is left to disturb the next
    // command. The first error wins; the result of the end call counts only when all before it
    // succeeded.
    const int end = random_encrypt_end(slot);
    return rc != 0 ? rc : end;
}

// Reverses encryptRandom in place with the context it produced. The block size may differ from the
// one used to encrypt, but the checksum is judged only when the whole stream has passed through.
int decryptRandom(int slot, QByteArray& buffer, int block, const StreamContext& context)
{
    RandomDecryptState state;
    int rc = random_decrypt_begin(slot, kUser, &context, &state);
    for (int at = 0; rc == 0 && at < buffer.size(); at += block)
        rc = random_decrypt_block(slot, &state, data(buffer) + at, (uint32_t)std::min(block, buffer.size() - at));
    if (rc != 0) {
        // Closes the stream after a failure as well, but drops this result: the caller should see
        // the error that stopped the loop, not the checksum mismatch that a half-read stream would
        // bring.
        random_decrypt_end(slot, &state, &context);
        return rc;
    }
    // Here the result matters, for the end call compares the register in state with the checksum
    // in context.
    return random_decrypt_end(slot, &state, &context);
}

// These buffers are global because the row lambdas run after the _data function that made them has
// returned.
char g_name[256];
uint8_t g_buffer[65536];

// The storage layout the rows and tests below rely on: USB 16 MiB public and
// 32 MiB private, SD 64 and 64 MiB. Whoever relies on it lays it out first,
// so a row or test passes alone as well as after the others.
int layOutStorages(int slot)
{
    // Both labels are fixed fields of 32 bytes, zero-filled after the text.
    static char publicLabel[32] = "PUBLIC";
    static char privateLabel[32] = "PRIVATE";
    // Sizes are in sectors, 2048 to the MiB: 16 * 2048 = 32768 sectors are 16 MiB. USB takes 48 of
    // the 64 MiB that initTestCase gives the shared token, and SD takes all of its 128, so larger
    // figures here need larger start arguments there.
    const int usb = init_storage(slot, kUser, TAVRIX_STORAGE_USB, TAVRIX_INIT_STORAGE_FULL, 16 * 2048, 32 * 2048,
                                 publicLabel, privateLabel, nullptr, nullptr);
    // A USB failure ends the set-up with its own code, so a row that returns this value shows the
    // step that failed.
    if (usb != TAVRIX_OK)
        return usb;
    return init_storage(slot, kUser, TAVRIX_STORAGE_SD, TAVRIX_INIT_STORAGE_FULL, 64 * 2048, 64 * 2048, publicLabel,
                        privateLabel, nullptr, nullptr);
}

} // namespace

// Most tests share one provisioned token, m_emu, reached through m_slot. Qt Test runs the slots in
// declaration order, so a test must hand that token on with the same PINs, no stray records and no
// open stream. Tests that block PINs, count events, reset the token or change its firmware start
// an emulator of their own.
class TestCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void mainPaths_data();
    void mainPaths();
    void informationRecords();
    void diskLabelSpread_data();
    void diskLabelSpread();
    void pinErrors_data();
    void pinErrors();
    void faultInjection_data();
    void faultInjection();
    void blockedPins();
    void records_data();
    void records();
    void recordUpdates();
    void corporateKeyListInThreeRequests();
    void eventLog();
    void randomKeyStream_data();
    void randomKeyStream();
    void randomKeyStreamIntegrity();
    void randomDecryptionsOnTwoTokensInterleaved();
    void storedKeyStreams();
    void initializationSequence();
    void loaderRoundTrip();

private:
    // Starts a token with the given extra arguments, provisioned unless told
    // otherwise, and returns its drives once enumerated.
    bool startToken(TavrixTest::EmulatorProcess& emu, const QStringList& args, bool provision,
                    QVector<int>* drives, uint32_t mode = TAVRIX_MODE_FIRMWARE);

    // The shared token's process, alive until the test object is destroyed.
    TavrixTest::EmulatorProcess m_emu;
    // The lowest slot of the shared token; -1 until initTestCase has found it.
    int m_slot = -1;
};

// Starts the process, provisions it if asked, then rescans for up to ten seconds until the right
// number of slots answers with this serial and mode. On a timeout *drives holds the last
// incomplete set, so callers must check the result first.
bool TestCommands::startToken(TavrixTest::EmulatorProcess& emu, const QStringList& args, bool provision,
                              QVector<int>* drives, uint32_t mode)
{
    emu.setArgs(args);
    if (!emu.start())
        return false;
    if (provision && !emu.provision("1234", "87654321"))
        return false;
    // In firmware mode a token shows four drives, also when started with --no-sd; in loader mode
    // it shows one.
    const int expected = mode == TAVRIX_MODE_LOADER ? 1 : 4;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        rescan();
        *drives = slotsOf(emu.serialHex(), mode);
        // Only the exact count is accepted, so a token that is still enumerating is not taken as
        // ready.
        if (drives->size() == expected)
            return true;
        // qWait keeps the Qt event loop turning between two attempts, which a plain sleep would
        // not.
        QTest::qWait(20);
    }
    return false;
}

void TestCommands::initTestCase()
{
    // Static, so the pointer given to protocol_init stays valid after this function returns.
    static const DeviceCallbacks callbacks = {onArrived, onRemoved};
    QCOMPARE(protocol_init(&callbacks), 0);
    QCOMPARE(events_loop(nullptr), 0);
    QVector<int> drives;
    // The sizes leave room for layOutStorages: 16 + 32 MiB on USB and 64 + 64 MiB on SD. If this
    // check fails, Qt Test runs none of the test functions, so none of them meets an m_slot of -1.
    QVERIFY(startToken(m_emu, {"--usb-mib", "64", "--sd-mib", "128"}, true, &drives));
    m_slot = drives.first();
}

void TestCommands::cleanupTestCase()
{
    // The shared emulator is still running at this point, since m_emu goes only with the test
    // object.
    protocol_deinit();
}

void TestCommands::mainPaths_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<int>("code");
    // Static because the lambdas below write to them after this function has returned. A [=]
    // capture copies only automatic variables; statics are used directly.
    static DeviceInfo info;
    static StorageInfo storage;
    static uint8_t security[6];
    static uint8_t a, b;
    static uint32_t seconds;
    static char publicLabel[32] = "PUBLIC";
    static char privateLabel[32] = "PRIVATE";
    // The lambdas copy the pointer, not the number, so each row reads m_slot at the moment it
    // runs.
    const int* s = &m_slot;
    // A row without a code expects 0, success.
    auto row = [](const char* tag, Command c, int code = 0) { QTest::newRow(tag) << c << code; };
    // Each row sets up what it reads, so any row also passes alone.
    row("get_device_info", [=] { return get_device_info(*s, &info); });
    row("get_security_info", [=] { return get_security_info(*s, security); });
    row("get_storage_info", [=] { return get_storage_info(*s, &storage); });
    row("get_read_only_info", [=] { return get_read_only_info(*s, &a, &b); });
    row("set_device_name", [=] {
        memset(g_name, 0, sizeof g_name);
        strcpy(g_name, "Token of tests");
        return set_device_name(*s, g_name, kAdmin);
    });
    // Sets the name first, then overwrites the buffer with 0x55 before reading into it. If the
    // set-up fails, its code is returned instead of the code of a read that proves nothing.
    row("get_device_name", [=] {
        memset(g_name, 0, sizeof g_name);
        strcpy(g_name, "Token of tests");
        const int set = set_device_name(*s, g_name, kAdmin);
        memset(g_name, 0x55, sizeof g_name);
        return set != TAVRIX_OK ? set : get_device_name(*s, g_name);
    });
    row("set_connection_time", [=] { return set_connection_time(*s, 1700000000); });
    row("get_last_disconnection_time", [=] { return get_last_disconnection_time(*s, &seconds); });
    row("reset_storage_flags", [=] { return reset_storage_flags(*s, TAVRIX_SF_NEW_SD | TAVRIX_SF_NEW_USB); });
    row("check_user_pin", [=] { return check_user_pin(*s, kUser); });
    row("check_admin_pin", [=] { return check_admin_pin(*s, kAdmin); });
    // The two numbers are what get_read_only_info later reports as "allowed" and "on". Of the
    // three rows the administrator's allows the switch, the user's turns it on and the last turns
    // it off, so the rows that write to storage do not meet a read-only token.
    row("set_read_only_mode admin", [=] { return set_read_only_mode(*s, 1, 0, TAVRIX_PIN_KIND_ADMIN, kAdmin); });
    row("set_read_only_mode user", [=] { return set_read_only_mode(*s, 1, 1, TAVRIX_PIN_KIND_USER, kUser); });
    row("set_read_only_mode user off", [=] { return set_read_only_mode(*s, 1, 0, TAVRIX_PIN_KIND_USER, kUser); });
    row("init_storage usb", [=] {
        return init_storage(*s, kUser, TAVRIX_STORAGE_USB, TAVRIX_INIT_STORAGE_FULL, 16 * 2048, 32 * 2048,
                            publicLabel, privateLabel, nullptr, nullptr);
    });
    row("init_storage sd", [=] {
        return init_storage(*s, kUser, TAVRIX_STORAGE_SD, TAVRIX_INIT_STORAGE_FULL, 64 * 2048, 64 * 2048,
                            publicLabel, privateLabel, nullptr, nullptr);
    });
    // Formatting the private part needs a storage that is already laid out, so both are set up
    // first. The sizes are 0 because this action sets no new ones.
    row("init_storage format private", [=] {
        const int laidOut = layOutStorages(*s);
        return laidOut != TAVRIX_OK ? laidOut
                                    : init_storage(*s, kUser, TAVRIX_STORAGE_SD, TAVRIX_INIT_STORAGE_FORMAT_PRIVATE, 0,
                                                   0, publicLabel, privateLabel, nullptr, nullptr);
    });
    row("mount_private_disks both", [=] {
        const int laidOut = layOutStorages(*s);
        return laidOut != TAVRIX_OK ? laidOut : mount_private_disks(*s, kUser, 3);
    });
    // Run alone, this row finds nothing mounted, and 0 is expected then too.
    row("unmount_private_disks both", [=] { return unmount_private_disks(*s, 3); });
    // The alarm PIN differs from kUser, kAdmin and kWrong, so no other test enters it by accident.
    row("set_alarm_pin", [=] { return set_alarm_pin(*s, Pin("99999"), kUser); });
    // The new PIN comes before the kind and the PIN that authorizes the change. New and old are
    // equal here and in the next two rows, so the shared token keeps its PINs.
    row("set_user_pin change", [=] { return set_user_pin(*s, kUser, TAVRIX_PIN_KIND_USER, kUser); });
    row("set_user_pin reset", [=] { return set_user_pin(*s, kUser, TAVRIX_PIN_KIND_ADMIN, kAdmin); });
    row("set_admin_pin", [=] { return set_admin_pin(*s, kAdmin, kAdmin); });
    row("ping", [=] { return ping(*s); });
    // A block of the right size is refused for the token's state, as provisioning has already
    // loaded keys. The next row is one byte longer, and there the length is what is refused.
    row("load_keys on a token with keys", [=] { return load_keys(*s, g_buffer, TAVRIX_KEY_BLOCK_SIZE); }, TAVRIX_E_KEYS_ALREADY_SET);
    row("load_keys 32769", [=] { return load_keys(*s, g_buffer, TAVRIX_KEY_BLOCK_SIZE + 1); }, TAVRIX_E_WRONG_ARGUMENTS);
    row("firmware_write 65537", [=] { return firmware_write(*s, g_buffer, 65537); }, TAVRIX_E_WRONG_ARGUMENTS);
    row("record_add kind 2", [=] {
        uint32_t n;
        return record_add(*s, TAVRIX_STORE_AUTH_GROUPS, kUser, 2, g_buffer, 256, &n, 0);
    }, TAVRIX_E_WRONG_ARGUMENTS);
    // 14 is the size of one event log slot, the same stride eventLog uses; the count of 0 is what
    // makes the call wrong.
    row("record_list count 0", [=] { return record_list(*s, 7, kAdmin, 0, 0, 0, g_buffer, 14); }, TAVRIX_E_WRONG_ARGUMENTS);
    // Relies on every earlier stream having been ended, which is one reason encryptRandom and
    // decryptRandom close theirs on failure too.
    row("stream block without a stream", [=] { return stream_transform_block(*s, g_buffer, 16); }, TAVRIX_E_ILLEGAL_SEQUENCE);
}

void TestCommands::mainPaths()
{
    QFETCH(Command, command);
    QFETCH(int, code);
    QCOMPARE(command(), code);
}

void TestCommands::informationRecords()
{
    DeviceInfo info;
    QCOMPARE(get_device_info(m_slot, &info), 0);
    QCOMPARE(info.mode, (uint32_t)TAVRIX_MODE_FIRMWARE);
    QCOMPARE(serialOf(info), m_emu.serialHex());

    SecurityInfo security;
    // The same record that other tests read as six plain bytes, seen here through its struct.
    QCOMPARE(get_security_info(m_slot, reinterpret_cast<uint8_t*>(&security)), 0);
    QVERIFY(security.initialized != 0);
    QVERIFY(security.userAttempts > 0);
    QVERIFY(security.adminAttempts > 0);

    // Name round trip.
    char name[256] = {};
    // Bytes above 0x7F check that the name passes through unchanged rather than being treated as
    // ASCII.
    strcpy(name, "Name \xd0\x98\xd0\xbc\xd1\x8f"); // UTF-8
    QCOMPARE(set_device_name(m_slot, name, kAdmin), 0);
    char back[256];
    // The filler makes the comparison cover the whole field: any of the 256 bytes that the read
    // left alone would still be 0x55 where zero padding is expected.
    memset(back, 0x55, sizeof back);
    QCOMPARE(get_device_name(m_slot, back), 0);
    QCOMPARE(QByteArray(back, 256), QByteArray(name, 256));

    // Read-only switch as the administrator allows it.
    QCOMPARE(set_read_only_mode(m_slot, 0, 1, TAVRIX_PIN_KIND_ADMIN, kAdmin), 0);
    // 9 is neither of the two valid answers, so an output that is never written fails the checks.
    uint8_t allowed = 9, on = 9;
    QCOMPARE(get_read_only_info(m_slot, &allowed, &on), 0);
    QCOMPARE(allowed, (uint8_t)0);
    QCOMPARE(on, (uint8_t)1);
    // Also puts the shared token back to writable for the tests that follow.
    QCOMPARE(set_read_only_mode(m_slot, 1, 0, TAVRIX_PIN_KIND_ADMIN, kAdmin), 0);
    QCOMPARE(get_read_only_info(m_slot, &allowed, &on), 0);
    QCOMPARE(allowed, (uint8_t)1);
    QCOMPARE(on, (uint8_t)0);

    // Storages, mount state and the "new card" flags.
    QCOMPARE(layOutStorages(m_slot), 0);
    StorageInfo storage;
    QCOMPARE(get_storage_info(m_slot, &storage), 0);
    QVERIFY(storage.flags & TAVRIX_SF_USB_PRESENT);
    QVERIFY(storage.flags & TAVRIX_SF_SD_PRESENT);
    // 32 * 2048 = 65536 sectors, the 32 MiB private part from layOutStorages.
    QCOMPARE(storage.usbPrivateSectors, 32u * 2048u);
    QCOMPARE(storage.sdPublicSectors, 64u * 2048u);
    QVERIFY(storage.usbState & TAVRIX_SS_INITIALIZED);
    QVERIFY(storage.sdState & TAVRIX_SS_OWN_KEYS);
    // Only SD is mounted, so a mask applied to the wrong storage would show in the USB flag
    // checked below.
    QCOMPARE(mount_private_disks(m_slot, kUser, TAVRIX_STORAGE_MASK_SD), 0);
    QCOMPARE(get_storage_info(m_slot, &storage), 0);
    QVERIFY(storage.flags & TAVRIX_SF_SD_PRIVATE_MOUNTED);
    QVERIFY(!(storage.flags & TAVRIX_SF_USB_PRIVATE_MOUNTED));
    QCOMPARE(unmount_private_disks(m_slot, TAVRIX_STORAGE_MASK_SD), 0);
    QCOMPARE(get_storage_info(m_slot, &storage), 0);
    QVERIFY(!(storage.flags & TAVRIX_SF_SD_PRIVATE_MOUNTED));
}

void TestCommands::diskLabelSpread_data()
{
    // One label leaves most of its field empty; the other fills all 32 bytes and has no
    // terminator, which catches code that treats labels as C strings.
    QTest::addColumn<QByteArray>("label");
    QTest::newRow("4 characters") << QByteArray("DATA");
    QTest::newRow("32 characters") << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
}

void TestCommands::diskLabelSpread()
{
    QFETCH(QByteArray, label);
    char publicLabel[32] = {};
    char privateLabel[32] = {};
    memcpy(publicLabel, label.constData(), (size_t)label.size());
    // With no zero byte among the 32, a public label that ran over its end, or a private one that
    // started early, would change what is read back.
    memset(privateLabel, 'P', sizeof privateLabel); // a full neighbour field
    QCOMPARE(layOutStorages(m_slot), 0); // labels are set on an initialized storage
    // The LABELS action takes no sizes, hence the zeros; the layout made just before stays.
    QCOMPARE(init_storage(m_slot, kUser, TAVRIX_STORAGE_USB, TAVRIX_INIT_STORAGE_LABELS, 0, 0, publicLabel,
                          privateLabel, nullptr, nullptr),
             0);
    StorageInfo info;
    // Filler that is neither zero nor a label character, so bytes missing from the answer cannot
    // pass as padding.
    memset(&info, 0xA5, sizeof info);
    QCOMPARE(get_storage_info(m_slot, &info), 0);
    const QByteArray raw(reinterpret_cast<const char*>(&info), sizeof info);
    // The public label starts at byte 62 and its field ends at 95: 33 bytes, 32 characters and a
    // final zero. "DATA" is thus followed by 95 - 62 - 4 = 29 zeros, the long label by just one.
    // The private label takes 95 to 126, with its zero at 127.
    QCOMPARE(raw.mid(62, label.size()), label);
    QCOMPARE(raw.mid(62 + label.size(), 95 - 62 - label.size()), QByteArray(95 - 62 - label.size(), 0));
    QCOMPARE(raw.mid(95, 32), QByteArray(32, 'P'));
    QCOMPARE(raw.at(127), char(0));
    QCOMPARE(QByteArray(info.usbPublicLabel), label);
}

void TestCommands::pinErrors_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<int>("code");
    const int* s = &m_slot;
    auto row = [](const char* tag, Command c, int code) { QTest::newRow(tag) << c << code; };
    // Commands guarded by the user PIN answer with the PIN error, those guarded by the
    // administrator PIN with the PUK error. The rows check that the two are not mixed up.
    row("check_user_pin", [=] { return check_user_pin(*s, kWrong); }, TAVRIX_E_WRONG_PIN);
    row("check_admin_pin", [=] { return check_admin_pin(*s, kWrong); }, TAVRIX_E_WRONG_PUK);
    row("mount with a wrong user PIN", [=] { return mount_private_disks(*s, kWrong, 1); }, TAVRIX_E_WRONG_PIN);
    row("set_device_name with a wrong admin PIN", [=] { return set_device_name(*s, g_name, kWrong); }, TAVRIX_E_WRONG_PUK);
    // The kind, 0 here, selects the PIN that is checked. It is the administrator's, so the PUK
    // error is expected although the user PIN is the one being set.
    row("set_user_pin reset with a wrong admin PIN", [=] { return set_user_pin(*s, kUser, 0, kWrong); }, TAVRIX_E_WRONG_PUK);
    row("event_list with a wrong admin PIN", [=] { return event_list(*s, kWrong, 0, 1, g_buffer); }, TAVRIX_E_WRONG_PUK);
    row("random_encrypt_begin with a wrong user PIN", [=] {
        StreamContext c;
        return random_encrypt_begin(*s, kWrong, &c);
    }, TAVRIX_E_WRONG_PIN);
}

void TestCommands::pinErrors()
{
    QFETCH(Command, command);
    QFETCH(int, code);
    QCOMPARE(command(), code);
    // A good PIN resets the counters so the rows do not add up to a block.
    QCOMPARE(check_user_pin(m_slot, kUser), 0);
    QCOMPARE(check_admin_pin(m_slot, kAdmin), 0);
}

void TestCommands::faultInjection_data()
{
    // The opcode is text because it is handed to the emulator's control command as it stands. The
    // status is what the token will answer, the code what the library must make of it.
    QTest::addColumn<QString>("opcode");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");
    QTest::newRow("device info refused busy") << "0xC0" << int(TAVRIX_ST_DEVICE_BUSY) << int(TAVRIX_E_DEVICE_BUSY);
    QTest::newRow("challenge refused locked") << "0xCD" << int(TAVRIX_ST_LOCKED) << int(TAVRIX_E_DEVICE_LOCKED);
    QTest::newRow("record list refused write protected") << "0xD3" << int(TAVRIX_ST_WRITE_PROTECTED) << int(TAVRIX_E_WRITE_PROTECTED);
}

void TestCommands::faultInjection()
{
    QFETCH(QString, opcode);
    QFETCH(int, status);
    QFETCH(int, code);
    // Arms the emulator to fail one command with this opcode. It must come directly before the
    // call under test, as an earlier command with the same opcode would use the failure up.
    QVERIFY(m_emu.ctl({"fail", opcode, "1", QString::number(status)}));
    DeviceInfo info;
    memset(&info, 0xA5, sizeof info);
    int rc = 0;
    // Picks a command that sends the armed opcode: the PIN check starts with challenge 0xCD, and
    // the event list reads records with 0xD3. The last branch takes every other opcode, so a new
    // row may need a branch of its own.
    if (opcode == "0xC0")
        rc = get_device_info(m_slot, &info);
    else if (opcode == "0xCD")
        rc = check_user_pin(m_slot, kUser);
    else
        rc = event_list(m_slot, kAdmin, 0, 1, g_buffer);
    QCOMPARE(rc, code);
    // A refused query must leave the caller's struct untouched. This bears only on the 0xC0 row;
    // the other commands are never given info.
    QCOMPARE(QByteArray((const char*)&info, sizeof info), QByteArray(sizeof info, char(0xA5)));
    // The failure was one-shot and the transport was given back.
    QCOMPARE(get_device_info(m_slot, &info), 0);
    QCOMPARE(check_user_pin(m_slot, kUser), 0);
}

void TestCommands::blockedPins()
{
    // A token of its own, because blocked PINs would make the shared one useless for the tests
    // that follow.
    TavrixTest::EmulatorProcess emu;
    QVector<int> drives;
    QVERIFY(startToken(emu, {"--attempts", "2", "--no-sd"}, true, &drives));
    const int slot = drives.first();
    // Two wrong tries use up the two attempts of each PIN. The try that takes the last attempt may
    // be answered as wrong or as already blocked, so both codes are accepted.
    for (int i = 0; i < 2; ++i) {
        const int user = check_user_pin(slot, kWrong);
        QVERIFY2(user == TAVRIX_E_WRONG_PIN || user == TAVRIX_E_PIN_BLOCKED, qPrintable(QString::number(user)));
        const int admin = check_admin_pin(slot, kWrong);
        QVERIFY2(admin == TAVRIX_E_WRONG_PUK || admin == TAVRIX_E_PUK_BLOCKED, qPrintable(QString::number(admin)));
    }
    // Blocked: even the right PINs are refused, and the attempts read 0.
    QCOMPARE(check_user_pin(slot, kUser), TAVRIX_E_PIN_BLOCKED);
    QCOMPARE(check_admin_pin(slot, kAdmin), TAVRIX_E_PUK_BLOCKED);
    uint8_t security[6];
    QCOMPARE(get_security_info(slot, security), 0);
    // Bytes 4 and 5 are the two attempt counters, one for each PIN.
    QCOMPARE(security[4], (uint8_t)0);
    QCOMPARE(security[5], (uint8_t)0);
}

void TestCommands::records_data()
{
    using Add = AddRecord;
    using List = ListRecords;
    using Delete = DeleteRecord;
    // The bytes sent when adding and the bytes in a listed slot differ by store. A slot is a
    // 2-byte status plus the part that is listed: a synchro key goes in as 512 bytes and comes
    // back as 2 + 256 = 258.
    QTest::addColumn<int>("addSize");
    QTest::addColumn<int>("slotSize");
    QTest::addColumn<int>("compared"); // leading record bytes a listed slot shows after its status word
    QTest::addColumn<Add>("add");
    QTest::addColumn<List>("list");
    QTest::addColumn<Delete>("remove");
    // The lambdas are wrapped in the exact column type because a row's values must match the
    // declared columns; a bare lambda has a type of its own and would not be accepted.
    QTest::newRow("synchro keys") << 512 << 258 << 256
        << Add([](int s, const uint8_t* r, uint32_t* n) { return synchro_key_add(s, kUser, 1, r, n); })
        << List([](int s, uint32_t f, uint8_t c, void* o) { return synchro_key_list(s, kUser, f, c, o); })
        << Delete([](int s, uint32_t n) { return synchro_key_delete(s, kUser, n); });
    // The number after the PIN says whose it is: 1 goes with the user PIN, 0 with the
    // administrator's. This row lists as user, the corporate groups below as administrator.
    QTest::newRow("corporate keys") << 62 << 32 << 30
        << Add([](int s, const uint8_t* r, uint32_t* n) { return corporate_key_add(s, kAdmin, r, n); })
        << List([](int s, uint32_t f, uint8_t c, void* o) { return corporate_key_list(s, kUser, 1, f, c, o); })
        << Delete([](int s, uint32_t n) { return corporate_key_delete(s, kAdmin, n); });
    // Only 384 of the 640 listed bytes are compared, as the passwords start at byte 384 of an
    // entry. recordUpdates reads one back by its own command.
    QTest::newRow("authentication entries") << 768 << 642 << 384
        << Add([](int s, const uint8_t* r, uint32_t* n) { return auth_entry_add(s, kUser, r, n); })
        << List([](int s, uint32_t f, uint8_t c, void* o) { return auth_entry_list(s, kUser, f, c, o); })
        << Delete([](int s, uint32_t n) { return auth_entry_delete(s, kUser, n); });
    // The slot holds 2 + 256 + 128 bytes; the last 128 are the member bitmap, which is not part of
    // what was added and so is not compared.
    QTest::newRow("authentication groups") << 256 << 386 << 256
        << Add([](int s, const uint8_t* r, uint32_t* n) { return auth_group_add(s, kUser, r, n); })
        << List([](int s, uint32_t f, uint8_t c, void* o) { return auth_group_list(s, kUser, f, c, o); })
        << Delete([](int s, uint32_t n) { return auth_group_delete(s, kUser, n); });
    QTest::newRow("corporate groups") << 252 << 254 << 252
        << Add([](int s, const uint8_t* r, uint32_t* n) { return corporate_group_add(s, kAdmin, r, n); })
        << List([](int s, uint32_t f, uint8_t c, void* o) { return corporate_group_list(s, kAdmin, 0, f, c, o); })
        << Delete([](int s, uint32_t n) { return corporate_group_delete(s, kAdmin, n); });
}

void TestCommands::records()
{
    using Add = AddRecord;
    using List = ListRecords;
    using Delete = DeleteRecord;
    QFETCH(int, addSize);
    QFETCH(int, slotSize);
    QFETCH(int, compared);
    QFETCH(Add, add);
    QFETCH(List, list);
    QFETCH(Delete, remove);

    QByteArray first = randomBytes(addSize);
    QByteArray second = randomBytes(addSize);
    // Equal start values, so two adds that succeeded without giving a number would fail the a != b
    // check.
    uint32_t a = 9999, b = 9999;
    QCOMPARE(add(m_slot, data(first), &a), 0);
    QCOMPARE(add(m_slot, data(second), &b), 0);
    QVERIFY(a != b);

    QByteArray out(slotSize * 2, 0);
    const uint32_t low = std::min(a, b);
    // The numbers may come in either order but must be neighbours, so that one request for two
    // slots covers both. A record left behind by another test could break this.
    QVERIFY(std::max(a, b) == low + 1);
    QCOMPARE(list(m_slot, low, 2, out.data()), 0);
    // Match each listed slot with what was stored there: the lower number may belong to either
    // record.
    const QByteArray& atLow = a == low ? first : second;
    const QByteArray& atHigh = a == low ? second : first;
    QVERIFY(statusWord((const uint8_t*)out.constData()) != TAVRIX_RECORD_EMPTY);
    QCOMPARE(out.mid(2, compared), atLow.left(compared));
    // The second slot starts at slotSize, with its data 2 bytes further on: for synchro keys at
    // 258 + 2 = 260.
    QCOMPARE(out.mid(slotSize + 2, compared), atHigh.left(compared));

    QCOMPARE(remove(m_slot, a), 0);
    QCOMPARE(remove(m_slot, b), 0);
    // The same two slots again; both must now be marked empty, which also leaves the store as it
    // was found.
    QCOMPARE(list(m_slot, low, 2, out.data()), 0);
    QCOMPARE(statusWord((const uint8_t*)out.constData()), (uint16_t)TAVRIX_RECORD_EMPTY);
    QCOMPARE(statusWord((const uint8_t*)out.constData() + slotSize), (uint16_t)TAVRIX_RECORD_EMPTY);
}

void TestCommands::recordUpdates()
{
    // An entry's password is read back through the password store.
    QByteArray entry = randomBytes(768);
    uint32_t number = 0;
    QCOMPARE(auth_entry_add(m_slot, kUser, data(entry), &number), 0);
    uint8_t password[128];
    QCOMPARE(auth_password_read(m_slot, kUser, number, 1, password), 0);
    // The password numbered 1 is bytes 384 to 511 of the entry as it was added.
    QCOMPARE(QByteArray((const char*)password, 128), entry.mid(384, 128));
    QCOMPARE(auth_entry_delete(m_slot, kUser, number), 0);

    // Group membership bitmap.
    QByteArray group(256, 0);
    group.replace(0, 5, "Group");
    QCOMPARE(auth_group_add(m_slot, kUser, data(group), &number), 0);
    QByteArray bitmap(128, char(0xFF));
    // A cleared bit marks a member: 0xFA is 1111 1010 in binary, with bits 0 and 2 at zero. All
    // the other bytes stay 0xFF, so no further entry belongs to the group.
    bitmap[0] = char(0xFA); // entries 0 and 2 are members
    QCOMPARE(auth_group_set_members(m_slot, kUser, number, data(bitmap)), 0);
    QByteArray listed(386, 0);
    QCOMPARE(auth_group_list(m_slot, kUser, number, 1, listed.data()), 0);
    // The bitmap follows the status word and the 256 bytes of the group record.
    QCOMPARE(listed.mid(2 + 256, 128), bitmap);
    QCOMPARE(auth_group_delete(m_slot, kUser, number), 0);

    // Corporate group rename keeps the digest.
    QByteArray corporate = randomBytes(252);
    QCOMPARE(corporate_group_add(m_slot, kAdmin, data(corporate), &number), 0);
    // A corporate group is a 224-byte name and a 28-byte digest, 252 bytes in all. The update
    // sends the name alone, so the digest read back below must still be the one first added.
    QByteArray name(224, 0);
    name.replace(0, 8, "Renamed!");
    QCOMPARE(corporate_group_update(m_slot, kAdmin, number, name.constData()), 0);
    QByteArray row(254, 0);
    QCOMPARE(corporate_group_list(m_slot, kUser, 1, number, 1, row.data()), 0);
    QCOMPARE(row.mid(2, 224), name);
    QCOMPARE(row.mid(2 + 224, 28), corporate.mid(224, 28));
    QCOMPARE(corporate_group_delete(m_slot, kAdmin, number), 0);
}

void TestCommands::corporateKeyListInThreeRequests()
{
    QVector<uint32_t> added;
    for (int i = 0; i < 3; ++i) {
        QByteArray key = randomBytes(62);
        uint32_t number = 0;
        QCOMPARE(corporate_key_add(m_slot, kAdmin, data(key), &number), 0);
        added.append(number);
    }
    // Deleting the middle key leaves a gap, so the listing has to tell an empty slot from the end
    // of the data.
    QCOMPARE(corporate_key_delete(m_slot, kAdmin, added[1]), 0);

    // 512 drives: requests of 255, 255 and 2.
    QVector<uint32_t> used;
    QVector<int> counts;
    uint8_t buffer[255 * 32];
    for (uint32_t first = 0; first < TAVRIX_SLOTS_CORPORATE_KEYS;) {
        // The count is a single byte, so one request covers at most 255 slots. From 0, 255 and 510
        // this gives 255, 255 and 512 - 510 = 2.
        const uint8_t count = (uint8_t)std::min<uint32_t>(255, TAVRIX_SLOTS_CORPORATE_KEYS - first);
        QCOMPARE(corporate_key_list(m_slot, kAdmin, 0, first, count, buffer), 0);
        for (uint32_t i = 0; i < count; ++i) {
            if (statusWord(buffer + i * 32) != TAVRIX_RECORD_EMPTY)
                used.append(first + i);
        }
        counts.append(count);
        first += count;
    }
    QCOMPARE(counts, (QVector<int>{255, 255, 2}));
    // Holds only if the store was empty before this test and the token hands out rising numbers.
    QCOMPARE(used, (QVector<uint32_t>{added[0], added[2]}));
    // A request past the end of the store is refused by the token.
    QCOMPARE(corporate_key_list(m_slot, kAdmin, 0, 511, 2, buffer), TAVRIX_E_ILLEGAL_PARAMETERS);
    QCOMPARE(corporate_key_delete(m_slot, kAdmin, added[0]), 0);
    QCOMPARE(corporate_key_delete(m_slot, kAdmin, added[2]), 0);
}

void TestCommands::eventLog()
{
    // A fresh token logs its connection; unplugging and plugging it adds two.
    TavrixTest::EmulatorProcess emu;
    QVector<int> drives;
    QVERIFY(startToken(emu, {"--no-sd"}, true, &drives));
    QVERIFY(emu.ctl({"unplug"}));
    QVERIFY(emu.ctl({"plug"}));
    // The whole comma expression is evaluated at each attempt, so every poll rescans, refreshes
    // drives and then checks the count. The old slot numbers are not relied on after the token is
    // plugged in again.
    QTRY_VERIFY_WITH_TIMEOUT((rescan(), drives = slotsOf(emu.serialHex()), drives.size() == 4), 10000);

    QVector<uint32_t> types;
    uint8_t buffer[255 * 14];
    for (uint32_t first = 0; first < TAVRIX_SLOTS_EVENT_LOG;) {
        const uint8_t count = (uint8_t)std::min<uint32_t>(255, TAVRIX_SLOTS_EVENT_LOG - first);
        QCOMPARE(event_list(drives.first(), kAdmin, first, count, buffer), 0);
        for (uint32_t i = 0; i < count; ++i) {
            // An event slot is 14 bytes; the time is at byte 6 and the type at byte 10, both
            // little-endian 32-bit values.
            const uint8_t* record = buffer + i * 14;
            if (statusWord(record) == TAVRIX_RECORD_EMPTY)
                continue;
            QVERIFY(get_le32(record + 6) > 1600000000u); // a real time
            types.append(get_le32(record + 10));
        }
        first += count;
    }
    // Checks order as well as content: the log must list the events as they happened, and
    // provisioning must not have added any.
    QCOMPARE(types, (QVector<uint32_t>{TAVRIX_EVENT_CONNECTED, TAVRIX_EVENT_DISCONNECTED, TAVRIX_EVENT_CONNECTED}));
    uint32_t last = 0;
    QCOMPARE(get_last_disconnection_time(drives.first(), &last), 0);
    QVERIFY(last > 1600000000u);
}

void TestCommands::randomKeyStream_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("block");
    // Sizes chosen for their last block: 100 bytes left after three full ones, a single byte left
    // after two (65537 in all), and a stream that is exactly one block.
    QTest::newRow("4096-byte blocks") << 3 * 4096 + 100 << 4096;
    QTest::newRow("32768-byte blocks") << 2 * 32768 + 1 << 32768;
    QTest::newRow("one 65536-byte block") << 65536 << 65536;
}

void TestCommands::randomKeyStream()
{
    QFETCH(int, size);
    QFETCH(int, block);
    const QByteArray plain = randomBytes(size);
    QByteArray buffer = plain;
    StreamContext context;
    QCOMPARE(encryptRandom(m_slot, buffer, block, &context), 0);
    QCOMPARE(QByteArray(context.magic, 4), QByteArray("tvxs"));
    // The checksum covers the plaintext, starts from 0xFFFFFFFF and gets no final inversion. That
    // is what lets the end of a decryption compare it with the register directly.
    QCOMPARE(context.crc, tavrix_crc32_update_bytewise(0xFFFFFFFFu, plain.constData(), plain.size()));
    QVERIFY(buffer != plain);
    QCOMPARE(decryptRandom(m_slot, buffer, block, context), 0);
    QCOMPARE(buffer, plain);
}

void TestCommands::randomKeyStreamIntegrity()
{
    // The register of an empty stream is the start value, and it verifies.
    StreamContext context;
    QCOMPARE(random_encrypt_begin(m_slot, kUser, &context), 0);
    QCOMPARE(random_encrypt_end(m_slot), 0);
    QCOMPARE(context.crc, 0xFFFFFFFFu);
    RandomDecryptState state;
    // A wrong value on purpose, so the check after the begin call proves that it sets the
    // register.
    state.crc = 0;
    QCOMPARE(random_decrypt_begin(m_slot, kUser, &context, &state), 0);
    QCOMPARE(state.crc, 0xFFFFFFFFu);
    QCOMPARE(random_decrypt_end(m_slot, &state, &context), 0);

    // One flipped ciphertext byte is caught at the end of the decryption.
    const QByteArray plain = randomBytes(10000);
    QByteArray buffer = plain;
    QCOMPARE(encryptRandom(m_slot, buffer, 4096, &context), 0);
    // 10000 bytes go in blocks of 4096, 4096 and 1808, so byte 5000 lies in the second one and
    // intact data follows it. The register has to carry the damage to the end.
    buffer[5000] = char(buffer[5000] ^ 0x01);
    QCOMPARE(decryptRandom(m_slot, buffer, 4096, context), 5);
}

void TestCommands::randomDecryptionsOnTwoTokensInterleaved()
{
    TavrixTest::EmulatorProcess other;
    QVector<int> otherSlots;
    QVERIFY(startToken(other, {"--no-sd"}, true, &otherSlots));
    // Index 0 is the shared token and 1 the new one; the arrays below follow the same order.
    const int drives[2] = {m_slot, otherSlots.first()};

    QByteArray plain[2] = {randomBytes(3 * 4096), randomBytes(3 * 4096)};
    QByteArray buffer[2] = {plain[0], plain[1]};
    StreamContext context[2];
    for (int t = 0; t < 2; ++t)
        QCOMPARE(encryptRandom(drives[t], buffer[t], 4096, &context[t]), 0);

    // Block by block, alternating between the tokens: each keeps its own register.
    RandomDecryptState state[2];
    for (int t = 0; t < 2; ++t)
        QCOMPARE(random_decrypt_begin(drives[t], kUser, &context[t], &state[t]), 0);
    // Sends block 0 to both tokens, then block 1, then block 2. If the register were shared
    // between tokens, the two plaintexts would run into one checksum and both end calls would
    // fail.
    for (int at = 0; at < 3 * 4096; at += 4096) {
        for (int t = 0; t < 2; ++t)
            QCOMPARE(random_decrypt_block(drives[t], &state[t], data(buffer[t]) + at, 4096), 0);
    }
    for (int t = 0; t < 2; ++t) {
        QCOMPARE(random_decrypt_end(drives[t], &state[t], &context[t]), 0);
        QCOMPARE(buffer[t], plain[t]);
    }
}

void TestCommands::storedKeyStreams()
{
    QByteArray synchro = randomBytes(512);
    QByteArray corporate = randomBytes(62);
    uint32_t synchroNumber = 0, corporateSlot = 0;
    QCOMPARE(synchro_key_add(m_slot, kUser, 2, data(synchro), &synchroNumber), 0);
    QCOMPARE(corporate_key_add(m_slot, kAdmin, data(corporate), &corporateSlot), 0);

    const QByteArray plain = randomBytes(5000);
    QByteArray bySynchro = plain, byCorporate = plain;
    // The block calls name no key; they use the one chosen by the last begin. Each stream is
    // therefore ended before the next is started.
    QCOMPARE(synchro_encrypt_begin(m_slot, kUser, synchroNumber), 0);
    QCOMPARE(synchro_encrypt_block(m_slot, data(bySynchro), 4096), 0);
    // 4096 + 904 = 5000. This stream is encrypted in two pieces and decrypted in one, the
    // corporate stream the other way round, so the result must not depend on where the blocks are
    // cut.
    QCOMPARE(synchro_encrypt_block(m_slot, data(bySynchro) + 4096, 904), 0);
    QCOMPARE(synchro_encrypt_end(m_slot), 0);
    QCOMPARE(corporate_encrypt_begin(m_slot, kUser, corporateSlot), 0);
    QCOMPARE(corporate_encrypt_block(m_slot, data(byCorporate), 5000), 0);
    QCOMPARE(corporate_encrypt_end(m_slot), 0);
    QVERIFY(bySynchro != plain);
    QVERIFY(byCorporate != plain);
    QVERIFY(bySynchro != byCorporate);

    QCOMPARE(synchro_decrypt_begin(m_slot, kUser, synchroNumber), 0);
    QCOMPARE(synchro_decrypt_block(m_slot, data(bySynchro), 5000), 0);
    QCOMPARE(synchro_decrypt_end(m_slot), 0);
    QCOMPARE(corporate_decrypt_begin(m_slot, kUser, corporateSlot), 0);
    QCOMPARE(corporate_decrypt_block(m_slot, data(byCorporate), 1000), 0);
    QCOMPARE(corporate_decrypt_block(m_slot, data(byCorporate) + 1000, 4000), 0);
    QCOMPARE(corporate_decrypt_end(m_slot), 0);
    QCOMPARE(bySynchro, plain);
    QCOMPARE(byCorporate, plain);

    // A key number that holds no key is the token's refusal.
    QCOMPARE(synchro_encrypt_begin(m_slot, kUser, 103), TAVRIX_E_WRONG_KEY_ID);
    QCOMPARE(synchro_key_delete(m_slot, kUser, synchroNumber), 0);
    QCOMPARE(corporate_key_delete(m_slot, kAdmin, corporateSlot), 0);
}

void TestCommands::initializationSequence()
{
    // From a blank token: reset, keys, PINs, name; progress is reported.
    TavrixTest::EmulatorProcess emu;
    QVector<int> drives;
    // Not provisioned, because this test performs those steps itself, one by one.
    QVERIFY(startToken(emu, {"--no-sd"}, false, &drives));
    const int slot = drives.first();

    QVector<int> progress;
    // It captures nothing, so it converts to a plain function pointer; the list to fill arrives as
    // the untyped target given with the command.
    auto record = [](void* target, int value) { static_cast<QVector<int>*>(target)->append(value); };
    // The reset comes before load_keys, which a token that already holds keys refuses.
    QCOMPARE(reset_security_info(slot, &progress, record), 0);
    uint8_t security[6];
    QCOMPARE(get_security_info(slot, security), 0);
    QCOMPARE(security[2], (uint8_t)0);

    QByteArray keys = randomBytes(TAVRIX_KEY_BLOCK_SIZE);
    QCOMPARE(load_keys(slot, keys.constData(), (uint32_t)keys.size()), 0);
    // The order matters: the administrator PIN authorizes setting the user PIN, and the user PIN
    // then authorizes the alarm PIN.
    QCOMPARE(set_admin_pin(slot, kAdmin, kAdmin), 0);
    QCOMPARE(set_user_pin(slot, kUser, TAVRIX_PIN_KIND_ADMIN, kAdmin), 0);
    QCOMPARE(set_alarm_pin(slot, Pin("5678"), kUser), 0);
    char name[256] = "Fresh";
    QCOMPARE(set_device_name(slot, name, kAdmin), 0);
    QCOMPARE(check_user_pin(slot, kUser), 0);
    QCOMPARE(check_admin_pin(slot, kAdmin), 0);
    QCOMPARE(get_security_info(slot, security), 0);
    // Byte 2 read 0 after the reset and must be non-zero now that keys and PINs are set.
    QVERIFY(security[2] != 0);
    QVERIFY(!progress.isEmpty());
    for (int i = 1; i < progress.size(); ++i)
        QVERIFY(progress[i] != progress[i - 1]); // only changes are reported

    // The storage set-up reports its progress to its own target too.
    QVector<int> storageProgress;
    const char publicLabel[32] = "PUBLIC";
    const char privateLabel[32] = "PRIVATE";
    QCOMPARE(init_storage(slot, kUser, TAVRIX_STORAGE_USB, TAVRIX_INIT_STORAGE_FULL, 16 * 2048, 16 * 2048, publicLabel,
                          privateLabel, &storageProgress, record),
             0);
    QVERIFY(!storageProgress.isEmpty());
}

void TestCommands::loaderRoundTrip()
{
    // Firmware mode → loader, write an image, → firmware with the new version.
    TavrixTest::EmulatorProcess emu;
    QVector<int> drives;
    QVERIFY(startToken(emu, {"--no-sd", "--restart-ms", "50", "--firmware-version", "150"}, true, &drives));
    QCOMPARE(switch_to_loader(drives.first()), 0);
    // Asks for loader mode explicitly, so drives still answering from firmware mode are not
    // counted while the token restarts.
    QTRY_VERIFY_WITH_TIMEOUT((rescan(), drives = slotsOf(emu.serialHex(), TAVRIX_MODE_LOADER), drives.size() == 1),
                             10000);
    const int slot = drives.first();

    QByteArray image = randomBytes(TAVRIX_FIRMWARE_IMAGE_SIZE);
    // The version is the first four bytes of the image, little-endian. 151 differs from the 150
    // the token was started with, so the old firmware cannot pass for the new.
    put_le32(data(image), 151);
    QCOMPARE(firmware_erase(slot), 0);
    // Every write takes a full 65536 bytes, so the image size must be a multiple of that;
    // otherwise the last one would read past the array.
    for (int at = 0; at < image.size(); at += 65536)
        QCOMPARE(firmware_write(slot, image.constData() + at, 65536), 0);
    QCOMPARE(firmware_finish(slot), 0);
    DeviceInfo info;
    QCOMPARE(get_device_info(slot, &info), 0);
    QCOMPARE(info.mode, (uint32_t)TAVRIX_MODE_LOADER);
    // The new version is already reported in loader mode, before the token has restarted into the
    // new firmware.
    QCOMPARE(info.firmwareVersion, 151u);

    QCOMPARE(switch_to_firmware(slot), 0);
    QTRY_VERIFY_WITH_TIMEOUT((rescan(), drives = slotsOf(emu.serialHex(), TAVRIX_MODE_FIRMWARE), drives.size() == 4),
                             10000);
    // Asked again after the restart, with a fresh slot number, to show that the version lasts in
    // firmware mode.
    QCOMPARE(get_device_info(drives.first(), &info), 0);
    QCOMPARE(info.firmwareVersion, 151u);
}

QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
