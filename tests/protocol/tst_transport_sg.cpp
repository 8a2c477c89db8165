// The SCSI generic backend of the transport through its ioctl seam: the
// sg_io_hdr each transfer builds, the mapping of its results and the retry
// rule. The node files are real files; only the SG_IO call is replaced.
#include "ProtocolTestSupport.h"

#include "protocol/protocol_core.h"
#include "protocol/protocol_testing.h"
#include "tavrix_build_config.h"

#include <QtTest>

#include <scsi/sg.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <future>

#include <sys/file.h>
#include <sys/stat.h>

using ProtocolTest::slotEvents;

namespace {

// Scripted answer to one SG_IO call. A default-constructed one means success with no sense and no
// data, which is also what fakeIoctl() gives when the queue is empty.
struct Outcome {
    int result = 0;        // return value of ioctl
    int error = 0;         // errno when it fails
    uint8_t status = 0;    // SCSI status
    uint16_t host = 0;     // host_status
    uint16_t driver = 0;   // driver_status
    std::vector<uint8_t> sense;
    std::vector<uint8_t> data;
    // Bytes written past `data` (what a driver may leave in its buffer) and
    // the residual count reported: -1 for "all of dxfer_len but `data`".
    std::vector<uint8_t> garbage;
    int resid = 0;
};

// Snapshot of one SG_IO call as the transport made it, taken before the fake writes results. The
// command and outgoing bytes are copied out because the header only points at buffers that later
// calls may fill again.
struct Call {
    int fd;
    unsigned long request;
    // A shallow copy: its pointers serve for comparing addresses, not for reading what was sent.
    sg_io_hdr_t header;
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> outgoing;
};

// Taken from the front, one per ioctl attempt, so a retried command uses up several.
std::deque<Outcome> g_outcomes;
std::vector<Call> g_calls;
std::vector<int> g_retrySleeps;
// What the hardware scan reports, in this order. Tests plug and unplug drives by editing it and
// then sending an arrival message.
QStringList g_nodes;
// Nodes whose open() fails, with the errno it fails with.
QMap<QString, int> g_refusedOpens;

// Refuses the paths listed in g_refusedOpens and passes the others to the real open(), so that the
// transport holds genuine descriptors and flock() on them behaves as usual.
int fakeOpen(const char* path, int flags)
{
    const auto refused = g_refusedOpens.constFind(QString::fromLocal8Bit(path));
    if (refused != g_refusedOpens.constEnd()) {
        errno = *refused;
        return -1;
    }
    return ::open(path, flags);
}

// Stands in for ioctl(SG_IO): records the request first, then plays the next outcome into the same
// header. Recording comes first so that failed attempts are counted too.
int fakeIoctl(int fd, unsigned long request, void* argument)
{
    sg_io_hdr_t* h = static_cast<sg_io_hdr_t*>(argument);
    Call call{fd, request, *h, {}, {}};
    call.cdb.assign(h->cmdp, h->cmdp + h->cmd_len);
    // Only on a send does dxferp hold bytes worth keeping; on a receive it is the area to be
    // filled, and with no data there is nothing to read.
    if (h->dxfer_direction == SG_DXFER_TO_DEV)
        call.outgoing.assign(static_cast<uint8_t*>(h->dxferp), static_cast<uint8_t*>(h->dxferp) + h->dxfer_len);
    g_calls.push_back(call);
    Outcome o;
    if (!g_outcomes.empty()) {
        o = g_outcomes.front();
        g_outcomes.pop_front();
    }
    // A failing call leaves the header as the transport filled it, so the caller has only the
    // return value and errno to go by. An errno of 0 can be scripted as well.
    if (o.result != 0) {
        errno = o.error;
        return o.result;
    }
    h->status = o.status;
    h->host_status = o.host;
    h->driver_status = o.driver;
    // The scripted sense has to fit the transport's buffer; vendorSense() makes 18 bytes and the
    // header offers 128.
    std::copy(o.sense.begin(), o.sense.end(), h->sbp);
    h->sb_len_wr = uint8_t(o.sense.size());
    if (h->dxfer_direction == SG_DXFER_FROM_DEV) {
        uint8_t* area = static_cast<uint8_t*>(h->dxferp);
        std::copy(o.data.begin(), o.data.end(), area);
        // Data and garbage together must fit in dxfer_len, since neither copy is bounded here.
        std::copy(o.garbage.begin(), o.garbage.end(), area + o.data.size());
        // With resid -1, 3 bytes of data and 512 asked, the residual count is 509. The default of
        // 0 claims a full transfer even when `data` is empty or short.
        h->resid = o.resid < 0 ? int(h->dxfer_len - o.data.size()) : o.resid;
    }
    return 0;
}

// Notes the wait instead of taking it, so the retry cases run without delay and can still check
// how often and how long the transport would sleep.
void recordRetrySleep(int ms)
{
    g_retrySleeps.push_back(ms);
}

// Replaces the hardware scan: fills at most `max` paths and returns how many were written. The
// order of g_nodes decides which new node gets the lower slot.
int injectedNodes(char (*paths)[TRANSPORT_PATH_SIZE], int max)
{
    int count = 0;
    for (const QString& node : g_nodes) {
        if (count == max)
            break;
        const QByteArray bytes = QFile::encodeName(node);
        // The extra byte is the terminating zero that QByteArray keeps behind its data. The whole
        // path must fit in TRANSPORT_PATH_SIZE.
        std::memcpy(paths[count], bytes.constData(), size_t(bytes.size()) + 1);
        ++count;
    }
    return count;
}

// Builds fixed-format sense data with the sense key in byte 2 and the token's own status in byte
// 13. The result mapping test shows that the key decides whether that status counts.
std::vector<uint8_t> vendorSense(uint8_t key, uint8_t status)
{
    std::vector<uint8_t> sense(18, 0);
    sense[0] = 0x70;
    sense[2] = key;
    sense[13] = status;
    return sense;
}

// Queues one outcome per five script entries (ioctl result, errno, status,
// host, driver); a check condition carries vendor sense with `senseKey`.
void queueScript(const QVector<int>& script, int senseKey)
{
    // The bound drops an incomplete last group: 20 entries give four outcomes, at i = 0, 5, 10 and
    // 15.
    for (int i = 0; i + 4 < script.size(); i += 5) {
        Outcome o;
        o.result = script[i];
        o.error = script[i + 1];
        o.status = uint8_t(script[i + 2]);
        o.host = uint16_t(script[i + 3]);
        o.driver = uint16_t(script[i + 4]);
        if (o.status == 2)
            o.sense = vendorSense(uint8_t(senseKey), 4);
        g_outcomes.push_back(o);
    }
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so every case
// starts with two hardware drives, sg1 in slot 0 and sg2 in slot 1, and with empty queues and
// records.
class TestTransportSg : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void hardwareDrivesComeFirst();
    void requestConstruction();
    void resultMapping_data();
    void resultMapping();
    void missingNodeLeavesLockFree();
    void nodesThisUserMayNotOpenAreReportedNotSlotted();
    void aCommandHoldsTheTokenLockOtherProgramsTake();
    void aShortReplyEndsInZeros();
    void usbIdentity_data();
    void usbIdentity();

private:
    // Lives as long as the test object, so node files outlast a single test; init() creates sg1
    // and sg2 again, which brings back one that a test removed.
    QTemporaryDir m_dir;
    QString node(const char* name);
};

// Creates an empty file to act as a device node and returns its path, or an empty string if it
// can't be created. An existing file is truncated and reused.
QString TestTransportSg::node(const char* name)
{
    const QString path = m_dir.filePath(QLatin1String(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    return path;
}

void TestTransportSg::init()
{
    QVERIFY(m_dir.isValid());
    g_outcomes.clear();
    g_calls.clear();
    g_retrySleeps.clear();
    slotEvents().clear();
    // The node list and the hooks must be in place before protocol_init(), so that no scan can
    // reach the machine's real drives.
    g_nodes = QStringList{node("sg1"), node("sg2")};
    g_refusedOpens.clear();
    transport_set_open_function(fakeOpen);
    transport_set_ioctl_function(fakeIoctl);
    transport_set_retry_sleep_function(recordRetrySleep);
    transport_set_hardware_scan_function(injectedNodes);
    QCOMPARE(protocol_init(&ProtocolTest::kRecordingCallbacks), 0);
    events_loop(nullptr);
    QCOMPARE(slotEvents(), (QStringList{"arrived 0", "arrived 1"}));
    // Drops the two arrivals just checked; the tests then compare only events they cause
    // themselves.
    slotEvents().clear();
}

// Shuts the protocol down while the fakes are still attached, so whatever it does on the way out
// still goes through them, and only then detaches the hooks.
void TestTransportSg::cleanup()
{
    protocol_deinit();
    transport_set_ioctl_function(nullptr);
    transport_set_retry_sleep_function(nullptr);
    transport_set_hardware_scan_function(nullptr);
    transport_set_open_function(nullptr);
}

void TestTransportSg::hardwareDrivesComeFirst()
{
    // A virtual drive already known, then a hardware one shows up: each kind
    // keeps its slots; within a scan hardware drives are taken first.
    char folder[512];
    QCOMPARE(transport_runtime_folder(folder, sizeof folder), 0);
    QVERIFY(QDir().mkpath(QString::fromLocal8Bit(folder)));
    QVERIFY(::chmod(folder, 0700) == 0);
    // A listening socket with a name of this form in the runtime folder is what the scan takes for
    // a virtual drive.
    const std::string socketPath = std::string(folder) + "/00112233445566778899aabb-0.sock";
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // Path and terminating zero must fit in sun_path, which is 108 bytes on Linux.
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    // Nothing calls accept() here; a connection made to the socket completes in the backlog.
    QVERIFY(::listen(fd, 8) == 0);
    g_nodes << node("sg3");
    TransportMessage arrival = {TRANSPORT_MSG_DEVICECHANGE, TRANSPORT_DEVICE_ARRIVAL};
    events_loop(&arrival);
    // sg1 and sg2 keep slots 0 and 1. Of the two newcomers sg3 gets 2 and the socket 3, although
    // both turned up in the same scan.
    QCOMPARE(slotEvents(), (QStringList{"arrived 2", "arrived 3"}));

    // Slot 2 is the third node: SG_IO goes to it.
    QCOMPARE(transport_open(2), 0);
    QCOMPARE(send_command(2, 0), 0);
    QCOMPARE(transport_close(2), 0);
    // Only the hardware backend reaches fakeIoctl(), so one recorded call proves that slot 2 is
    // not the socket drive.
    QCOMPARE(g_calls.size(), size_t(1));

    slotEvents().clear();
    g_nodes.clear();
    ::close(fd);
    ::unlink(socketPath.c_str());
    // The arrival message leads to a full comparison with the present drives, so it reports
    // removals as well.
    events_loop(&arrival);
    QCOMPARE(slotEvents(), (QStringList{"removed 0", "removed 1", "removed 2", "removed 3"}));
}

// Makes one transfer of each direction, none, to the device and from it, then checks the recorded
// headers: first what all three share, then what differs.
void TestTransportSg::requestConstruction()
{
    QCOMPARE(transport_open(1), 0);
    uint8_t* cdb = new_command();
    // Marking the first and last of the 16 bytes shows that the whole block is passed on; the
    // comparison below also expects zeros between them.
    cdb[0] = 0xCA;
    cdb[15] = 0x5E;
    QCOMPARE(send_command(1, 0), 0);
    std::memset(request_data(), 0x3C, 100);
    QCOMPARE(send_command(1, 100), 0);
    Outcome reply;
    reply.data = {4, 1};
    // Queued only now because the two sends before it would have taken it; they ran on the default
    // success.
    g_outcomes.push_back(reply);
    QCOMPARE(get_status(1), 0);
    QCOMPARE(transport_close(1), 0);

    QCOMPARE(g_calls.size(), size_t(3));
    for (const Call& call : g_calls) {
        QCOMPARE(call.request, (unsigned long)SG_IO);
        QCOMPARE(call.header.interface_id, int('S'));
        QCOMPARE(int(call.header.cmd_len), 16);
        QCOMPARE(int(call.header.mx_sb_len), 128);
        QCOMPARE(call.header.timeout, 5000u);
        // All transfers share one sense buffer, so sense has to be read before the next command.
        QCOMPARE(static_cast<void*>(call.header.sbp), static_cast<void*>(g_calls[0].header.sbp));
        QVERIFY(call.header.sbp != nullptr);
    }
    std::vector<uint8_t> expected(16, 0);
    expected[0] = 0xCA;
    expected[15] = 0x5E;
    QCOMPARE(g_calls[0].cdb, expected);
    QCOMPARE(g_calls[0].header.dxfer_direction, SG_DXFER_NONE);
    QCOMPARE(g_calls[0].header.dxfer_len, 0u);
    QCOMPARE(g_calls[1].header.dxfer_direction, SG_DXFER_TO_DEV);
    QCOMPARE(g_calls[1].header.dxfer_len, 100u);
    QCOMPARE(g_calls[1].outgoing, std::vector<uint8_t>(100, 0x3C));
    QCOMPARE(g_calls[2].header.dxfer_direction, SG_DXFER_FROM_DEV);
    // get_status() asks for 65536 bytes although the scripted reply has two.
    QCOMPARE(g_calls[2].header.dxfer_len, 65536u);
    // The reply lands directly in the shared request_data() area, with no buffer in between.
    QCOMPARE(g_calls[2].header.dxferp, static_cast<void*>(request_data()));
    QCOMPARE(int(g_calls[2].cdb[0]), 0xC3);
}

// Each row scripts one outcome per expected attempt, so a run uses up its script exactly. A row
// with four attempts therefore has 20 numbers.
void TestTransportSg::resultMapping_data()
{
    QTest::addColumn<QVector<int>>("script"); // per attempt: ioctl result, errno, status, host, driver
    QTest::addColumn<int>("senseKey");        // sense returned with a check condition
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("sleeps");
    QTest::newRow("good") << QVector<int>{0, 0, 0, 0, 0} << 0 << int(TAVRIX_OK) << 1 << 0;
    // Key 9 makes the 4 that vendorSense() put in byte 13 count as the token's status, here a
    // wrong PIN. Driver status 8 accompanies the sense and is no failure of its own, unlike the 6
    // below.
    QTest::newRow("check condition with token status")
        << QVector<int>{0, 0, 2, 0, 0x08} << 9 << int(TAVRIX_E_WRONG_PIN) << 1 << 0;
    // The same sense bytes with key 5: the 4 is ignored and a general device error results.
    // Neither check condition is retried.
    QTest::newRow("check condition, other sense key") << QVector<int>{0, 0, 2, 0, 0x08} << 5 << int(TAVRIX_E_SCSI_DEVICE) << 1 << 0;
    // Four attempts is the limit, and the wait follows the last failure too, hence four sleeps
    // rather than three.
    QTest::newRow("host error retried") << QVector<int>{0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}
                                        << 0 << int(TAVRIX_E_SCSI_DRIVER) << 4 << 4;
    QTest::newRow("driver timeout retried")
        << QVector<int>{0, 0, 0, 0, 6, 0, 0, 0, 0, 6, 0, 0, 0, 0, 6, 0, 0, 0, 0, 6} << 0 << int(TAVRIX_E_SCSI_DRIVER) << 4 << 4;
    QTest::newRow("ioctl EIO retried")
        << QVector<int>{-1, EIO, 0, 0, 0, -1, EIO, 0, 0, 0, -1, EIO, 0, 0, 0, -1, EIO, 0, 0, 0} << 0 << int(TAVRIX_E_SCSI_DRIVER) << 4 << 4;
    // One failure, one wait, then the second attempt succeeds and its result is the one returned.
    QTest::newRow("EBUSY then good") << QVector<int>{-1, EBUSY, 0, 0, 0, 0, 0, 0, 0, 0} << 0 << int(TAVRIX_OK) << 2 << 1;
    // These three errno values end the command with neither a wait nor a second attempt.
    QTest::newRow("ENODEV ends at once") << QVector<int>{-1, ENODEV, 0, 0, 0} << 0 << int(TAVRIX_E_SCSI_DRIVER) << 1 << 0;
    QTest::newRow("ENXIO ends at once") << QVector<int>{-1, ENXIO, 0, 0, 0} << 0 << int(TAVRIX_E_SCSI_DRIVER) << 1 << 0;
    QTest::newRow("ENOENT ends at once") << QVector<int>{-1, ENOENT, 0, 0, 0} << 0 << int(TAVRIX_E_SCSI_DRIVER) << 1 << 0;
    // A failure with errno 0 still waits once but isn't tried again, which sets it apart from both
    // groups above.
    QTest::newRow("no error code") << QVector<int>{-1, 0, 0, 0, 0} << 0 << int(TAVRIX_E_SCSI_DRIVER) << 1 << 1;
}

void TestTransportSg::resultMapping()
{
    QFETCH(QVector<int>, script);
    QFETCH(int, senseKey);
    QFETCH(int, expected);
    QFETCH(int, attempts);
    QFETCH(int, sleeps);
    queueScript(script, senseKey);
    QCOMPARE(transport_open(0), 0);
    new_command()[0] = 0xE6;
    QCOMPARE(send_command(0, 0), expected);
    QCOMPARE(transport_close(0), 0);
    QCOMPARE(int(g_calls.size()), attempts);
    // Each wait is 1000 ms: four sleeps expect {1000, 1000, 1000, 1000}, none an empty vector.
    QCOMPARE(g_retrySleeps, std::vector<int>(size_t(sleeps), 1000));
    // Every attempt sends the same block.
    for (const Call& call : g_calls)
        QCOMPARE(int(call.cdb[0]), 0xE6);

    // A receive follows the same rule.
    g_calls.clear();
    g_retrySleeps.clear();
    // The send used up the script, so it is queued again; without this the receive would meet an
    // empty queue and succeed at once.
    queueScript(script, senseKey);
    QCOMPARE(transport_open(0), 0);
    QCOMPARE(receive_reply(0, 32), expected);
    QCOMPARE(transport_close(0), 0);
    QCOMPARE(int(g_calls.size()), attempts);
}

// A failed transport_open() must not keep the lock that a successful one holds until
// transport_close(), or later commands would hang.
void TestTransportSg::missingNodeLeavesLockFree()
{
    QVERIFY(QFile::remove(g_nodes[0]));
    QCOMPARE(transport_open(0), TAVRIX_E_INVALID_DEVICE);
    // Opened from another thread, because a lock left behind might not stop the thread that
    // already owns it.
    auto other = std::async(std::launch::async, [] {
        const int opened = transport_open(1);
        transport_close(1);
        return opened;
    });
    QVERIFY(other.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
    QCOMPARE(other.get(), 0);
    QVERIFY(g_calls.empty());
}

void TestTransportSg::nodesThisUserMayNotOpenAreReportedNotSlotted()
{
    // No array and room for 0 paths asks for the count alone.
    QCOMPARE(transport_inaccessible_nodes(nullptr, 0), 0);
    const QString denied = node("sg3");
    const QString notPermitted = node("sg4");
    g_nodes << denied << notPermitted;
    // EACCES and EPERM are both taken as lack of rights, so both nodes must be reported.
    g_refusedOpens.insert(denied, EACCES);
    g_refusedOpens.insert(notPermitted, EPERM);
    TransportMessage arrival = {TRANSPORT_MSG_DEVICECHANGE, TRANSPORT_DEVICE_ARRIVAL};
    events_loop(&arrival);
    QVERIFY(slotEvents().isEmpty());
    char paths[4][TRANSPORT_PATH_SIZE];
    QCOMPARE(transport_inaccessible_nodes(paths, 4), 2);
    QCOMPARE(QStringList({QString::fromLocal8Bit(paths[0]), QString::fromLocal8Bit(paths[1])}),
             QStringList({denied, notPermitted}));
    // The count is there even where no room for the paths was given.
    QCOMPARE(transport_inaccessible_nodes(paths, 1), 2);

    // Once the rights are given (the udev rule applied), the next scan slots them.
    g_refusedOpens.clear();
    events_loop(&arrival);
    QCOMPARE(slotEvents(), (QStringList{"arrived 2", "arrived 3"}));
    QCOMPARE(transport_inaccessible_nodes(paths, 4), 0);
}

void TestTransportSg::aCommandHoldsTheTokenLockOtherProgramsTake()
{
    // Another program's view: flock() on its own descriptor of the node, or
    // of the lock file beside a virtual token's drives. flock() locks of two
    // open files conflict within one process as between processes.
    char folder[512];
    QCOMPARE(transport_runtime_folder(folder, sizeof folder), 0);
    QVERIFY(QDir().mkpath(QString::fromLocal8Bit(folder)));
    QVERIFY(::chmod(folder, 0700) == 0);
    const std::string socketPath = std::string(folder) + "/00112233445566778899aabb-0.sock";
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    QVERIFY(::listen(listener, 8) == 0);
    TransportMessage arrival = {TRANSPORT_MSG_DEVICECHANGE, TRANSPORT_DEVICE_ARRIVAL};
    events_loop(&arrival);
    QCOMPARE(slotEvents(), (QStringList{"arrived 2"}));
    // Named after the socket without its "-0", so the lock belongs to the token and not to a
    // single drive.
    const std::string lockPath = std::string(folder) + "/00112233445566778899aabb.lock";

    struct Kind {
        int slot;
        std::string lockFile;
        // A kept connection keeps the lock file open between commands too:
        // unlocked, so the other program still gets it in between.
        bool keep;
    };
    // A hardware drive is locked on its node file itself, a virtual one on the separate lock file,
    // the latter tried without and with kept connections.
    for (const Kind& kind : {Kind{0, QFile::encodeName(g_nodes[0]).toStdString(), false}, Kind{2, lockPath, false},
                             Kind{2, lockPath, true}}) {
        transport_set_keep_connections(kind.keep);
        QCOMPARE(transport_open(kind.slot), 0);
        // Opened without O_CREAT, so the lock file must exist once transport_open() has returned.
        // LOCK_NB below turns a wait into EWOULDBLOCK.
        const int other = ::open(kind.lockFile.c_str(), O_RDONLY | O_CLOEXEC);
        QVERIFY2(other >= 0, kind.lockFile.c_str());
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), -1);
        QCOMPARE(errno, EWOULDBLOCK);
        QCOMPARE(transport_close(kind.slot), 0);
        // Closing the slot freed the lock; the test now holds it itself, which sets up the waiting
        // command that follows.
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);

        // While the other program holds it, a command waits for it.
        auto command = std::async(std::launch::async, [slot = kind.slot] {
            const int opened = transport_open(slot);
            transport_close(slot);
            return opened;
        });
        // Still unfinished after 300 ms means the command is waiting in transport_open();
        // unlocking below must let it finish with success, not with an error.
        QVERIFY(command.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout);
        QCOMPARE(::flock(other, LOCK_UN), 0);
        QVERIFY(command.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
        QCOMPARE(command.get(), 0);
        // Once more on what that command kept (the lock file, when kept
        // connections are on); this close keeps nothing.
        QCOMPARE(transport_open(kind.slot), 0);
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), -1);
        transport_set_keep_connections(0);
        QCOMPARE(transport_close(kind.slot), 0);
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
        QCOMPARE(::flock(other, LOCK_UN), 0);
        ::close(other);
    }
    struct stat info;
    // lstat() looks at the entry itself, so a symbolic link in this place would fail the regular
    // file check.
    QCOMPARE(::lstat(lockPath.c_str(), &info), 0);
    QVERIFY(S_ISREG(info.st_mode));
    QCOMPARE(int(info.st_mode & 0777), 0600);

    // A link planted in the lock file's place is not followed.
    QVERIFY(::unlink(lockPath.c_str()) == 0);
    // The target doesn't exist. Had the open followed the link and created the file, it would
    // appear there, which the check after the failed open rules out.
    const std::string target = QFile::encodeName(m_dir.filePath("target")).toStdString();
    QVERIFY(::symlink(target.c_str(), lockPath.c_str()) == 0);
    QCOMPARE(transport_open(2), int(TAVRIX_E_LOCKED));
    QVERIFY(!QFileInfo::exists(QFile::decodeName(target.c_str())));
    ::unlink(lockPath.c_str());

    ::close(listener);
    ::unlink(socketPath.c_str());
}

// When fewer bytes come than were asked for, the rest of the requested range must read as zeros,
// whatever the area held before.
void TestTransportSg::aShortReplyEndsInZeros()
{
    struct Case {
        const char* name;
        std::vector<uint8_t> garbage; // what the driver left after the reply
    };
    for (const Case& c : {Case{"bytes of an earlier command in the area", {}},
                          Case{"bytes past the residual count", {0xEE, 0xEE, 0xEE}}}) {
        // Stale bytes all over the area, so any zero found later was written by the receive.
        std::memset(request_data(), 0xAA, TAVRIX_DATA_SIZE);
        Outcome reply;
        reply.data = {1, 2, 3};
        reply.garbage = c.garbage;
        // The residual count is 509 in both cases. In the second, the three 0xEE bytes at offsets
        // 3 to 5 lie past the valid reply and must be cleared too.
        reply.resid = -1; // 3 of the 512 asked came
        g_outcomes.push_back(reply);
        QCOMPARE(transport_open(0), 0);
        QCOMPARE(receive_reply(0, 512), 0);
        QCOMPARE(transport_close(0), 0);
        std::vector<uint8_t> expected(512, 0);
        expected[0] = 1;
        expected[1] = 2;
        expected[2] = 3;
        QVERIFY2(std::equal(expected.begin(), expected.end(), request_data()), c.name);
    }
}

void TestTransportSg::usbIdentity_data()
{
    // Padded to four digits as sysfs does: an id of 0x5 would become "0005".
    const QByteArray vid = QByteArray::number(TAVRIX_USB_VID, 16).rightJustified(4, '0');
    const QByteArray pid = QByteArray::number(TAVRIX_USB_PID, 16).rightJustified(4, '0');
    QTest::addColumn<QByteArray>("vendor");
    QTest::addColumn<QByteArray>("product");
    QTest::addColumn<bool>("matches");
    // sysfs writes four lowercase digits.
    QTest::newRow("token") << vid << pid << true;
    QTest::newRow("upper case") << vid.toUpper() << pid.toUpper() << true;
    QTest::newRow("trailing newline") << vid + "\n" << pid + "\n" << true;
    // Flipping one bit gives a value that differs from the real id whatever the build
    // configuration sets.
    QTest::newRow("other vendor") << QByteArray::number(TAVRIX_USB_VID ^ 1, 16) << pid << false;
    QTest::newRow("other product") << vid << QByteArray::number(TAVRIX_USB_PID ^ 0x100, 16) << false;
    // Holds only while vendor and product id differ.
    QTest::newRow("ids swapped") << pid << vid << false;
    // Cut to 16 bits, this would equal the real id: 0x1abcd would become 0xabcd. The match must
    // reject it instead.
    QTest::newRow("beyond 16 bits") << "1" + vid << pid << false;
    QTest::newRow("not hex") << QByteArray("zz") << pid << false;
    // An empty but non-null array passes "", while the null one in the next row passes a null
    // pointer.
    QTest::newRow("empty") << QByteArray("") << pid << false;
    QTest::newRow("missing") << QByteArray() << pid << false;
}

void TestTransportSg::usbIdentity()
{
    QFETCH(QByteArray, vendor);
    QFETCH(QByteArray, product);
    QFETCH(bool, matches);
    // constData() of a null QByteArray still points to an empty string, so the missing attribute
    // has to be turned into nullptr by hand.
    QCOMPARE(bool(transport_usb_id_matches(vendor.isNull() ? nullptr : vendor.constData(), product.constData())),
             matches);
}

// Runs with a core application only, so the test needs no display.
QTEST_GUILESS_MAIN(TestTransportSg)
#include "tst_transport_sg.moc"
