// The emulator as a program: modes and restarts, the loader, plugging, the
// event log, its state file under crashes, and its command line.

#include "TokenSession.h"
#include "tavrix_constants.h"
#include "tavrix_link.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <functional>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint32_t kNewTokenFirmware = 200;

// Starts `emu` with at most `files` descriptors; the emulator inherits the
// limit, the test process gets its own back.
// How many frames of `frameSize` bytes, each sent alone, a Unix stream
// socket with the default buffer sizes holds unread.
int framesThatFit(int frameSize)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    const QByteArray frame(frameSize, 'r');
    int fit = 0;
    while (fit < 1000000 && ::send(pair[0], frame.constData(), size_t(frame.size()), MSG_DONTWAIT | MSG_NOSIGNAL)
               == ssize_t(frame.size()))
        ++fit;
    ::close(pair[0]);
    ::close(pair[1]);
    return fit;
}

bool startWithFileLimit(EmulatorProcess& emu, rlim_t files)
{
    rlimit saved{};
    if (::getrlimit(RLIMIT_NOFILE, &saved) != 0)
        return false;
    rlimit low = saved;
    low.rlim_cur = files;
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0)
        return false;
    const bool started = emu.start();
    return ::setrlimit(RLIMIT_NOFILE, &saved) == 0 && started;
}

// Clients that connect to a drive and never send anything.
struct IdleCrowd
{
    QVector<int> fds;
    ~IdleCrowd()
    {
        for (int fd : fds)
            ::close(fd);
    }
    // One more client; false when it cannot connect.
    bool join(const QString& drive)
    {
        const QByteArray path = QFile::encodeName(drive);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (size_t(path.size()) >= sizeof addr.sun_path)
            return false;
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()) + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        fds << fd;
        // Bounds a connect that waits in a backlog nobody takes from.
        timeval limit{5, 0};
        return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0
               && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    // Whether the token hung up on the first client (waits up to 5 s).
    bool firstWasDropped() const
    {
        pollfd first{fds.first(), POLLIN, 0};
        char byte = 0;
        return ::poll(&first, 1, 5000) == 1 && ::recv(fds.first(), &byte, 1, 0) == 0;
    }
};

QList<int> eventTypes(const QJsonObject& status)
{
    QList<int> types;
    for (const QJsonValue& v : status.value("events").toArray())
        types << v.toObject().value("type").toInt();
    return types;
}

mode_t modeOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

} // namespace

class TestEmulatorLifecycle : public QObject {
    Q_OBJECT
private slots:
    void socketsAndCleanShutdown();
    void modeSwitchesAndFirmwareUpdate();
    void invalidFirmwareComesBackInLoader();
    void plugUnplugAndEventLog();
    void killDuringChangesLeavesLoadableState();
    void staleDrivesOfAKilledTokenAreReplaced();
    void driveNamesAppearWithTheirListener();
    void stalledTokenOfTheSameSerialIsNotTakenOver();
    void damagedStateIsRefusedAndKept_data();
    void damagedStateIsRefusedAndKept();
    void unsafeFilesAreRefused_data();
    void unsafeFilesAreRefused();
    void keyFileThatIsAFifoDoesNotStopTheToken();
    void commandLine_data();
    void commandLine();
    void oneEmulatorPerState();
    void unsavedChangeIsNotReportedAsDone();
    void pinCheckWaitsForItsAttemptToBeSaved();
    void emulatorEndsWithTheTestThatStartedIt();
    void chattyEmulatorNeverBlocks();
    void slowControlClientHoldsNoOneBack();
    void idleClientsCannotExhaustTheToken();
    void connectionInUseIsNotTheOneDropped();
    void halfSentRequestsAreDroppedAtTheDeadline();
    void unreadRepliesDoNotPileUp();
    void controlRequestsGoOnlyToThisUsersEmulator();
};

void TestEmulatorLifecycle::socketsAndCleanShutdown()
{
    EmulatorProcess emu;
    QVERIFY(emu.start());
    QString serial = emu.serialHex();
    QCOMPARE(serial.size(), 24);
    QStringList drives = emu.drivePaths();
    QCOMPARE(drives.size(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(QFileInfo(drives[i]).fileName(), QStringLiteral("%1-%2.sock").arg(serial).arg(i));
        QCOMPARE(modeOf(drives[i]), mode_t(0600));
    }
    QCOMPARE(modeOf(emu.socketFolder()), mode_t(0700));
    QCOMPARE(modeOf(emu.statePath()), mode_t(0600));
    // The control socket is never where the application looks for drives.
    // (Other suites' killed tokens may have left stale drives there.)
    for (const QString& name : QDir(emu.socketFolder()).entryList(QDir::System | QDir::Files))
        QVERIFY2(name.endsWith(".sock") && !name.contains(".ctl"), qPrintable(name));
    QVERIFY(QFileInfo::exists(emu.statePath() + ".ctl"));

    QVERIFY(emu.stop());
    QCOMPARE(emu.exitCode(), 0);
    QVERIFY(emu.drivePaths().isEmpty());
    QVERIFY(!QFileInfo::exists(emu.statePath() + ".ctl"));
    // SIGINT is as clean as SIGTERM, and both log the unplug.
    QVERIFY(emu.start());
    QCOMPARE(emu.serialHex(), serial);
    QCOMPARE(::kill(pid_t(emu.processId()), SIGINT), 0);
    QVERIFY(emu.waitForExit());
    QCOMPARE(emu.exitCode(), 0);
    QVERIFY(emu.drivePaths().isEmpty());
    QVERIFY(emu.start());
    QCOMPARE(eventTypes(emu.status()), (QList<int>{1, 2, 1, 2, 1}));
}

void TestEmulatorLifecycle::modeSwitchesAndFirmwareUpdate()
{
    EmulatorProcess emu;
    emu.setArgs({"--restart-ms", "50"});
    QVERIFY(emu.start());
    QString serial = emu.serialHex();
    TokenSession s;
    QVERIFY(s.open(emu));
    QCOMPARE(TokenLinkClient::le32(s.deviceInfo(), 16), kNewTokenFirmware);

    // To the loader: all drives go, one comes back.
    QCOMPARE(s.send(cdb(TAVRIX_OP_SWITCH_TO_LOADER)).tokenStatus(), 1);
    QVERIFY(emu.waitForDrives(1));
    QVERIFY(s.open(emu));
    QByteArray info = s.deviceInfo();
    QCOMPARE(TokenLinkClient::le32(info, 8), uint32_t(TAVRIX_MODE_LOADER));
    QCOMPARE(TokenLinkClient::le32(info, 16), kNewTokenFirmware);  // installed, not booted
    QCOMPARE(QString::fromLatin1(info.mid(20, 12).toHex()), serial);
    QCOMPARE(s.recv(cdb(TAVRIX_OP_GET_SECURITY_INFO), 10).tokenStatus(), int(TAVRIX_ST_UNKNOWN_COMMAND));

    // Loader: erase (guard checked), write in order, finish validates.
    QString image = emu.folder() + "/fw.bin";
    QCOMPARE(emu.runTool({"make-firmware", "--version", "321", image}), 0);
    QFile f(image);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray firmware = f.readAll();
    QCOMPARE(firmware.size(), int(TAVRIX_FIRMWARE_IMAGE_SIZE));
    QCOMPARE(TokenLinkClient::le32(firmware, 0), 321u);
    QByteArray write = withLe32(cdb(TAVRIX_OP_FIRMWARE_WRITE), 4, 65536);
    QCOMPARE(s.send(write, firmware.mid(0, 65536)).tokenStatus(), int(TAVRIX_ST_ILLEGAL_SEQUENCE));
    QCOMPARE(s.send(withLe32(cdb(TAVRIX_OP_FIRMWARE_ERASE), 4, TAVRIX_GUARD_FIRMWARE_ERASE_ALT)).tokenStatus(), int(TAVRIX_ST_ILLEGAL_PARAMETERS));
    QCOMPARE(s.send(withLe32(cdb(TAVRIX_OP_FIRMWARE_ERASE), 4, TAVRIX_GUARD_FIRMWARE_ERASE)).tokenStatus(), 1);
    int busyPolls = 0;
    QCOMPARE(s.waitReady(2000, &busyPolls), int(TAVRIX_ST_READY));
    QVERIFY(busyPolls >= 1);
    QCOMPARE(TokenLinkClient::le32(s.deviceInfo(), 16), 0u);
    for (int i = 0; i < 12; ++i)
        QCOMPARE(s.send(write, firmware.mid(i * 65536, 65536)).tokenStatus(), 1);
    QCOMPARE(s.send(withLe32(cdb(TAVRIX_OP_FIRMWARE_WRITE), 4, 1), "x").tokenStatus(), int(TAVRIX_ST_ILLEGAL_PARAMETERS));
    QCOMPARE(s.send(cdb(TAVRIX_OP_FIRMWARE_FINISH)).tokenStatus(), 1);
    QCOMPARE(s.waitReady(), int(TAVRIX_ST_READY));

    // Back to firmware: four drives, the new version, the same serial.
    QCOMPARE(s.send(cdb(TAVRIX_OP_SWITCH_TO_FIRMWARE)).tokenStatus(), 1);
    QVERIFY(emu.waitForDrives(4));
    QVERIFY(s.open(emu, 3));
    info = s.deviceInfo();
    QCOMPARE(TokenLinkClient::le32(info, 8), uint32_t(TAVRIX_MODE_FIRMWARE));
    QCOMPARE(TokenLinkClient::le32(info, 16), 321u);
    QCOMPARE(QString::fromLatin1(info.mid(20, 12).toHex()), serial);
    // A switch to the mode the token is in changes nothing.
    QCOMPARE(s.send(cdb(TAVRIX_OP_SWITCH_TO_FIRMWARE)).tokenStatus(), 1);
    QCOMPARE(emu.status().value("restarting").toBool(), false);
    QCOMPARE(emu.drivePaths().size(), 4);

    // The mode and the version survive the program's restart.
    QVERIFY(emu.stop());
    emu.setArgs({});
    QVERIFY(emu.start());
    QCOMPARE(emu.status().value("firmwareVersion").toInt(), 321);
    QCOMPARE(emu.serialHex(), serial);
}

void TestEmulatorLifecycle::invalidFirmwareComesBackInLoader()
{
    EmulatorProcess emu;
    emu.setArgs({"--mode", "loader", "--restart-ms", "0"});
    QVERIFY(emu.start());
    QCOMPARE(emu.drivePaths().size(), 1);
    TokenSession s;
    QVERIFY(s.open(emu));
    QCOMPARE(s.send(withLe32(cdb(TAVRIX_OP_FIRMWARE_ERASE), 4, TAVRIX_GUARD_FIRMWARE_ERASE)).tokenStatus(), 1);
    QCOMPARE(s.waitReady(), int(TAVRIX_ST_READY));
    // A version of 0 in a full-size image, then a short image: both refused.
    QByteArray write = withLe32(cdb(TAVRIX_OP_FIRMWARE_WRITE), 4, 65536);
    for (int i = 0; i < 12; ++i)
        QCOMPARE(s.send(write, QByteArray(65536, '\0')).tokenStatus(), 1);
    QCOMPARE(s.send(cdb(TAVRIX_OP_FIRMWARE_FINISH)).tokenStatus(), int(TAVRIX_ST_ERROR));
    QByteArray piece(65536, 'f');
    TokenLinkClient::putLe32(piece, 0, 500);
    QCOMPARE(s.send(write, piece).tokenStatus(), 1);
    QCOMPARE(s.send(cdb(TAVRIX_OP_FIRMWARE_FINISH)).tokenStatus(), int(TAVRIX_ST_ERROR));
    // No valid firmware: a switch to firmware comes back in loader mode.
    QCOMPARE(s.send(cdb(TAVRIX_OP_SWITCH_TO_FIRMWARE)).tokenStatus(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!emu.status().value("restarting").toBool(), 10000);
    QVERIFY(emu.waitForDrives(1));
    QVERIFY(s.open(emu));
    QByteArray info = s.deviceInfo();
    QCOMPARE(TokenLinkClient::le32(info, 8), uint32_t(TAVRIX_MODE_LOADER));
    QCOMPARE(TokenLinkClient::le32(info, 16), 0u);
}

void TestEmulatorLifecycle::plugUnplugAndEventLog()
{
    EmulatorProcess emu;
    QVERIFY(emu.start());
    QVERIFY(emu.provision(kUser, kAdmin));
    QVERIFY(emu.ctl({"unplug"}));
    QVERIFY(emu.drivePaths().isEmpty());
    QCOMPARE(emu.status().value("plugged").toBool(), false);
    QVERIFY(emu.ctl({"plug"}));
    QCOMPARE(emu.drivePaths().size(), 4);
    QVERIFY(emu.stop());
    QVERIFY(emu.start());

    QJsonObject st = emu.status();
    QCOMPARE(eventTypes(st), (QList<int>{1, 2, 1, 2, 1}));
    uint32_t lastUnplug = uint32_t(st.value("events").toArray().at(3).toObject().value("time").toInt());
    QVERIFY(lastUnplug > 1600000000u);

    // The same log through the token's own event list (store 7, administrator PIN).
    TokenSession s;
    QVERIFY(s.open(emu));
    Reply list = s.recordList(TAVRIX_STORE_EVENT_LOG, 0, kAdmin, 0, 255, TAVRIX_LIST_SIZE_EVENT);
    QCOMPARE(list.tokenStatus(), 1);
    QList<int> types;
    for (int i = 0; i < 255; ++i) {
        QByteArray rec = list.data.mid(i * 14, 14);
        if (rec.left(2) == QByteArray("\xff\xff", 2))
            continue;
        types << int(TokenLinkClient::le32(rec, 10));
        QVERIFY(TokenLinkClient::le32(rec, 6) > 1600000000u);
    }
    QCOMPARE(types, (QList<int>{1, 2, 1, 2, 1}));
    QCOMPARE(s.recordList(TAVRIX_STORE_EVENT_LOG, 1, kUser, 0, 1, 14).tokenStatus(), int(TAVRIX_ST_ILLEGAL_PARAMETERS));
    QCOMPARE(TokenLinkClient::le32(s.recv(cdb(TAVRIX_OP_GET_LAST_DISCONNECTION_TIME), 4).data, 0), lastUnplug);
}

void TestEmulatorLifecycle::killDuringChangesLeavesLoadableState()
{
    EmulatorProcess emu;
    QVERIFY(emu.start());
    QVERIFY(emu.provision(kUser, kAdmin));
    uint32_t previous = 0;
    for (uint32_t round = 1; round <= 4; ++round) {
        QVERIFY(emu.isRunning() || emu.start());
        // Pipeline many state-changing commands; once the first reply is
        // back (it is sent after its save), kill the process amid the rest.
        TokenLinkClient c;
        QVERIFY(c.connectTo(emu.drivePaths().value(0)));
        QByteArray frames;
        for (uint32_t i = 1; i <= 300; ++i)
            frames += QByteArray::fromHex("0100000000000000")
                + withLe32(cdb(TAVRIX_OP_SET_CONNECTION_TIME), 4, round * 1000 + i);
        QVERIFY(c.sendRaw(frames));
        QCOMPARE(c.readReply().tokenStatus(), 1);
        emu.kill();
        QVERIFY2(emu.start(), emu.standardError().constData());
        QJsonObject st = emu.status();
        QVERIFY(st.value("initialized").toBool());
        uint32_t t = uint32_t(st.value("connectionTime").toInt());
        QVERIFY2(t > previous && t >= round * 1000 + 1 && t <= round * 1000 + 300, qPrintable(QString::number(t)));
        previous = t;
    }
    // Temporary files of the cut saves are cleared by the next start.
    for (const QString& name : QDir(emu.folder()).entryList(QDir::Files | QDir::System))
        QVERIFY2(!name.contains(".tmp-"), qPrintable(name));
}

void TestEmulatorLifecycle::staleDrivesOfAKilledTokenAreReplaced()
{
    // A killed token leaves its socket files; the next start of the same
    // token serves fresh ones in their place, and leaves none of the old
    // ones behind when the new mode has fewer drives.
    EmulatorProcess emu;
    QVERIFY(emu.start());
    emu.kill();
    QCOMPARE(emu.drivePaths().size(), 4);
    emu.setArgs({"--mode", "loader"});
    QVERIFY2(emu.start(), emu.standardError().constData());
    QCOMPARE(emu.drivePaths().size(), 1);
    TokenSession s;
    QVERIFY(s.open(emu));
    QCOMPARE(TokenLinkClient::le32(s.deviceInfo(), 8), uint32_t(TAVRIX_MODE_LOADER));

    emu.kill();
    QCOMPARE(emu.drivePaths().size(), 1);
    emu.setArgs({"--mode", "firmware"});
    QVERIFY2(emu.start(), emu.standardError().constData());
    const QStringList drives = emu.drivePaths();
    QCOMPARE(drives.size(), 4);
    for (int drive = 0; drive < 4; ++drive) {
        QVERIFY(s.open(emu, drive));
        QCOMPARE(TokenLinkClient::le32(s.deviceInfo(), 8), uint32_t(TAVRIX_MODE_FIRMWARE));
    }
    QVERIFY(emu.stop());
    QVERIFY(emu.drivePaths().isEmpty());
}

void TestEmulatorLifecycle::driveNamesAppearWithTheirListener()
{
    // The host takes a drive socket nobody listens on for a dead token, so a
    // drive's name must never exist before its listener does: it is moved
    // into place once listening, never created there by the bind.
    EmulatorProcess emu;
    QVERIFY(emu.start());
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    QVERIFY(inotify_add_watch(watch, QFile::encodeName(emu.socketFolder()).constData(), IN_CREATE | IN_MOVED_TO) >= 0);
    int created = 0;
    int moved = 0;
    for (int round = 0; round < 3; ++round) {
        QVERIFY(emu.ctl({"unplug"}));
        QVERIFY(emu.ctl({"plug"}));
        QCOMPARE(emu.drivePaths().size(), 4);
        for (const QString& path : emu.drivePaths()) {
            TokenLinkClient client;
            QVERIFY2(client.connectTo(path), qPrintable(path));
        }
    }
    alignas(inotify_event) char buffer[16384];
    ssize_t n;
    while ((n = ::read(watch, buffer, sizeof buffer)) > 0) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            const QByteArray name(event->len ? event->name : "");
            if (name.endsWith(".sock") && !name.startsWith('.'))
                ++(event->mask & IN_MOVED_TO ? moved : created);
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    QCOMPARE(created, 0);
    QCOMPARE(moved, 12);
    // Nothing of this token is left behind, not even a hidden set-up name
    // (other tests' tokens may share the folder).
    const QString serial = emu.serialHex();
    QVERIFY(!serial.isEmpty());
    QVERIFY(emu.stop());
    const QStringList left = QDir(emu.socketFolder()).entryList({QStringLiteral("*") + serial + QStringLiteral("*")},
                                                                  QDir::System | QDir::Hidden | QDir::Files);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral(", "))));
}

void TestEmulatorLifecycle::stalledTokenOfTheSameSerialIsNotTakenOver()
{
    // A listener on one of the token's drive names that takes no connections
    // (a stopped process whose backlog is full) is still alive: the start is
    // refused at once instead of hanging on it.
    EmulatorProcess emu;
    QVERIFY(emu.start());
    const QString serial = emu.serialHex();
    QVERIFY(emu.stop());
    const QByteArray path = QFile::encodeName(emu.socketFolder() + "/" + serial + "-2.sock");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    QVERIFY(size_t(path.size()) < sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()) + 1);
    struct Fds {
        QVector<int> fds;
        QByteArray path;
        ~Fds()
        {
            for (int fd : fds)
                ::close(fd);
            ::unlink(path.constData());
        }
    } held{{}, path};
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    held.fds << listener;
    QCOMPARE(::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    QCOMPARE(::listen(listener, 0), 0);
    for (int i = 0;; ++i) {
        QVERIFY(i < 64);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        QVERIFY(fd >= 0);
        held.fds << fd;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            QCOMPARE(errno, EAGAIN);  // the backlog is full
            break;
        }
    }
    QVERIFY(!emu.start());
    QVERIFY2(emu.standardError().contains("another emulator already plays token " + serial.toLatin1()),
             emu.standardError().constData());
    QCOMPARE(emu.exitCode(), 1);
}

void TestEmulatorLifecycle::damagedStateIsRefusedAndKept_data()
{
    QTest::addColumn<int>("damage");
    QTest::newRow("truncated to half") << 0;
    QTest::newRow("one byte short") << 1;
    QTest::newRow("one byte flipped") << 2;
    QTest::newRow("foreign text file") << 3;
    QTest::newRow("empty file") << 4;
}

void TestEmulatorLifecycle::damagedStateIsRefusedAndKept()
{
    QFETCH(int, damage);
    EmulatorProcess emu;
    QVERIFY(emu.start());
    QVERIFY(emu.provision(kUser, kAdmin));
    QVERIFY(emu.stop());
    QFile f(emu.statePath());
    QVERIFY(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    switch (damage) {
    case 0: bytes.truncate(bytes.size() / 2); break;
    case 1: bytes.chop(1); break;
    case 2: bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x10); break;
    case 3: bytes = "user=1234\nadmin=87654321\n"; break;
    default: bytes.clear(); break;
    }
    f.resize(0);
    f.seek(0);
    f.write(bytes);
    f.close();

    QVERIFY(!emu.start());
    QCOMPARE(emu.exitCode(), 3);
    QVERIFY(emu.standardError().contains("refusing state file"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), bytes);  // never overwritten
    f.close();
    // Provisioning refuses it too.
    QVERIFY(!emu.provision(kUser, kAdmin));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), bytes);
}

void TestEmulatorLifecycle::unsafeFilesAreRefused_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("drives folder others may write to") << "folder 0757" << 1;
    QTest::newRow("drives folder the group may write to") << "folder 0770" << 1;
    QTest::newRow("lock file a dangling link") << "lock link" << 1;
    QTest::newRow("state a link to a state") << "state link" << 3;
    QTest::newRow("state others may write to") << "state 0606" << 3;
    QTest::newRow("state of another user") << "state foreign" << 3;
    QTest::newRow("state a FIFO") << "state fifo" << 3;
}

void TestEmulatorLifecycle::unsafeFilesAreRefused()
{
    // Files another user could have planted or changed are refused, never
    // followed, written through or waited on.
    QFETCH(QString, setup);
    QFETCH(int, exitCode);
    EmulatorProcess emu;
    const QString runtime = emu.folder() + "/run";
    QVERIFY(QDir().mkpath(runtime));
    emu.setRuntimeDir(runtime);
    QVERIFY(emu.start());
    QVERIFY(emu.provision(kUser, kAdmin));
    QVERIFY(emu.stop());
    const QByteArray state = QFile::encodeName(emu.statePath());
    const QByteArray elsewhere = QFile::encodeName(emu.folder() + "/elsewhere");
    QByteArray stateBytes;
    {
        QFile f(emu.statePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        stateBytes = f.readAll();
    }

    if (setup.startsWith("folder")) {
        QCOMPARE(::chmod(QFile::encodeName(emu.socketFolder()).constData(), mode_t(setup.mid(7).toUInt(nullptr, 8))), 0);
    } else if (setup == "lock link") {
        QVERIFY(QFile::remove(emu.statePath() + ".lock"));
        QCOMPARE(::symlink(elsewhere.constData(), (state + ".lock").constData()), 0);
    } else if (setup == "state link") {
        QCOMPARE(::rename(state.constData(), elsewhere.constData()), 0);
        QCOMPARE(::symlink(elsewhere.constData(), state.constData()), 0);
    } else if (setup == "state 0606") {
        QCOMPARE(::chmod(state.constData(), 0606), 0);
    } else if (setup == "state foreign") {
        if (::chown(state.constData(), 65534, 65534) != 0)
            QSKIP("only root can give a file to another user");
    } else if (setup == "state fifo") {
        QVERIFY(QFile::remove(emu.statePath()));
        QCOMPARE(::mkfifo(state.constData(), 0600), 0);
    }

    QVERIFY(!emu.start());
    QCOMPARE(emu.exitCode(), exitCode);
    QVERIFY2(emu.standardError().contains("refusing"), emu.standardError().constData());
    QVERIFY(emu.drivePaths().isEmpty());
    if (setup == "lock link")
        QVERIFY(!QFileInfo::exists(emu.folder() + "/elsewhere"));  // no target created
    if (setup.startsWith("state")) {
        // Provisioning a stopped token reads the state the same way.
        QVERIFY(!emu.provision(kUser, kAdmin));
        if (setup == "state link")
            QVERIFY(QFileInfo(emu.statePath()).isSymLink());
        if (setup != "state fifo") {
            QFile f(setup == "state link" ? emu.folder() + "/elsewhere" : emu.statePath());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), stateBytes);  // neither replaced nor written through
        }
    }
}

void TestEmulatorLifecycle::keyFileThatIsAFifoDoesNotStopTheToken()
{
    // A running token reads a provision's key file on the thread that serves
    // its drives: a FIFO there is refused at once instead of waited on.
    EmulatorProcess emu;
    QVERIFY(emu.start());
    const QString fifo = emu.folder() + "/keys";
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(!emu.provision(kUser, kAdmin, QString(), QString(), {"--keys", fifo}));
    QVERIFY(emu.status().value("plugged").toBool());
    QVERIFY(!emu.status().value("initialized").toBool());
}

void TestEmulatorLifecycle::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: tavrix-token-emulator";
    QTest::newRow("help of a command") << QStringList{"start", "--help"} << 0 << "make-firmware";
    QTest::newRow("nothing") << QStringList{} << 2 << "no command given";
    QTest::newRow("unknown command") << QStringList{"fly"} << 2 << "unknown command";
    QTest::newRow("start without state") << QStringList{"start"} << 2 << "--state";
    QTest::newRow("bad mode") << QStringList{"start", "--state", "x", "--mode", "turbo"} << 2 << "unknown mode";
    QTest::newRow("bad number") << QStringList{"start", "--state", "x", "--attempts", "0"} << 2 << "--attempts";
    QTest::newRow("negative size") << QStringList{"start", "--state", "x", "--usb-mib", "-5"} << 2 << "--usb-mib";
    QTest::newRow("sd both ways") << QStringList{"start", "--state", "x", "--sd-mib", "4", "--no-sd"} << 2 << "exclude";
    QTest::newRow("ctl nobody running") << QStringList{"ctl", "--state", "/nonexistent/token", "status"} << 5 << "no emulator is running";
    QTest::newRow("ctl without command") << QStringList{"ctl", "--state", "x"} << 2 << "needs a command";
    QTest::newRow("firmware version 0") << QStringList{"make-firmware", "--version", "0", "fw.bin"} << 2 << "--version";
    QTest::newRow("provision without PINs") << QStringList{"provision", "--state", "x"} << 2 << "standard input";
}

void TestEmulatorLifecycle::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    EmulatorProcess emu;
    QByteArray out, err;
    QDir::setCurrent(emu.folder());
    QCOMPARE(emu.runTool(args, QByteArray(), &out, &err), exitCode);
    QVERIFY2((out + err).contains(message.toUtf8()), (out + err).constData());
}

void TestEmulatorLifecycle::oneEmulatorPerState()
{
    EmulatorProcess first;
    QVERIFY(first.start());
    EmulatorProcess second;
    second.setStatePath(first.statePath());
    QVERIFY(!second.start());
    QCOMPARE(second.exitCode(), 4);
    QVERIFY(second.standardError().contains("in use"));
    QVERIFY(first.isRunning());
    QCOMPARE(first.drivePaths().size(), 4);
    // Provisioning a running token goes through it.
    QVERIFY(second.provision(kUser, kAdmin, QString(), "Shared"));
    QCOMPARE(first.status().value("name").toString(), QStringLiteral("Shared"));
}

void TestEmulatorLifecycle::unsavedChangeIsNotReportedAsDone()
{
    EmulatorProcess emu;
    QString sub = emu.folder() + "/state";
    QVERIFY(QDir().mkpath(sub));
    emu.setStatePath(sub + "/token.state");
    QVERIFY(emu.start());
    TokenSession s;
    QVERIFY(s.open(emu));
    QCOMPARE(s.send(withLe32(cdb(TAVRIX_OP_SET_CONNECTION_TIME), 4, 1)).tokenStatus(), 1);
    // The state's folder goes away: the next change cannot be saved.
    QVERIFY(QDir(sub).removeRecursively());
    QCOMPARE(s.send(withLe32(cdb(TAVRIX_OP_SET_CONNECTION_TIME), 4, 2)).tokenStatus(), int(TAVRIX_ST_ERROR));
    // Reads still work; once the folder is back the change is saved.
    QCOMPARE(s.securityInfo().size(), 6);
    QVERIFY(QDir().mkpath(sub));
    QCOMPARE(s.send(withLe32(cdb(TAVRIX_OP_SET_CONNECTION_TIME), 4, 3)).tokenStatus(), 1);
    QVERIFY(QFileInfo::exists(sub + "/token.state"));
    emu.kill();
}

void TestEmulatorLifecycle::pinCheckWaitsForItsAttemptToBeSaved()
{
    // With a full disk (here: a file size limit of 0 set on the running
    // emulator) a PIN attempt cannot be kept, so no PIN is judged: the right
    // and the wrong PIN get the same error and spend nothing, and a kill
    // afterwards gives no attempt back. A control change that cannot be
    // saved says so.
    EmulatorProcess emu;
    QVERIFY2(emu.start(), emu.standardError().constData());
    QVERIFY(emu.provision(kUser, kAdmin));
    const pid_t pid = pid_t(emu.processId());
    rlimit open{};
    QCOMPARE(::prlimit(pid, RLIMIT_FSIZE, nullptr, &open), 0);
    rlimit full = open;
    full.rlim_cur = 0;
    QCOMPARE(::prlimit(pid, RLIMIT_FSIZE, &full, nullptr), 0);

    TokenSession s;
    QVERIFY(s.open(emu));
    QCOMPARE(s.checkPin(1, kUser), int(TAVRIX_ST_ERROR));
    QCOMPARE(s.checkPin(1, "9999"), int(TAVRIX_ST_ERROR));
    QCOMPARE(s.checkPin(0, "0000"), int(TAVRIX_ST_ERROR));
    QCOMPARE(s.securityInfo(), QByteArray::fromHex("000001000303"));
    int code = 0;
    QString text;
    QVERIFY(!emu.ctl({"sd-remove"}, &text, &code));
    QCOMPARE(code, 1);

    // Room again: the attempt is spent and kept, whatever happens next.
    QCOMPARE(::prlimit(pid, RLIMIT_FSIZE, &open, nullptr), 0);
    QCOMPARE(s.checkPin(1, "9999"), int(TAVRIX_ST_WRONG_PIN));
    emu.kill();
    QVERIFY(emu.start());
    QVERIFY(s.open(emu));
    QCOMPARE(s.securityInfo(), QByteArray::fromHex("000001000203"));
    QCOMPARE(s.checkPin(1, kUser), 1);
    QCOMPARE(s.securityInfo(), QByteArray::fromHex("000001000303"));
}

void TestEmulatorLifecycle::emulatorEndsWithTheTestThatStartedIt()
{
    // A test that is killed before its destructors run must not leave its
    // emulator behind (with drives that later tests would find).
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString state = dir.filePath("token.state");
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", dir.path());  // the helper's own temporary folder stays in ours
    helper.setProcessEnvironment(env);
    helper.start(QStringLiteral(TAVRIX_ORPHAN_HELPER), {qEnvironmentVariable("XDG_RUNTIME_DIR"), state});
    QVERIFY(helper.waitForFinished(30000));
    QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
    const QList<QByteArray> words = helper.readAllStandardOutput().trimmed().split(' ');
    QCOMPARE(words.size(), 2);
    const pid_t pid = pid_t(words[0].toLongLong());
    const QString serial = QString::fromLatin1(words[1]);
    QVERIFY(pid > 0);
    QCOMPARE(serial.size(), 24);

    // Alive means running: an ended emulator may linger as a zombie of whoever adopted it.
    auto alive = [pid] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        const int close = line.lastIndexOf(')');
        return close > 0 && line.size() > close + 2 && line[close + 2] != 'Z';
    };
    struct Reaper {
        std::function<bool()> alive;
        pid_t pid;
        ~Reaper()
        {
            if (alive())
                ::kill(pid, SIGKILL);  // only ever the emulator this test started
        }
    } reaper{alive, pid};
    QTRY_VERIFY_WITH_TIMEOUT(!alive(), 15000);
    // It stopped as on a clean stop: drives and control socket removed.
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/tavrix-tokens";
    QVERIFY(QDir(folder).entryList({serial + "-*.sock"}, QDir::System | QDir::Files).isEmpty());
    QVERIFY(!QFileInfo::exists(state + ".ctl"));
    EmulatorProcess again;
    again.setStatePath(state);
    QVERIFY(again.start());
    QCOMPARE(eventTypes(again.status()), (QList<int>{1, 2, 1}));
}

void TestEmulatorLifecycle::chattyEmulatorNeverBlocks()
{
    // With --trace every command writes a line to standard error. A test that
    // only talks to the drives (no event loop) must not stall the token once
    // more than a pipe's worth of lines has been written.
    EmulatorProcess emu;
    emu.setArgs({"--trace"});
    QVERIFY(emu.start());
    TokenSession s;
    QVERIFY(s.open(emu));
    const int commands = 4000;
    for (int i = 0; i < commands; ++i) {
        Reply r = s.recv(cdb(TAVRIX_OP_GET_SECURITY_INFO), TAVRIX_SECURITY_INFO_REPLY_SIZE);
        QVERIFY2(r.ok, qPrintable(QStringLiteral("command %1 got no reply").arg(i)));
    }
    QVERIFY(emu.stop());
    QVERIFY(emu.standardError().count("opcode 0xC2") >= commands);
}

void TestEmulatorLifecycle::slowControlClientHoldsNoOneBack()
{
    // A control client that has sent only part of its request must not hold
    // back the drives, and is still answered once the rest arrives.
    EmulatorProcess emu;
    QVERIFY(emu.start());
    TokenLinkClient control;
    QVERIFY(control.connectTo(emu.statePath() + ".ctl"));
    QByteArray request(4, '\0');
    TokenLinkClient::putLe32(request, 0, 1);  // one word
    QByteArray length(4, '\0');
    TokenLinkClient::putLe32(length, 0, 6);
    request += length + "status";
    QVERIFY(control.sendRaw(request.left(3)));
    TokenSession s;
    QVERIFY(s.open(emu));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(s.securityInfo().size(), 6);
    QVERIFY(control.sendRaw(request.mid(3)));
    // Reply: 32-bit exit code, 32-bit text length, the text.
    QByteArray head;
    QVERIFY(control.readRaw(8, head));
    QCOMPARE(TokenLinkClient::le32(head, 0), 0u);
    QByteArray text;
    QVERIFY(control.readRaw(int(TokenLinkClient::le32(head, 4)), text));
    QVERIFY(text.startsWith("{\"serial\":\"" + emu.serialHex().toLatin1()));
}

void TestEmulatorLifecycle::idleClientsCannotExhaustTheToken()
{
    // Clients that connect to a drive and never send anything must not use up
    // the token's descriptors: once it has no room left it drops the oldest
    // idle connection, so the application's next command is still served.
    EmulatorProcess emu;
    QVERIFY(startWithFileLimit(emu, 64)); // far fewer than the clients below

    const QString drive = emu.drivePaths().value(0);
    IdleCrowd crowd;
    for (int i = 0; i < 150; ++i)
        QVERIFY2(crowd.join(drive), qPrintable(QStringLiteral("idle client %1 could not connect").arg(i)));
    TokenSession s;
    QVERIFY(s.open(emu));
    QCOMPARE(s.securityInfo().size(), 6);
    // The first of the crowd made room.
    QVERIFY(crowd.firstWasDropped());
    QVERIFY(emu.status().value("plugged").toBool());
}

void TestEmulatorLifecycle::connectionInUseIsNotTheOneDropped()
{
    // At the cap the token drops the connection quiet for longest, not the
    // first that came: the application's connection, connected early and in
    // use a moment ago (between two exchanges of a command), stays.
    EmulatorProcess emu;
    QVERIFY(startWithFileLimit(emu, 64)); // 24 drive connections at once
    constexpr int kCap = 24;

    TokenSession app;
    QVERIFY(app.open(emu));
    QCOMPARE(app.securityInfo().size(), 6);

    const QString drive = emu.drivePaths().value(0);
    IdleCrowd quiet;
    for (int i = 0; i < kCap - 2; ++i)
        QVERIFY(quiet.join(drive));
    // Answered after every connection before it was taken: the token now
    // holds exactly as many as it serves at once.
    TokenSession last;
    QVERIFY(last.open(emu));
    QCOMPARE(last.securityInfo().size(), 6);
    // The application's next exchange, then one client more than fits.
    QCOMPARE(app.securityInfo().size(), 6);
    TokenSession newcomer;
    QVERIFY(newcomer.open(emu));
    QCOMPARE(newcomer.securityInfo().size(), 6);

    // The first quiet client made the room ...
    QVERIFY(quiet.firstWasDropped());
    // ... and the application's connection still works.
    QCOMPARE(app.securityInfo().size(), 6);
    QCOMPARE(last.securityInfo().size(), 6);
}

void TestEmulatorLifecycle::halfSentRequestsAreDroppedAtTheDeadline()
{
    // Clients that begin a request and never finish it are not idle, so the
    // token cannot make room by dropping them; past the link's deadline
    // (5 s) they are dropped, and the application is served again.
    EmulatorProcess emu;
    QVERIFY(startWithFileLimit(emu, 64)); // 24 drive connections at once
    const QString drive = emu.drivePaths().value(0);
    IdleCrowd crowd;
    for (int i = 0; i < 24; ++i) {
        QVERIFY(crowd.join(drive));
        QCOMPARE(::send(crowd.fds.last(), "\x01", 1, MSG_NOSIGNAL), ssize_t(1));  // a frame's first byte
    }
    // Served after the crowd's bytes were read: the token is full of them.
    QVERIFY(emu.status().value("plugged").toBool());
    TokenSession app;
    QTRY_VERIFY_WITH_TIMEOUT(app.open(emu) && app.securityInfo().size() == 6, 15000);
    QVERIFY(crowd.firstWasDropped());
}

void TestEmulatorLifecycle::unreadRepliesDoNotPileUp()
{
    // A client that pipelines requests and reads nothing gets no more of
    // them run than the socket holds replies for, plus one waiting; nothing
    // is lost once it reads.
    EmulatorProcess emu;
    emu.setArgs({"--trace"});
    QVERIFY(emu.start());
    TokenSession s;
    QVERIFY(s.open(emu));
    constexpr int kReply = 65536;
    // A status answer goes out as its header and two bytes.
    const int inSocket = framesThatFit(LINK_REPLY_HEADER_SIZE + 2);
    QVERIFY(inSocket > 0);
    const int requests = 3 * inSocket + 10;
    QByteArray frames;
    for (int i = 0; i < requests; ++i) {
        QByteArray header = QByteArray::fromHex("0102000000000000");
        TokenLinkClient::putLe32(header, 4, kReply);
        frames += header + cdb(TAVRIX_OP_GET_STATUS);
    }
    QVERIFY(s.client.sendRaw(frames));
    // Answered after the token took the requests in and stopped at what
    // the unread socket holds.
    QVERIFY(emu.status().value("plugged").toBool());
    const int run = emu.standardError().count("opcode 0xC3");
    QVERIFY2(run >= 1 && run <= inSocket + 2,
             qPrintable(QStringLiteral("%1 of %2 requests run, %3 replies fit the socket").arg(run).arg(requests).arg(inSocket)));

    for (int i = 0; i < requests; ++i) {
        Reply r = s.client.readReply(kReply);
        QVERIFY2(r.ok && r.data.size() == kReply && uint8_t(r.data[0]) == TAVRIX_REPLY_STATUS, qPrintable(QString::number(i)));
    }
}

void TestEmulatorLifecycle::controlRequestsGoOnlyToThisUsersEmulator()
{
    // A control request (provision carries PINs in it) is not sent to a
    // socket that another user put where the control socket would be.
    if (::geteuid() != 0)
        QSKIP("playing another user needs root");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString state = dir.filePath("token.state");
    const QByteArray ctl = QFile::encodeName(state + ".ctl");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    QVERIFY(size_t(ctl.size()) < sizeof addr.sun_path);
    std::memcpy(addr.sun_path, ctl.constData(), size_t(ctl.size()) + 1);
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t server = ::fork();
    QVERIFY(server >= 0);
    if (server == 0) {
        // Another user's server: answers "ok" to whatever it is sent, and
        // tells by its exit code whether a request reached it.
        ::close(ready[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0)
            ::_exit(3);
        if (::write(ready[1], "r", 1) != 1)
            ::_exit(4);
        int c = ::accept(fd, nullptr, nullptr);
        timeval limit{10, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buf[256];
        ssize_t got = ::recv(c, buf, sizeof buf, 0);
        const char reply[] = {0, 0, 0, 0, 2, 0, 0, 0, 'o', 'k'};
        if (got > 0 && ::send(c, reply, sizeof reply, MSG_NOSIGNAL) != ssize_t(sizeof reply))
            ::_exit(5);
        ::_exit(got > 0 ? 10 : 11);
    }
    ::close(ready[1]);
    struct Reaper {
        pid_t pid;
        int status = -1;
        bool wait()
        {
            if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
                pid = 0;
            return pid == 0;
        }
        ~Reaper()
        {
            if (pid > 0) {
                ::kill(pid, SIGKILL);  // only ever the server this test forked
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reaper{server};
    char byte = 0;
    QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
    ::close(ready[0]);

    EmulatorProcess tool;
    QByteArray out, err;
    QCOMPARE(tool.runTool({"ctl", "--state", state, "status"}, QByteArray(), &out, &err), 5);
    QVERIFY2(err.contains("does not belong"), err.constData());
    QVERIFY(!out.contains("ok"));
    QVERIFY(reaper.wait());
    QVERIFY(WIFEXITED(reaper.status));
    QCOMPARE(WEXITSTATUS(reaper.status), 11);  // nothing of the request reached it
}

QTEST_GUILESS_MAIN(TestEmulatorLifecycle)
#include "tst_emulator_lifecycle.moc"
