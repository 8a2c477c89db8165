// The Linux transport over real Unix-domain sockets: discovery in the runtime
// folder, slot bookkeeping, the lock, and the checks on every reply frame.
#include "LinkPeer.h"
#include "ProtocolTestSupport.h"

#include "protocol/protocol_core.h"
#include "protocol/protocol_testing.h"

#include <QtTest>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>

using ProtocolTest::slotEvents;

namespace {

TransportOps g_ops; // the real transport's table, as the core got it

int captureInit(TransportOps* ops, const DeviceCallbacks* callbacks)
{
    const int result = transport_init(ops, callbacks);
    g_ops = *ops;
    return result;
}

int noHardware(char (*)[TRANSPORT_PATH_SIZE], int)
{
    return 0;
}

const char kSerialA[] = "00112233445566778899aabb";
const char kSerialB[] = "ffeeddccbbaa998877665544";

QString folderPath()
{
    char path[512];
    if (transport_runtime_folder(path, sizeof path) != 0)
        return QString();
    return QString::fromLocal8Bit(path);
}

std::string socketPath(const char* serial, int drive)
{
    return (folderPath() + QStringLiteral("/%1-%2.sock").arg(QLatin1String(serial)).arg(drive)).toStdString();
}

// A socket that exists but has nobody accepting on it.
int bindOnly(const std::string& path)
{
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A socket that is listened on but never accepted from: connections wait in
// its backlog, as at a token too busy to take them.
int listenOnly(const std::string& path, int backlog)
{
    const int fd = bindOnly(path);
    if (fd >= 0 && ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// errno of a connect that does not wait (0: connected).
int connectError(const std::string& path, int* keep = nullptr)
{
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int error = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    if (keep && error == 0)
        *keep = fd;
    else
        ::close(fd);
    return error;
}

void rescan()
{
    TransportMessage arrival = {TRANSPORT_MSG_DEVICECHANGE, TRANSPORT_DEVICE_ARRIVAL};
    events_loop(&arrival);
}

} // namespace

class TestTransportLink : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void runtimeFolderFallsBackLikeQt();
    void drivesGetLowestSlotsInOrder();
    void removalsFollowArrivals();
    void seventeenthDriveWaits();
    void unservedSocketsAreNoDrives();
    void socketMadeAnewIsANewDrive();
    void socketMadeAnewOnTheSameInodeIsANewDrive();
    void deviceChangeMessages_data();
    void deviceChangeMessages();
    void foreignOrLooseFilesAreNoDrives_data();
    void foreignOrLooseFilesAreNoDrives();
    void unsafeFolderHasNoDrives_data();
    void unsafeFolderHasNoDrives();
    void foreignPeerIsRefused();
    void exchangesFrames();
    void checkConditionCarriesStatus();
    void shortAnswerReadsAsZeros_data();
    void shortAnswerReadsAsZeros();
    void shortAnswersAfterLongerOnesReadAsZeros();
    void blocksGoFromAndToTheCallersBuffer();
    void badReplyIsFailedTransfer_data();
    void badReplyIsFailedTransfer();
    void aReplyDrippedPastItsDeadlineFails();
    void argumentChecks();
    void failedOpenLeavesLockFree();
    void lockSerializesCommands();
    void vanishedDriveEndsRunningCommand();
    void keptConnections();
    void shutdownRefusesOpen();

private:
    std::vector<std::unique_ptr<LinkPeer>> m_peers;
    std::vector<int> m_bound;
    LinkPeer* addPeer(const char* serial, int drive, LinkPeer::Handler handler = LinkPeer::answer);
    int slotOfOnlyDrive();
};

LinkPeer* TestTransportLink::addPeer(const char* serial, int drive, LinkPeer::Handler handler)
{
    m_peers.push_back(std::make_unique<LinkPeer>(socketPath(serial, drive), std::move(handler)));
    return m_peers.back()->listening() ? m_peers.back().get() : nullptr;
}

// Enumerates a folder that holds one drive and gives its slot.
int TestTransportLink::slotOfOnlyDrive()
{
    events_loop(nullptr);
    return slotEvents() == QStringList{QStringLiteral("arrived 0")} ? 0 : -1;
}

void TestTransportLink::init()
{
    const QString folder = folderPath();
    QVERIFY(!folder.isEmpty());
    // Leftovers of a case that stopped half-way (the runtime folder outlives
    // the run): a link in the folder's place would hide every drive.
    const QByteArray encoded = QFile::encodeName(folder);
    struct stat info;
    if (::lstat(encoded.constData(), &info) == 0 && S_ISLNK(info.st_mode))
        QVERIFY(::unlink(encoded.constData()) == 0);
    QDir(folder + QStringLiteral("-real")).removeRecursively();
    ::unlink(QFile::encodeName(folder + QStringLiteral("/../good.sock")).constData());
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
    transport_set_hardware_scan_function(noHardware);
    transport_set_expected_uid(-1);
    transport_set_keep_connections(0);
    slotEvents().clear();
    QCOMPARE(protocol_init_with_transport(&ProtocolTest::kRecordingCallbacks, captureInit), 0);
}

void TestTransportLink::cleanup()
{
    m_peers.clear();
    for (int fd : m_bound)
        ::close(fd);
    m_bound.clear();
    protocol_deinit();
}

void TestTransportLink::runtimeFolderFallsBackLikeQt()
{
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("XDG_RUNTIME_DIR", "/somewhere/run");
    QCOMPARE(folderPath(), QStringLiteral("/somewhere/run/tavrix-tokens"));
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", "/var/tmp/");
    const QString user = QString::fromLocal8Bit(getpwuid(geteuid())->pw_name);
    QCOMPARE(folderPath(), QStringLiteral("/var/tmp/runtime-%1/tavrix-tokens").arg(user));
    qunsetenv("TMPDIR");
    QCOMPARE(folderPath(), QStringLiteral("/tmp/runtime-%1/tavrix-tokens").arg(user));
    char tiny[8];
    QCOMPARE(transport_runtime_folder(tiny, sizeof tiny), TAVRIX_E_WRONG_ARGUMENTS);
    qputenv("XDG_RUNTIME_DIR", saved);
    if (!savedTmp.isNull())
        qputenv("TMPDIR", savedTmp);
}

void TestTransportLink::drivesGetLowestSlotsInOrder()
{
    // Created out of order: slots follow the sorted names.
    QVERIFY(addPeer(kSerialA, 1));
    QVERIFY(addPeer(kSerialA, 0));
    QCOMPARE(events_loop(nullptr), 0);
    QCOMPARE(slotEvents(), (QStringList{"arrived 0", "arrived 1"}));

    // Slot 0 is drive 0: a get_status there reaches the drive-0 peer.
    QCOMPARE(transport_open(0), 0);
    QCOMPARE(get_status(0), 0);
    QCOMPARE(transport_close(0), 0);
    QCOMPARE(m_peers[1]->requestCount(), 1);
    QCOMPARE(m_peers[0]->requestCount(), 0);

    // Drives keep their slots while they are seen: no further callbacks.
    slotEvents().clear();
    rescan();
    QVERIFY(slotEvents().isEmpty());
}

void TestTransportLink::removalsFollowArrivals()
{
    QVERIFY(addPeer(kSerialA, 0));
    QVERIFY(addPeer(kSerialA, 1));
    events_loop(nullptr);
    QCOMPARE(slotEvents(), (QStringList{"arrived 0", "arrived 1"}));

    // Token A unplugged, token B plugged before the next scan: B's drives
    // take the lowest slots free during the scan, A's removals come after.
    slotEvents().clear();
    m_peers.clear();
    QVERIFY(addPeer(kSerialB, 0));
    QVERIFY(addPeer(kSerialB, 1));
    rescan();
    QCOMPARE(slotEvents(), (QStringList{"arrived 2", "arrived 3", "removed 0", "removed 1"}));

    slotEvents().clear();
    m_peers.clear();
    rescan();
    QCOMPARE(slotEvents(), (QStringList{"removed 2", "removed 3"}));
    QCOMPARE(transport_open(2), TAVRIX_E_INVALID_DEVICE);
}

void TestTransportLink::seventeenthDriveWaits()
{
    char serial[25];
    for (int i = 0; i < 17; ++i) {
        std::snprintf(serial, sizeof serial, "%024x", i);
        const int fd = listenOnly(socketPath(serial, 0), 8);
        QVERIFY(fd >= 0);
        m_bound.push_back(fd);
    }
    events_loop(nullptr);
    QCOMPARE(slotEvents().size(), 16);
    QCOMPARE(slotEvents().last(), QStringLiteral("arrived 15"));

    // The drive in slot 4 leaves: its slot is still taken during the scan
    // that notices it, so the waiting drive comes in one scan later.
    std::snprintf(serial, sizeof serial, "%024x", 4);
    QVERIFY(::unlink(socketPath(serial, 0).c_str()) == 0);
    slotEvents().clear();
    rescan();
    QCOMPARE(slotEvents(), QStringList{"removed 4"});
    slotEvents().clear();
    rescan();
    QCOMPARE(slotEvents(), QStringList{"arrived 4"});
}

void TestTransportLink::unservedSocketsAreNoDrives()
{
    // bound, never listened on. A-1: a working token. B-0: a token whose
    // backlog is full. B-1: a token that is killed after the first scan.
    const std::string neverListened = socketPath(kSerialA, 0);
    m_bound.push_back(bindOnly(neverListened));
    QVERIFY(m_bound.back() >= 0);
    QVERIFY(addPeer(kSerialA, 1));
    const std::string busy = socketPath(kSerialB, 0);
    m_bound.push_back(listenOnly(busy, 0));
    QVERIFY(m_bound.back() >= 0);
    int waiting = -1;
    QCOMPARE(connectError(busy, &waiting), 0);
    m_bound.push_back(waiting);
    QCOMPARE(connectError(busy), EAGAIN);
    const std::string killed = socketPath(kSerialB, 1);
    const int killedFd = listenOnly(killed, 8);
    QVERIFY(killedFd >= 0);
    QCOMPARE(connectError(neverListened), ECONNREFUSED);

    events_loop(nullptr);
    QCOMPARE(slotEvents(), (QStringList{"arrived 0", "arrived 1", "arrived 2"}));
    QCOMPARE(transport_open(0), 0);
    QCOMPARE(get_status(0), 0);
    QCOMPARE(transport_close(0), 0);
    QCOMPARE(m_peers.back()->requestCount(), 1);

    // Killed: the socket file stays, nobody listens. Its slot goes, and it
    // does not come back as long as the file is left there.
    ::close(killedFd);
    QVERIFY(::access(killed.c_str(), F_OK) == 0);
    QCOMPARE(connectError(killed), ECONNREFUSED);
    slotEvents().clear();
    rescan();
    QCOMPARE(slotEvents(), QStringList{"removed 2"});
    slotEvents().clear();
    rescan();
    QVERIFY(slotEvents().isEmpty());
    QVERIFY(::access(neverListened.c_str(), F_OK) == 0);
}

void TestTransportLink::socketMadeAnewIsANewDrive()
{
    QVERIFY(addPeer(kSerialA, 0));
    QCOMPARE(slotOfOnlyDrive(), 0);
    // A restarted token puts a new socket at the same path before any scan
    // saw the old one go (made beside it and moved over it, so the two can
    // never share an inode).
    const std::string path = socketPath(kSerialA, 0);
    const std::string beside = (folderPath() + "/new.sock").toStdString();
    m_peers.push_back(std::make_unique<LinkPeer>(beside));
    QVERIFY(m_peers.back()->listening());
    QVERIFY(::rename(beside.c_str(), path.c_str()) == 0);
    slotEvents().clear();
    rescan();
    QCOMPARE(slotEvents(), (QStringList{"arrived 1", "removed 0"}));
    slotEvents().clear();
    rescan();
    QVERIFY(slotEvents().isEmpty());
    QCOMPARE(transport_open(1), 0);
    QCOMPARE(get_status(1), 0);
    QCOMPARE(transport_close(1), 0);
    QCOMPARE(m_peers.back()->requestCount(), 1);
}

void TestTransportLink::socketMadeAnewOnTheSameInodeIsANewDrive()
{
    QVERIFY(addPeer(kSerialA, 0));
    QCOMPARE(slotOfOnlyDrive(), 0);
    const std::string path = socketPath(kSerialA, 0);
    struct stat before;
    QVERIFY(::stat(path.c_str(), &before) == 0);
    // The token goes and comes back at once: the old socket is removed and a
    // new one bound at the same path, which ext4 gives the freed inode.
    m_peers.pop_back();
    QVERIFY(addPeer(kSerialA, 0));
    struct stat after;
    QVERIFY(::stat(path.c_str(), &after) == 0);
    if (after.st_ino != before.st_ino)
        qInfo("the file system gave the new socket another inode");
    slotEvents().clear();
    rescan();
    QCOMPARE(slotEvents(), (QStringList{"arrived 1", "removed 0"}));
}

void TestTransportLink::deviceChangeMessages_data()
{
    QTest::addColumn<uint>("message");
    QTest::addColumn<quintptr>("wParam");
    QTest::addColumn<bool>("rescans");
    QTest::newRow("arrival") << 0x0219u << quintptr(0x8000) << true;
    QTest::newRow("remove complete") << 0x0219u << quintptr(0x8004) << true;
    QTest::newRow("devnodes changed") << 0x0219u << quintptr(0x0007) << false;
    QTest::newRow("query remove") << 0x0219u << quintptr(0x8001) << false;
    QTest::newRow("other message") << 0x0218u << quintptr(0x8000) << false;
}

void TestTransportLink::deviceChangeMessages()
{
    QFETCH(uint, message);
    QFETCH(quintptr, wParam);
    QFETCH(bool, rescans);
    // The first call enumerates whatever the message.
    TransportMessage first = {0, 0};
    events_loop(&first);
    QVERIFY(addPeer(kSerialA, 0));
    TransportMessage m = {message, wParam};
    QCOMPARE(events_loop(&m), 0);
    QCOMPARE(slotEvents(), rescans ? QStringList{"arrived 0"} : QStringList{});
    QCOMPARE(events_loop(nullptr), 0);
}

void TestTransportLink::foreignOrLooseFilesAreNoDrives_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("socket of another user") << "foreign";
    QTest::newRow("regular file with a drive name") << "file";
    QTest::newRow("link to a good socket") << "symlink";
    QTest::newRow("socket with another name") << "name";
    QTest::newRow("folder with a drive name") << "folder";
}

void TestTransportLink::foreignOrLooseFilesAreNoDrives()
{
    QFETCH(QString, kind);
    const std::string drive = socketPath(kSerialA, 0);
    if (kind == "foreign") {
        if (geteuid() != 0)
            QSKIP("making a socket of another user needs root");
        QVERIFY(addPeer(kSerialA, 0));
        QVERIFY(::chown(drive.c_str(), 65534, 65534) == 0);
    } else if (kind == "file") {
        QFile file(QString::fromStdString(drive));
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == "symlink") {
        const std::string target = (folderPath() + "/../good.sock").toStdString();
        m_bound.push_back(bindOnly(target));
        QVERIFY(m_bound.back() >= 0);
        QVERIFY(::symlink(target.c_str(), drive.c_str()) == 0);
    } else if (kind == "name") {
        for (const char* name : {"/00112233445566778899AABB-0.sock", "/0011-0.sock", "/00112233445566778899aabb-x.sock",
                                 "/00112233445566778899aabb-0.socket", "/00112233445566778899aabb0.sock"}) {
            m_bound.push_back(bindOnly((folderPath() + name).toStdString()));
            QVERIFY(m_bound.back() >= 0);
        }
    } else {
        QVERIFY(QDir().mkpath(QString::fromStdString(drive)));
    }
    // The one good drive beside it is found.
    QVERIFY(addPeer(kSerialB, 0));
    events_loop(nullptr);
    QCOMPARE(slotEvents(), QStringList{"arrived 0"});
    QCOMPARE(transport_open(0), 0);
    QCOMPARE(get_status(0), 0);
    QCOMPARE(transport_close(0), 0);
    QCOMPARE(m_peers.back()->requestCount(), 1);
    if (kind == "symlink")
        ::unlink((folderPath() + "/../good.sock").toStdString().c_str());
}

void TestTransportLink::unsafeFolderHasNoDrives_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("world-writable") << "0777";
    QTest::newRow("group-writable") << "0720";
    QTest::newRow("missing") << "missing";
    QTest::newRow("link to a folder") << "symlink";
    QTest::newRow("owned by another user") << "foreign";
}

void TestTransportLink::unsafeFolderHasNoDrives()
{
    QFETCH(QString, kind);
    const QByteArray folder = QFile::encodeName(folderPath());
    const QByteArray real = folder + "-real";
    if (kind == "missing" || kind == "symlink") {
        QDir(folderPath()).removeRecursively();
        if (kind == "symlink") {
            QVERIFY(QDir().mkpath(QString::fromLocal8Bit(real)));
            QVERIFY(::chmod(real.constData(), 0700) == 0);
            QVERIFY(::symlink(real.constData(), folder.constData()) == 0);
        }
    }
    if (kind != "missing")
        QVERIFY(addPeer(kSerialA, 0));
    if (kind.startsWith('0')) {
        QVERIFY(::chmod(folder.constData(), mode_t(kind.toInt(nullptr, 8))) == 0);
    } else if (kind == "foreign") {
        if (geteuid() != 0)
            QSKIP("making a folder of another user needs root");
        QVERIFY(::chown(folder.constData(), 65534, 65534) == 0);
    }
    events_loop(nullptr);
    QVERIFY(slotEvents().isEmpty());
    m_peers.clear();
    if (kind == "symlink") {
        ::unlink(folder.constData());
        QDir(QString::fromLocal8Bit(real)).removeRecursively();
    }
}

void TestTransportLink::foreignPeerIsRefused()
{
    LinkPeer* peer = addPeer(kSerialA, 0);
    QVERIFY(peer);
    QCOMPARE(slotOfOnlyDrive(), 0);
    // The socket file passed; the process behind it is not ours.
    transport_set_expected_uid(long(geteuid()) + 1);
    QCOMPARE(transport_open(0), TAVRIX_E_INVALID_DEVICE);
    transport_set_expected_uid(-1);
    QCOMPARE(peer->requestCount(), 0);
    QCOMPARE(transport_open(0), 0);
    QCOMPARE(transport_close(0), 0);
}

void TestTransportLink::exchangesFrames()
{
    LinkPeer* peer = addPeer(kSerialA, 0);
    QVERIFY(peer);
    QCOMPARE(slotOfOnlyDrive(), 0);
    QCOMPARE(transport_open(0), 0);

    QCOMPARE(get_status(0), 0);
    uint8_t* cdb = new_command();
    cdb[0] = 0xCA;
    cdb[4] = 0x77;
    for (int i = 0; i < 65536; ++i)
        request_data()[i] = uint8_t(i * 7);
    QCOMPARE(send_command(0, 65536), 0);
    new_command()[0] = 0xC7;
    QCOMPARE(send_command(0, 0), 0);
    QCOMPARE(transport_close(0), 0);

    // One connection per command; frames as the link document gives them.
    QCOMPARE(peer->connectionCount(), 1);
    const std::vector<LinkPeer::Request> seen = peer->requests();
    QCOMPARE(seen.size(), size_t(3));
    QCOMPARE(int(seen[0].version), 1);
    QCOMPARE(int(seen[0].direction), 2);
    QCOMPARE(seen[0].length, 65536u);
    std::vector<uint8_t> expectedCdb(16, 0);
    expectedCdb[0] = 0xC3;
    QCOMPARE(seen[0].cdb, expectedCdb);
    QCOMPARE(int(seen[1].direction), 1);
    QCOMPARE(seen[1].length, 65536u);
    QCOMPARE(int(seen[1].cdb[4]), 0x77);
    QCOMPARE(seen[1].data.size(), size_t(65536));
    QCOMPARE(int(seen[1].data[65535]), int(uint8_t(65535 * 7)));
    QCOMPARE(int(seen[2].direction), 0);
    QCOMPARE(seen[2].length, 0u);

    // The reply data lands in the data area.
    QCOMPARE(int(reply_data()[0]), 0);
}

void TestTransportLink::checkConditionCarriesStatus()
{
    LinkPeer* peer = addPeer(kSerialA, 0, [](const LinkPeer::Request& r) {
        if (r.cdb[0] == 0xE6)
            return LinkPeer::checkCondition(9, 4);   // vendor key, wrong PIN
        if (r.cdb[0] == 0xE7)
            return LinkPeer::checkCondition(5, 4);   // illegal request
        return LinkPeer::good(r);
    });
    QVERIFY(peer);
    QCOMPARE(slotOfOnlyDrive(), 0);
    QCOMPARE(transport_open(0), 0);
    new_command()[0] = 0xE6;
    QCOMPARE(send_command(0, 0), TAVRIX_E_WRONG_PIN);
    QCOMPARE(int(g_ops.sense_area()[TAVRIX_SENSE_STATUS_OFFSET]), int(TAVRIX_ST_WRONG_PIN));
    new_command()[0] = 0xE7;
    QCOMPARE(receive_reply(0, 16), TAVRIX_E_SCSI_DEVICE);
    QCOMPARE(transport_close(0), 0);
}

void TestTransportLink::shortAnswerReadsAsZeros_data()
{
    QTest::addColumn<uint>("answered");
    QTest::addColumn<uint>("asked");
    QTest::newRow("one byte short") << 15u << 16u;
    QTest::newRow("a status answer to 64 KiB asked") << 2u << 65536u;
    QTest::newRow("no byte at all") << 0u << 100u;
    QTest::newRow("all asked") << 16u << 16u;
}

void TestTransportLink::shortAnswerReadsAsZeros()
{
    // A token answers with its bytes only; the data area reads as they and
    // zeros up to the length asked, as after a device's residual, and
    // nothing past the asked length is touched.
    QFETCH(uint, answered);
    QFETCH(uint, asked);
    LinkPeer* peer = addPeer(kSerialA, 0, [answered](const LinkPeer::Request&) {
        return LinkPeer::frame(1, 0, 0, 0, answered, std::vector<uint8_t>(answered, 0x5A));
    });
    QVERIFY(peer);
    QCOMPARE(slotOfOnlyDrive(), 0);
    QCOMPARE(transport_open(0), 0);
    std::memset(request_data(), 0xA5, 65536);
    new_command()[0] = 0xC3;
    const int received = receive_reply(0, asked);
    // A second exchange on the same connection: the first left nothing behind.
    const int again = receive_reply(0, asked);
    QCOMPARE(transport_close(0), 0);
    QCOMPARE(received, 0);
    QCOMPARE(again, 0);
    for (unsigned i = 0; i < 65536; ++i) {
        const int expected = i < answered ? 0x5A : i < asked ? 0 : 0xA5;
        if (reply_data()[i] != expected)
            QFAIL(qPrintable(QStringLiteral("byte %1 is %2").arg(i).arg(reply_data()[i])));
    }
}

namespace {

// Answers bytes 4..7 of the command block (little-endian) bytes of the value
// in byte 8; opcode 0xE7 gets a check condition, whose sense comes where a
// data answer would.
std::vector<uint8_t> answerAsTold(const LinkPeer::Request& r)
{
    if (r.cdb[0] == 0xE7)
        return LinkPeer::checkCondition(5, 4);
    const uint32_t n = get_le32(r.cdb.data() + 4);
    return LinkPeer::frame(1, 0, 0, 0, n, std::vector<uint8_t>(n, r.cdb[8]));
}

int receiveAnswer(uint32_t answered, uint8_t value, uint32_t asked, uint8_t opcode = 0xC3)
{
    uint8_t* cdb = new_command();
    cdb[0] = opcode;
    put_le32(cdb + 4, answered);
    cdb[8] = value;
    return receive_reply(0, asked);
}

// The first byte of the data area from `from` on (below `to`) that is not
// `value`, or -1.
int firstOtherThan(const uint8_t* bytes, uint32_t from, uint32_t to, uint8_t value)
{
    for (uint32_t i = from; i < to; ++i) {
        if (bytes[i] != value)
            return int(i);
    }
    return -1;
}

} // namespace

void TestTransportLink::shortAnswersAfterLongerOnesReadAsZeros()
{
    // The transport clears after a short answer only what earlier replies
    // or the commands may have left: bytes of a longer earlier reply, of
    // sense that came where data was asked, or of a request, never read as
    // part of a later answer.
    QVERIFY(addPeer(kSerialA, 0, answerAsTold));
    QCOMPARE(slotOfOnlyDrive(), 0);
    QCOMPARE(transport_open(0), 0);
    QCOMPARE(receiveAnswer(65536, 0x5A, 65536), 0);
    QCOMPARE(receiveAnswer(2, 0x11, 32768), 0);
    QCOMPARE(firstOtherThan(reply_data(), 0, 2, 0x11), -1);
    QCOMPARE(firstOtherThan(reply_data(), 2, 32768, 0), -1);
    QCOMPARE(firstOtherThan(reply_data(), 32768, 65536, 0x5A), -1); // past the asked length: untouched
    QCOMPARE(receiveAnswer(3, 0x22, 65536), 0);
    QCOMPARE(firstOtherThan(reply_data(), 3, 65536, 0), -1);

    // Sense lands in the data area first, then moves to the sense area.
    QCOMPARE(receiveAnswer(0, 0, 65536, 0xE7), int(TAVRIX_E_SCSI_DEVICE));
    QCOMPARE(int(g_ops.sense_area()[0]), 0x70);
    QCOMPARE(firstOtherThan(reply_data(), 0, 65536, 0), -1);

    // A request written into the area counts as well.
    std::memset(request_data(), 0xA5, 100);
    QCOMPARE(receiveAnswer(1, 0x33, 200), 0);
    QCOMPARE(firstOtherThan(reply_data(), 1, 200, 0), -1);
    QCOMPARE(transport_close(0), 0);
}

void TestTransportLink::blocksGoFromAndToTheCallersBuffer()
{
    // Stream blocks go out from and come back into the caller's own buffer;
    // the data area keeps what it held, so no copy of a block is left there.
    LinkPeer* peer = addPeer(kSerialA, 0, [](const LinkPeer::Request& r) {
        if (r.direction == 2)
            return answerAsTold(r);
        return LinkPeer::good(r);
    });
    QVERIFY(peer);
    QCOMPARE(slotOfOnlyDrive(), 0);
    QCOMPARE(transport_open(0), 0);
    QCOMPARE(receiveAnswer(4096, 0x5A, 4096), 0);

    std::vector<uint8_t> block(4096);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i * 3);
    new_command()[0] = TAVRIX_OP_STREAM_BLOCK_WRITE;
    QCOMPARE(send_command_from(0, block.data(), uint32_t(block.size())), 0);

    uint8_t* cdb = new_command();
    cdb[0] = TAVRIX_OP_STREAM_BLOCK_READ;
    put_le32(cdb + 4, 1000); // a short answer
    cdb[8] = 0x77;
    QCOMPARE(receive_reply_into(0, block.data(), uint32_t(block.size())), 0);
    QCOMPARE(transport_close(0), 0);

    const std::vector<LinkPeer::Request> seen = peer->requests();
    QCOMPARE(seen.size(), size_t(3));
    QCOMPARE(seen[1].data.size(), size_t(4096));
    QCOMPARE(int(seen[1].data[4095]), int(uint8_t(4095 * 3)));
    QCOMPARE(firstOtherThan(block.data(), 0, 1000, 0x77), -1);
    QCOMPARE(firstOtherThan(block.data(), 1000, 4096, 0), -1);
    QCOMPARE(firstOtherThan(reply_data(), 0, 4096, 0x5A), -1);

    QCOMPARE(send_command_from(0, nullptr, 16), int(TAVRIX_E_WRONG_ARGUMENTS));
    QCOMPARE(receive_reply_into(0, block.data(), 65537), int(TAVRIX_E_WRONG_ARGUMENTS));
}

void TestTransportLink::badReplyIsFailedTransfer_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<uint>("asked");
    const auto bytes = [](const std::vector<uint8_t>& v) {
        return QByteArray(reinterpret_cast<const char*>(v.data()), int(v.size()));
    };
    const std::vector<uint8_t> sense18(18, 0);
    QTest::newRow("longer than asked") << bytes(LinkPeer::frame(1, 0, 0, 0, 17, std::vector<uint8_t>(17))) << 16u;
    QTest::newRow("bytes after the frame")
        << bytes(LinkPeer::frame(1, 0, 0, 0, 4, std::vector<uint8_t>(4))) + QByteArray("xyz") << 16u;
    QTest::newRow("far longer than the data area")
        << bytes(LinkPeer::frame(1, 0, 0, 0, 0x7FFFFFFF, std::vector<uint8_t>(64))) << 65536u;
    QTest::newRow("wrong version") << bytes(LinkPeer::frame(2, 0, 0, 0, 16, std::vector<uint8_t>(16))) << 16u;
    QTest::newRow("reserved byte set") << bytes(LinkPeer::frame(1, 0, 0, 1, 16, std::vector<uint8_t>(16))) << 16u;
    QTest::newRow("unknown status") << bytes(LinkPeer::frame(1, 8, 0, 0, 16, std::vector<uint8_t>(16))) << 16u;
    QTest::newRow("sense with GOOD") << bytes(LinkPeer::frame(1, 0, 18, 0, 16, std::vector<uint8_t>(34))) << 16u;
    QTest::newRow("sense above 128") << bytes(LinkPeer::frame(1, 2, 129, 0, 0, std::vector<uint8_t>(129))) << 16u;
    QTest::newRow("sense too short") << bytes(LinkPeer::frame(1, 2, 13, 0, 0, std::vector<uint8_t>(13))) << 16u;
    QTest::newRow("data with CHECK CONDITION") << bytes(LinkPeer::frame(1, 2, 18, 0, 4, std::vector<uint8_t>(22)))
                                               << 16u;
    QTest::newRow("closed mid-header") << QByteArray("\x01\x00\x00", 3) << 16u;
    QTest::newRow("closed mid-data") << bytes(LinkPeer::frame(1, 0, 0, 0, 16, std::vector<uint8_t>(8))) << 16u;
    QTest::newRow("closed without reply") << QByteArray() << 16u;
}

void TestTransportLink::badReplyIsFailedTransfer()
{
    QFETCH(QByteArray, reply);
    QFETCH(uint, asked);
    LinkPeer* peer = addPeer(kSerialA, 0, [reply](const LinkPeer::Request&) {
        return std::vector<uint8_t>(reply.begin(), reply.end());
    });
    QVERIFY(peer);
    peer->setCloseAfterReply(true);
    QCOMPARE(slotOfOnlyDrive(), 0);
    QCOMPARE(transport_open(0), 0);
    std::memset(request_data(), 0xA5, 65536);
    new_command()[0] = 0xC0;
    QCOMPARE(receive_reply(0, asked), TAVRIX_E_SCSI_DRIVER);
    // The stream is not trusted any further within the command.
    QCOMPARE(receive_reply(0, asked), TAVRIX_E_SCSI_DRIVER);
    QCOMPARE(transport_close(0), 0);
    // Nothing beyond the asked length was written.
    for (unsigned i = asked; i < 65536; ++i)
        QCOMPARE(int(reply_data()[i]), 0xA5);
}

void TestTransportLink::aReplyDrippedPastItsDeadlineFails()
{
    // A token that sends its 8-byte reply a byte a second: each byte comes
    // well within 5 s, the whole reply does not. The transfer gives up
    // once the reply's one deadline has passed instead of taking it.
    LinkPeer* peer = addPeer(kSerialA, 0);
    QVERIFY(peer);
    peer->setDripMs(1000);
    QCOMPARE(slotOfOnlyDrive(), 0);
    QCOMPARE(transport_open(0), 0);
    new_command()[0] = 0xC7;
    QCOMPARE(send_command(0, 0), int(TAVRIX_E_SCSI_DRIVER));
    QCOMPARE(transport_close(0), 0);
    QCOMPARE(peer->requestCount(), 1);
}

void TestTransportLink::argumentChecks()
{
    LinkPeer* peer = addPeer(kSerialA, 0);
    QVERIFY(peer);
    QCOMPARE(slotOfOnlyDrive(), 0);
    QCOMPARE(g_ops.open(16), 3);
    QCOMPARE(g_ops.close(16), 3);
    QCOMPARE(g_ops.send(16, 0), 7);
    QCOMPARE(g_ops.receive(16, 1), 4);
    QCOMPARE(g_ops.open(-2), 3);
    QCOMPARE(g_ops.open(5), 3); // a free slot
    // Not open: no connection to send on.
    QCOMPARE(g_ops.send(0, 0), 4);
    QCOMPARE(g_ops.receive(0, 1), 4);

    QCOMPARE(g_ops.open(0), 0);
    QCOMPARE(g_ops.send(0, 65537), 4);
    QCOMPARE(g_ops.receive(0, 65537), 4);
    QCOMPARE(g_ops.receive(0, 0), 4);
    QCOMPARE(peer->requestCount(), 0);
    QCOMPARE(g_ops.send(0, 0), 0);
    QCOMPARE(peer->requestCount(), 1);
    QCOMPARE(g_ops.close(0), 0);
}

void TestTransportLink::failedOpenLeavesLockFree()
{
    // Drive 0's token dies after the scan, leaving its socket file behind;
    // drive 1 is a working peer.
    const int dying = listenOnly(socketPath(kSerialA, 0), 8);
    QVERIFY(dying >= 0);
    QVERIFY(addPeer(kSerialA, 1));
    events_loop(nullptr);
    QCOMPARE(slotEvents(), (QStringList{"arrived 0", "arrived 1"}));
    ::close(dying);
    QCOMPARE(transport_open(0), TAVRIX_E_INVALID_DEVICE);

    auto other = std::async(std::launch::async, [] {
        const int opened = transport_open(1);
        const int status = opened == 0 ? get_status(1) : -1;
        transport_close(1);
        return opened * 100 + status;
    });
    QVERIFY(other.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
    QCOMPARE(other.get(), 0);
}

void TestTransportLink::lockSerializesCommands()
{
    QVERIFY(addPeer(kSerialA, 0));
    QVERIFY(addPeer(kSerialA, 1));
    events_loop(nullptr);
    QCOMPARE(transport_open(0), 0);
    QCOMPARE(transport_open(0), 0); // taken again by its owner
    std::atomic<bool> released{false};
    auto other = std::async(std::launch::async, [&released] {
        const int opened = transport_open(1);
        const bool wasReleased = released;
        transport_close(1);
        return opened == 0 && wasReleased;
    });
    QCOMPARE(transport_close(0), 0);
    // Still held once: the other thread waits.
    QVERIFY(other.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout);
    released = true;
    QCOMPARE(transport_close(0), 0);
    QVERIFY(other.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
    QVERIFY(other.get());
    // A close without an open has no lock to give back.
    QCOMPARE(transport_close(0), 0);
    QCOMPARE(transport_open(1), 0);
    QCOMPARE(transport_close(1), 0);
}

void TestTransportLink::vanishedDriveEndsRunningCommand()
{
    // The peer's thread may still be inside the handler after this function
    // returns (the peer lives until cleanup), so the gate must outlive the frame.
    struct Gate {
        std::mutex mutex;
        std::condition_variable wake;
        bool release = false;
    };
    const auto gate = std::make_shared<Gate>();
    LinkPeer* peer = addPeer(kSerialA, 0, [gate](const LinkPeer::Request& r) {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->wake.wait(lock, [&] { return gate->release; });
        return LinkPeer::good(r);
    });
    QVERIFY(peer);
    QCOMPARE(slotOfOnlyDrive(), 0);
    auto command = std::async(std::launch::async, [] {
        if (transport_open(0) != 0)
            return -1;
        const int result = get_status(0);
        transport_close(0);
        return result;
    });
    QTRY_COMPARE_WITH_TIMEOUT(peer->requestCount(), 1, 10000);
    // The token is unplugged while its reply is outstanding.
    QVERIFY(::unlink(peer->path().c_str()) == 0);
    slotEvents().clear();
    rescan();
    QCOMPARE(slotEvents(), QStringList{"removed 0"});
    const bool ended = command.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->release = true;
    }
    gate->wake.notify_all();
    QVERIFY(ended);
    QCOMPARE(command.get(), 7);
    QCOMPARE(transport_open(0), TAVRIX_E_INVALID_DEVICE);
}

void TestTransportLink::keptConnections()
{
    // Shared with the peer's thread, which outlives this function.
    const auto garble = std::make_shared<std::atomic<bool>>(false);
    LinkPeer* peer = addPeer(kSerialA, 0, [garble](const LinkPeer::Request& r) {
        return *garble ? LinkPeer::frame(9, 0, 0, 0, 0, {}) : LinkPeer::answer(r);
    });
    QVERIFY(peer);
    QCOMPARE(slotOfOnlyDrive(), 0);
    transport_set_keep_connections(1);
    const auto command = [] {
        const int opened = transport_open(0);
        const int status = opened == 0 ? get_status(0) : opened;
        transport_close(0);
        return status;
    };

    // Two commands, one connection.
    QCOMPARE(command(), 0);
    QCOMPARE(command(), 0);
    QCOMPARE(peer->connectionCount(), 1);
    QCOMPARE(peer->closedCount(), 0);
    // Between commands the kept connection carries nothing.
    QCOMPARE(g_ops.send(0, 0), 4);
    QCOMPARE(peer->requestCount(), 2);

    // The peer hangs up between commands: the next one connects anew.
    peer->setCloseAfterRequest(3);
    QCOMPARE(command(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(peer->closedCount(), 1, 10000);
    QCOMPARE(command(), 0);
    QCOMPARE(peer->connectionCount(), 2);

    // A failed transfer ends the connection with its command.
    *garble = true;
    QCOMPARE(command(), TAVRIX_E_SCSI_DRIVER);
    *garble = false;
    QCOMPARE(command(), 0);
    QCOMPARE(peer->connectionCount(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(peer->closedCount(), 2, 10000);

    // The drive goes: its kept connection is closed by the scan that sees it.
    QVERIFY(::unlink(peer->path().c_str()) == 0);
    slotEvents().clear();
    rescan();
    QCOMPARE(slotEvents(), QStringList{"removed 0"});
    QTRY_COMPARE_WITH_TIMEOUT(peer->closedCount(), 3, 10000);
    transport_set_keep_connections(0);
}

void TestTransportLink::shutdownRefusesOpen()
{
    QVERIFY(addPeer(kSerialA, 0));
    QCOMPARE(slotOfOnlyDrive(), 0);
    QCOMPARE(protocol_deinit(), 0);
    QCOMPARE(transport_open(0), TAVRIX_E_SCSI_DRIVER);
    QCOMPARE(protocol_init_with_transport(&ProtocolTest::kRecordingCallbacks, captureInit), 0);
    // Initialization starts from an empty table.
    QCOMPARE(transport_open(0), TAVRIX_E_INVALID_DEVICE);
    slotEvents().clear();
    events_loop(nullptr);
    QCOMPARE(slotEvents(), QStringList{"arrived 0"});
}

QTEST_GUILESS_MAIN(TestTransportLink)
#include "tst_transport_link.moc"
