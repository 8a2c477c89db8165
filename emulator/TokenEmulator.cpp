#include "TokenEmulator.h"

#include "ControlChannel.h"
#include "ControlCommands.h"
#include "LinkFrame.h"
#include "StatusDocument.h"
#include "tavrix_bytes.h"
#include "tavrix_constants.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace TavrixEmu {

namespace {

constexpr size_t kMaxRequest = LinkFrame::RequestHeaderSize + LinkFrame::MaxTransfer;
// A connection's input buffer: the largest request and one read more.
constexpr size_t kInputCapacity = kMaxRequest + 16384;
// How long a drive connection's next request is waited for after a reply
// (the kernel rounds a receive timeout up to its next clock tick, a few
// milliseconds), and how long one connection is served before the others
// get their turn.
constexpr int kLingerMicroseconds = 1000;
constexpr int kServeMilliseconds = 5;
// What a peer has to finish a request it began, or to take a reply it was
// sent, before its connection is dropped: the client's own limit per
// transfer, so a peer of ours never meets it.
constexpr auto kPeerDeadline = std::chrono::milliseconds(5000);
// Control clients: how many at once, how long one may take to send its
// request, and the largest request the format allows.
constexpr size_t kMaxControlClients = 16;
constexpr int kControlTimeoutMs = 5000;
constexpr size_t kMaxControlRequest = 4 + size_t(ControlChannel::MaxWords) * (4 + ControlChannel::MaxWord);
// Drives of a token in firmware mode, the most it ever shows.
constexpr int kMaxDrives = 4;
// Drive connections: at most this many at once, and never so many that the
// descriptors left (listeners, control clients, saves) run out.
constexpr size_t kMaxConnections = 256;
constexpr size_t kReservedDescriptors = 40;
// Events taken from the poll set per wake-up; more wait for the next one.
constexpr int kMaxEvents = 64;

// The poll set keeps what a descriptor is beside it: the kind in the top
// byte, a listener's drive above the descriptor.
uint64_t watchTag(uint8_t kind, int index, int fd)
{
    return (uint64_t(kind) << 56) | (uint64_t(uint16_t(index)) << 32) | uint32_t(fd);
}

void logLine(const std::string& text)
{
    std::fprintf(stderr, "tavrix-token-emulator: %s\n", text.c_str());
}

} // namespace

TokenEmulator::TokenEmulator(Options options) : m_options(std::move(options)), m_file(m_options.statePath) {}

TokenEmulator::~TokenEmulator()
{
    tearDown();
}

int TokenEmulator::driveCount() const
{
    return m_state.mode == TAVRIX_MODE_LOADER ? 1 : kMaxDrives;
}

std::string TokenEmulator::drivePath(int drive) const
{
    return m_folder + "/" + m_state.serialHex() + "-" + std::to_string(drive) + ".sock";
}

bool TokenEmulator::setUp(int& code)
{
    std::string error;
    bool busy = false;
    if (!m_file.lock(error, &busy)) {
        logLine(error);
        code = busy ? ExitStateBusy : ExitFailure;
        return false;
    }
    bool exists = false;
    if (!m_file.load(m_state, exists, error)) {
        logLine(error);
        code = ExitStateRefused;
        return false;
    }
    if (!exists)
        m_state = TokenState::fresh();

    // Start options adjust the token for this run.
    if (m_options.firmwareVersion >= 0) {
        m_state.firmwareVersion = uint32_t(m_options.firmwareVersion);
        m_state.firmwareValid = m_options.firmwareVersion != 0;
    }
    if (m_options.mode != 0)
        m_state.mode = uint32_t(m_options.mode);
    else if (!exists)
        m_state.mode = TAVRIX_MODE_FIRMWARE;
    if (m_state.mode == TAVRIX_MODE_FIRMWARE && !m_state.firmwareValid)
        m_state.mode = TAVRIX_MODE_LOADER;  // nothing to boot
    TokenDevice::Config config;
    config.busyMs = m_options.busyMs;
    config.longPolls = m_options.longPolls;
    m_device.reset(new TokenDevice(m_state, config));
    m_device->setPersist([this] { return save(); });
    if (m_options.attempts > 0)
        m_device->setMaxAttempts(uint8_t(m_options.attempts));
    if (m_options.usbMib >= 0) {
        if (m_options.usbMib == 0)
            m_device->removeStorage(TAVRIX_STORAGE_USB);
        else if (m_state.usb.totalSectors != uint32_t(m_options.usbMib) * 2048u || !m_state.usb.present)
            m_device->insertStorage(TAVRIX_STORAGE_USB, uint32_t(m_options.usbMib), exists);
    }
    if (m_options.noSd)
        m_device->removeStorage(TAVRIX_STORAGE_SD);
    else if (m_options.sdMib > 0
             && (m_state.sd.totalSectors != uint32_t(m_options.sdMib) * 2048u || !m_state.sd.present))
        m_device->insertStorage(TAVRIX_STORAGE_SD, uint32_t(m_options.sdMib), exists);
    // Power-on: whatever was mounted is not any more.
    m_state.usb.mounted = m_state.sd.mounted = false;

    m_folder = m_options.runtimeDir + "/tavrix-tokens";
    if (::mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST) {
        logLine("cannot create " + m_folder + ": " + std::strerror(errno));
        code = ExitFailure;
        return false;
    }
    struct stat st {};
    if (::lstat(m_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        logLine(m_folder + " is not a folder owned by this user");
        code = ExitFailure;
        return false;
    }
    // Another user who may write in the folder could put or swap names in
    // it under the drives; the application does not use such a folder either.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        logLine(m_folder + " may be written by other users; refusing to put drives in it");
        code = ExitFailure;
        return false;
    }

    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGHUP);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    m_pollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_pollFd < 0) {
        logLine(std::string("cannot make a poll set: ") + std::strerror(errno));
        code = ExitFailure;
        return false;
    }
    m_signalFd = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_signalFd >= 0 && !watch(m_signalFd, Watch::Signal, EPOLLIN)) {
        code = ExitFailure;
        return false;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit makes a save fail like a full disk does, instead of
    // killing the token in the middle of one.
    std::signal(SIGXFSZ, SIG_IGN);

    m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    rlimit files{};
    m_maxConnections = kMaxConnections;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        m_maxConnections = std::max<size_t>(4, std::min<size_t>(kMaxConnections, files.rlim_cur > kReservedDescriptors
                                                                                     ? files.rlim_cur - kReservedDescriptors
                                                                                     : 0));

    if (!openControl()) {
        code = ExitFailure;
        return false;
    }
    m_plugged = true;
    if (!openDrives()) {
        code = ExitFailure;
        return false;
    }
    m_device->logEvent(TAVRIX_EVENT_CONNECTED);
    m_device->takeStateChanged();
    if (!m_file.save(m_state, error)) {
        logLine(error);
        code = ExitFailure;
        return false;
    }
    return true;
}

// Gives the socket file at `from` the name `to`, but never over a file that
// is there: like a bind at `to`, it fails (EEXIST) when another emulator of
// the same serial has put its socket there since the probe. File systems
// without RENAME_NOREPLACE get a second link instead.
static bool moveIntoPlace(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::link(from, to) != 0)
        return false;
    ::unlink(from);
    return true;
}

// A listening socket at `addr` that only its owner may use; -1 with errno set
// when it cannot be made. The socket is bound and set listening under a
// hidden name beside it and then renamed into place, so a scan that sees the
// name always finds a listener behind it (a socket file with nobody
// listening is a dead token to the host).
static int listenPrivate(const sockaddr_un& addr, int backlog)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const std::string path = addr.sun_path;
    const size_t slash = path.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const std::string temp = path.substr(0, base) + "." + path.substr(base) + "~";
    sockaddr_un bound = addr;
    const bool staged = temp.size() < sizeof bound.sun_path;
    if (staged) {
        std::memcpy(bound.sun_path, temp.c_str(), temp.size() + 1);
        ::unlink(temp.c_str());
    }
    // The socket file gets its mode from the umask at bind (0600); nothing
    // changes it by name afterwards, since a name can be swapped for a link.
    mode_t old = ::umask(0177);
    bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) == 0;
    ::umask(old);
    if (ok)
        ok = ::listen(fd, backlog) == 0 && (!staged || moveIntoPlace(bound.sun_path, addr.sun_path));
    if (!ok) {
        int saved = errno;
        ::close(fd);
        if (staged)
            ::unlink(temp.c_str());
        errno = saved;
        return -1;
    }
    return fd;
}

// Fills `addr` for a socket at `path`. Refuses (and says why) a path too long
// for a socket address or one taken by something that is not a socket;
// `exists` tells whether a socket is already there.
static bool socketAddress(const char* what, const std::string& path, sockaddr_un& addr, bool& exists)
{
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        logLine(std::string(what) + " socket path is too long: " + path);
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    struct stat st {};
    exists = ::lstat(path.c_str(), &st) == 0;
    if (exists && !S_ISSOCK(st.st_mode)) {
        logLine(path + " exists and is not a socket; not touching it");
        return false;
    }
    return true;
}

bool TokenEmulator::openControl()
{
    std::string path = m_file.controlPath();
    sockaddr_un addr{};
    bool exists = false;
    if (!socketAddress("control", path, addr, exists))
        return false;
    // We hold the state lock, so a socket left here is a stale one.
    if (exists)
        ::unlink(path.c_str());
    int fd = listenPrivate(addr, 8);
    if (fd < 0) {
        logLine("cannot listen on " + path + ": " + std::strerror(errno));
        return false;
    }
    m_controlFd = fd;
    return watch(fd, Watch::Control, EPOLLIN);
}

// Whether a listener answers at `addr`. A socket file whose listener is gone
// (its emulator was killed) refuses the connection. The probe does not wait:
// a listener whose backlog is full (a stopped process) is alive all the same.
static bool socketServed(const sockaddr_un& addr)
{
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return false;
    int rc;
    do {
        rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    bool live = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(probe);
    return live;
}

bool TokenEmulator::openDrives()
{
    closeDrives(false);
    int n = driveCount();
    // Every drive number the token may ever show is checked, not only those
    // of the current mode: a predecessor killed in firmware mode leaves four
    // sockets behind, and a start in loader mode must not leave three of
    // them lying in the folder.
    for (int drive = 0; drive < kMaxDrives; ++drive) {
        std::string path = drivePath(drive);
        sockaddr_un addr{};
        bool exists = false;
        if (!socketAddress("drive", path, addr, exists)) {
            if (drive < n) {
                closeDrives(false);
                return false;
            }
            continue;  // not ours to touch, and not a drive this mode needs
        }
        if (exists) {
            // A socket someone still answers on belongs to a live token with
            // the same serial (a copied state file); two must not share it.
            if (socketServed(addr)) {
                logLine("another emulator already plays token " + m_state.serialHex() + " (" + path + ")");
                closeDrives(false);
                return false;
            }
            ::unlink(path.c_str());
        }
        if (drive >= n)
            continue;
        int fd = listenPrivate(addr, 16);
        if (fd < 0) {
            logLine("cannot listen on " + path + ": " + std::strerror(errno));
            closeDrives(false);
            return false;
        }
        m_listeners.push_back(fd);
        m_socketPaths.push_back(path);
        if (!watch(fd, Watch::Listener, EPOLLIN, drive)) {
            closeDrives(false);
            return false;
        }
    }
    return true;
}

void TokenEmulator::closeDrives(bool keepConnectionsForFlush)
{
    for (size_t i = 0; i < m_listeners.size(); ++i) {
        ::close(m_listeners[i]);
        ::unlink(m_socketPaths[i].c_str());
    }
    m_listeners.clear();
    m_socketPaths.clear();
    // Connections are only marked here (the caller may be serving one of
    // them); the poll loop closes them, after the last reply reached the
    // host when `keepConnectionsForFlush` is set.
    for (Connection& c : m_connections) {
        c.closeAfterFlush = true;
        if (!keepConnectionsForFlush) {
            if (!c.out.empty())
                OPENSSL_cleanse(c.out.data(), c.out.size());
            c.out.clear();
            c.outOffset = 0;
        }
    }
}

void TokenEmulator::closeConnection(size_t index)
{
    Connection& c = m_connections[index];
    if (c.fd >= 0)
        ::close(c.fd);
    consumeInput(c, c.inUsed);
    if (!c.out.empty())
        OPENSSL_cleanse(c.out.data(), c.out.size());
    m_connections.erase(m_connections.begin() + long(index));
}

void TokenEmulator::tearDown()
{
    closeDrives(false);
    while (!m_connections.empty())
        closeConnection(m_connections.size() - 1);
    while (!m_controlClients.empty())
        closeControlClient(m_controlClients.size() - 1);
    if (m_controlFd >= 0) {
        ::close(m_controlFd);
        ::unlink(m_file.controlPath().c_str());
        m_controlFd = -1;
    }
    if (m_signalFd >= 0) {
        ::close(m_signalFd);
        m_signalFd = -1;
    }
    if (m_pollFd >= 0) {
        ::close(m_pollFd);
        m_pollFd = -1;
    }
    if (m_spareFd >= 0) {
        ::close(m_spareFd);
        m_spareFd = -1;
    }
}

bool TokenEmulator::save()
{
    m_saveError.clear();
    m_unsaved = !m_file.save(m_state, m_saveError);
    if (m_unsaved)
        logLine(m_saveError);  // tried again after the next command
    return !m_unsaved;
}

int TokenEmulator::acceptClient(int listenFd, bool mayDropIdle)
{
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0)
            return fd;
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if ((errno == EMFILE || errno == ENFILE) && mayDropIdle && dropLongestIdleConnection())
            continue;  // room made: the newcomer is served
        if ((errno == EMFILE || errno == ENFILE) && m_spareFd >= 0) {
            ::close(m_spareFd);
            fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        return -1;
    }
}

bool TokenEmulator::dropLongestIdleConnection()
{
    // The application's connections last for one command, polls of a long
    // one included, so the one quiet for longest is the likeliest to be a
    // client that connected and went silent; one that was in use a moment
    // ago (between two exchanges of a command) is kept.
    size_t chosen = m_connections.size();
    for (size_t i = 0; i < m_connections.size(); ++i) {
        const Connection& c = m_connections[i];
        if (c.closeAfterFlush || c.inUsed > 0 || c.outOffset < c.out.size())
            continue;
        if (chosen == m_connections.size() || c.lastActive < m_connections[chosen].lastActive)
            chosen = i;
    }
    if (chosen == m_connections.size())
        return false;
    closeConnection(chosen);
    return true;
}

void TokenEmulator::acceptDrive(int listenFd, int drive)
{
    for (;;) {
        int fd = acceptClient(listenFd, true);
        if (fd < 0)
            return;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
            ::close(fd);
            continue;
        }
        size_t open = 0;
        for (const Connection& c : m_connections)
            open += !c.closeAfterFlush;
        if (open >= m_maxConnections && !dropLongestIdleConnection()) {
            ::close(fd);  // every connection is in the middle of a command: the newcomer is refused
            continue;
        }
        // Blocking, with a short receive timeout: every transfer passes
        // MSG_DONTWAIT but the wait for a command's next request.
        const timeval linger{0, kLingerMicroseconds};
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0
            || ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &linger, sizeof linger) != 0
            || !watch(fd, Watch::Drive, EPOLLIN)) {
            ::close(fd);
            continue;
        }
        Connection c;
        c.fd = fd;
        c.drive = drive;
        c.watched = EPOLLIN;
        c.lastActive = std::chrono::steady_clock::now();
        m_connections.push_back(std::move(c));
    }
}

bool TokenEmulator::flush(Connection& c)
{
    while (c.outOffset < c.out.size()) {
        ssize_t w = ::send(c.fd, c.out.data() + c.outOffset, c.out.size() - c.outOffset, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            return false;
        }
        c.outOffset += size_t(w);
        c.lastActive = c.replyProgress = std::chrono::steady_clock::now();
    }
    if (!c.out.empty())
        explicit_bzero(c.out.data(), c.out.size());
    c.out.clear();
    c.outOffset = 0;
    return true;
}

void TokenEmulator::consumeInput(Connection& c, size_t count)
{
    if (count == 0)
        return;
    // Requests carry PIN digests and plaintext blocks. explicit_bzero is a
    // memset the compiler keeps, several times faster on a 32 KiB block than
    // OPENSSL_cleanse's word loop.
    explicit_bzero(c.in.get(), count);
    if (count < c.inUsed)
        std::memmove(c.in.get(), c.in.get() + count, c.inUsed - count);
    c.inUsed -= count;
}

bool TokenEmulator::sendReply(Connection& c, const TokenDevice::Response& rs)
{
    const size_t senseLength = std::min<size_t>(rs.senseLength, LinkFrame::MaxSense);
    // Only the answer goes out: the host reads what follows it, up to the
    // length asked, as zeros.
    const size_t dataLength = rs.data ? std::min<size_t>(rs.answerLength, LinkFrame::MaxTransfer) : 0;
    uint8_t header[LinkFrame::ReplyHeaderSize];
    LinkFrame::encodeReplyHeader(header, rs.scsiStatus, senseLength, dataLength);
    iovec parts[3] = {{header, sizeof header},
                      {const_cast<uint8_t*>(rs.sense), senseLength},
                      {const_cast<uint8_t*>(rs.data), dataLength}};
    const size_t total = sizeof header + senseLength + dataLength;
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 3;
    ssize_t sent;
    do {
        sent = ::sendmsg(c.fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return false;
    size_t done = sent < 0 ? 0 : size_t(sent);
    c.lastActive = c.replyProgress = std::chrono::steady_clock::now();
    if (done == total)
        return true;
    // The rest waits for the poll loop.
    for (const iovec& part : parts) {
        const uint8_t* bytes = static_cast<const uint8_t*>(part.iov_base);
        if (done >= part.iov_len) {
            done -= part.iov_len;
            continue;
        }
        c.out.insert(c.out.end(), bytes + done, bytes + part.iov_len);
        done = 0;
    }
    c.outOffset = 0;
    return true;
}

void TokenEmulator::handleDriveReadable(Connection& c)
{
    // While a cipher stream runs, its exchanges follow each other closely
    // (three a block, and the next block at once): after a reply the
    // connection's next request is waited for in a receive of its own, for
    // up to the linger time, before the poll set is asked again. Woken from
    // a blocked receive, the emulator is on its way sooner than through the
    // poll set. Other descriptors wait at most kServeMilliseconds plus one
    // linger for their turn.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServeMilliseconds);
    serveDrive(c, MSG_DONTWAIT);
    while (std::chrono::steady_clock::now() < until && mayAwaitNextRequest(c) && serveDrive(c, 0)) {
    }
}

bool TokenEmulator::mayAwaitNextRequest(const Connection& c) const
{
    // Only a running cipher stream has its next exchange coming at once; a
    // connection kept open between other commands goes back to the poll set.
    return m_device->streamActive() && !m_stop && !m_restarting && !c.closeAfterFlush && c.inUsed == 0
        && !replyPending(c);
}

bool TokenEmulator::serveDrive(Connection& c, int firstReceiveFlags)
{
    // The first receive may wait (a linger: the socket's receive timeout
    // bounds it); the rest only take what is there.
    int flags = firstReceiveFlags;
    bool received = false;
    for (;;) {
        if (c.inUsed >= kInputCapacity || replyPending(c))
            break;  // a whole frame is there already, or a reply waits: process or send first
        if (!c.in)
            c.in.reset(new uint8_t[kInputCapacity]);
        ssize_t r = ::recv(c.fd, c.in.get() + c.inUsed, kInputCapacity - c.inUsed, flags);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            c.closeAfterFlush = true;
            consumeInput(c, c.inUsed);
            break;
        }
        if (r == 0) {
            c.closeAfterFlush = true;
            break;
        }
        received = true;
        flags = MSG_DONTWAIT;
        c.inUsed += size_t(r);
        c.lastActive = std::chrono::steady_clock::now();
        // A whole frame is enough to go on; the next read can wait for poll.
        LinkFrame::Request probe;
        size_t probeSize = 0;
        if (LinkFrame::parseRequest(c.in.get(), c.inUsed, probe, probeSize) != LinkFrame::Parse::NeedMore)
            break;
    }

    size_t offset = 0;
    // One reply at a time waits here: the next request is taken once the
    // last reply is all with the kernel, so a peer that sends and never reads
    // holds at most one reply of memory.
    while (!m_stop && !m_restarting && !replyPending(c)) {
        LinkFrame::Request frame;
        size_t size = 0;
        LinkFrame::Parse p = LinkFrame::parseRequest(c.in.get() + offset, c.inUsed - offset, frame, size);
        if (p == LinkFrame::Parse::NeedMore)
            break;
        if (p == LinkFrame::Parse::Malformed) {
            // A peer that breaks the frame rules loses its connection; nothing else.
            consumeInput(c, c.inUsed);
            c.out.clear();
            c.outOffset = 0;
            c.closeAfterFlush = true;
            return received;
        }
        TokenDevice::Request rq;
        rq.cdb = frame.cdb;
        rq.direction = frame.direction;
        rq.data = frame.data;
        rq.length = frame.length;
        TokenDevice::Response rs = m_device->execute(rq);
        offset += size;
        if (m_options.trace) {
            char line[96];
            int status = rs.scsiStatus == TAVRIX_SCSI_GOOD ? int(TAVRIX_ST_SUCCESS) : int(rs.sense[TAVRIX_SENSE_STATUS_OFFSET]);
            std::snprintf(line, sizeof line, "drive %d: opcode 0x%02X, %u bytes %s -> %s %d", c.drive, frame.cdb[0],
                          unsigned(frame.length), frame.direction == 2 ? "asked" : "sent",
                          rs.drop ? "dropped" : "status", rs.drop ? 0 : status);
            logLine(line);
        }
        if (rs.drop) {
            consumeInput(c, c.inUsed);
            c.out.clear();
            c.outOffset = 0;
            c.closeAfterFlush = true;
            afterCommand();
            return received;
        }
        // The answer goes out only once its change is on disk; a change that
        // could not be saved is not reported as done.
        bool changedNow = m_device->takeStateChanged();
        if ((changedNow || m_unsaved) && !save() && changedNow)
            rs = TokenDevice::refusal(TAVRIX_ST_ERROR);
        afterCommand();
        if (!sendReply(c, rs)) {
            c.closeAfterFlush = true;
            c.out.clear();
            c.outOffset = 0;
            break;
        }
        // The host is taking the reply: time for what the command left.
        m_device->runDeferredWork();
    }
    consumeInput(c, offset);
    // A request begun (a new one when frames were taken) starts its deadline.
    LinkFrame::Request rest;
    size_t restSize = 0;
    bool partial = c.inUsed > 0
        && LinkFrame::parseRequest(c.in.get(), c.inUsed, rest, restSize) == LinkFrame::Parse::NeedMore;
    if (partial && (!c.partial || offset > 0))
        c.partialSince = std::chrono::steady_clock::now();
    c.partial = partial;
    return received;
}

bool TokenEmulator::watch(int fd, Watch kind, uint32_t events, int index)
{
    epoll_event event{};
    event.events = events;
    event.data.u64 = watchTag(uint8_t(kind), index, fd);
    if (::epoll_ctl(m_pollFd, EPOLL_CTL_ADD, fd, &event) == 0)
        return true;
    logLine(std::string("cannot watch a descriptor: ") + std::strerror(errno));
    return false;
}

uint32_t TokenEmulator::wantedEvents(const Connection& c)
{
    if (replyPending(c))
        return uint32_t(EPOLLOUT);
    return c.closeAfterFlush ? 0u : uint32_t(EPOLLIN);
}

std::chrono::steady_clock::time_point TokenEmulator::peerDeadline(const Connection& c)
{
    auto deadline = std::chrono::steady_clock::time_point::max();
    if (c.partial)
        deadline = c.partialSince + kPeerDeadline;
    if (replyPending(c))
        deadline = std::min(deadline, c.replyProgress + kPeerDeadline);
    return deadline;
}

void TokenEmulator::afterCommand()
{
    if (m_device->takeStateChanged() || m_unsaved)
        save();
    int mode = m_device->takeRestartRequest();
    if (mode != 0 && !m_restarting) {
        // The token restarts: its drives go away now and come back after the
        // restart delay, in the number the new mode has.
        m_restarting = true;
        m_restartMode = mode;
        m_restartAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.restartMs);
        closeDrives(true);
    }
}

void TokenEmulator::acceptControl()
{
    for (;;) {
        int fd = acceptClient(m_controlFd, false);
        if (fd < 0)
            return;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (m_controlClients.size() >= kMaxControlClients || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0
            || cred.uid != ::getuid()) {
            ::close(fd);
            continue;
        }
        if (!watch(fd, Watch::ControlClient, EPOLLIN)) {
            ::close(fd);
            continue;
        }
        ControlClient c;
        c.fd = fd;
        c.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kControlTimeoutMs);
        m_controlClients.push_back(std::move(c));
    }
}

bool TokenEmulator::serveControl(ControlClient& client)
{
    uint8_t buf[4096];
    bool open = true;
    for (;;) {
        ssize_t r = ::recv(client.fd, buf, sizeof buf, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (r <= 0) {
            open = false;
            break;
        }
        client.in.insert(client.in.end(), buf, buf + r);
        if (client.in.size() > kMaxControlRequest)
            break;
    }
    OPENSSL_cleanse(buf, sizeof buf);
    std::vector<std::string> words;
    size_t used = 0;
    if (!ControlChannel::decodeRequest(client.in.data(), client.in.size(), words, used)) {
        // Not complete yet: wait for more, unless it can never become a request.
        uint32_t count = client.in.size() >= 4 ? get_le32(client.in.data()) : 1;
        return open && count >= 1 && count <= ControlChannel::MaxWords && client.in.size() <= kMaxControlRequest;
    }
    int code = ExitOk;
    std::string text = control(words, code);
    ControlChannel::writeReply(client.fd, code, text);
    for (auto& w : words)
        if (!w.empty())
            OPENSSL_cleanse(&w[0], w.size());
    return false;
}

void TokenEmulator::closeControlClient(size_t index)
{
    ControlClient& c = m_controlClients[index];
    if (c.fd >= 0)
        ::close(c.fd);
    if (!c.in.empty())
        OPENSSL_cleanse(c.in.data(), c.in.size());  // may hold PINs of a provision
    m_controlClients.erase(m_controlClients.begin() + long(index));
}

std::string TokenEmulator::control(const std::vector<std::string>& words, int& code)
{
    return ControlCommands::run(*this, words, code);
}

std::string TokenEmulator::status() const
{
    StatusDocument::Runtime runtime;
    runtime.plugged = m_plugged;
    runtime.restarting = m_restarting;
    runtime.drives = m_socketPaths;
    runtime.streamActive = m_device && m_device->streamActive();
    runtime.busyMs = m_device ? m_device->config().busyMs : 0;
    runtime.busy = m_device && m_device->busy();
    return StatusDocument::write(m_state, runtime);
}

void TokenEmulator::unplug()
{
    m_plugged = false;
    closeDrives(false);
    m_device->resetVolatile();
    m_state.usb.mounted = m_state.sd.mounted = false;
}

bool TokenEmulator::plug()
{
    m_plugged = true;
    return m_restarting || openDrives();
}

bool TokenEmulator::commit(std::string& error)
{
    afterCommand();
    if (m_unsaved)
        error = m_saveError;
    return !m_unsaved;
}

int TokenEmulator::run()
{
    int code = ExitOk;
    if (!setUp(code)) {
        tearDown();
        return code;
    }
    logLine("token " + m_state.serialHex() + " in " + (m_state.mode == TAVRIX_MODE_LOADER ? "loader" : "firmware")
            + " mode, " + std::to_string(driveCount()) + " drive(s) in " + m_folder);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);

    // The descriptors stay in one epoll set from their accept to their
    // close (which takes them out of it); a drive connection's events change
    // only when a reply has to wait for room.
    epoll_event events[kMaxEvents];
    std::vector<int> readyControl, readyDrives, readyListeners;
    while (!m_stop) {
        for (Connection& c : m_connections) {
            const uint32_t wanted = wantedEvents(c);
            if (wanted == c.watched)
                continue;
            epoll_event event{};
            event.events = wanted;
            event.data.u64 = watchTag(uint8_t(Watch::Drive), 0, c.fd);
            if (::epoll_ctl(m_pollFd, EPOLL_CTL_MOD, c.fd, &event) == 0)
                c.watched = wanted;
        }
        int timeout = -1;
        const auto before = std::chrono::steady_clock::now();
        auto wakeAt = [&](std::chrono::steady_clock::time_point at) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - before).count();
            int ms = left < 0 ? 0 : int(left) + 1;
            if (timeout < 0 || ms < timeout)
                timeout = ms;
        };
        if (m_restarting)
            wakeAt(m_restartAt);
        for (const ControlClient& c : m_controlClients)
            wakeAt(c.deadline);
        for (const Connection& c : m_connections) {
            const auto deadline = peerDeadline(c);
            if (deadline != std::chrono::steady_clock::time_point::max())
                wakeAt(deadline);
        }
        int r = ::epoll_wait(m_pollFd, events, kMaxEvents, timeout);
        if (r < 0 && errno != EINTR) {
            logLine(std::string("poll failed: ") + std::strerror(errno));
            code = ExitFailure;
            break;
        }
        readyControl.clear();
        readyDrives.clear();
        readyListeners.clear();
        bool signalled = false, controlReady = false;
        for (int i = 0; i < r; ++i) {
            const uint64_t tag = events[i].data.u64;
            const int fd = int(uint32_t(tag));
            switch (Watch(tag >> 56)) {
            case Watch::Signal: signalled = true; break;
            case Watch::Control: controlReady = true; break;
            case Watch::Listener: readyListeners.push_back(int((tag >> 32) & 0xFFFF)); break;
            case Watch::Drive: readyDrives.push_back(fd); break;
            case Watch::ControlClient: readyControl.push_back(fd); break;
            }
        }
        if (signalled) {
            signalfd_siginfo info{};
            while (::read(m_signalFd, &info, sizeof info) == ssize_t(sizeof info))
                m_stop = true;
            if (m_stop)
                break;
        }
        // Control requests already waiting are served before new clients are
        // taken.
        for (int fd : readyControl) {
            for (size_t i = 0; i < m_controlClients.size(); ++i) {
                if (m_controlClients[i].fd != fd)
                    continue;
                if (!serveControl(m_controlClients[i]))
                    closeControlClient(i);
                break;
            }
        }
        {
            auto now = std::chrono::steady_clock::now();
            for (size_t i = m_controlClients.size(); i-- > 0;)
                if (now >= m_controlClients[i].deadline)
                    closeControlClient(i);  // too slow: dropped without an answer
        }
        if (controlReady)
            acceptControl();

        // Connections first (a descriptor closed meanwhile is no longer
        // found; accepts come after, so none is reused yet).
        for (int fd : readyDrives) {
            for (size_t i = 0; i < m_connections.size(); ++i) {
                if (m_connections[i].fd != fd)
                    continue;
                Connection& c = m_connections[i];
                if (!flush(c))
                    c.closeAfterFlush = true, c.out.clear(), c.outOffset = 0;
                if (!c.closeAfterFlush)
                    handleDriveReadable(c);
                break;
            }
        }
        // A listener closed meanwhile (a restart, an unplug) is not there any
        // more; one opened again in its place is only tried.
        for (int drive : readyListeners)
            if (size_t(drive) < m_listeners.size())
                acceptDrive(m_listeners[size_t(drive)], drive);
        // Drop finished connections, and those whose peer let the deadline
        // pass in the middle of a request or with a reply untaken: they
        // would hold a place the application may need.
        const auto now = std::chrono::steady_clock::now();
        for (size_t i = m_connections.size(); i-- > 0;) {
            if (now < peerDeadline(m_connections[i]))
                continue;
            if (m_options.trace)
                logLine("drive " + std::to_string(m_connections[i].drive)
                        + ": connection dropped, its peer left a request unfinished or a reply untaken past the deadline");
            closeConnection(i);
        }
        for (size_t i = m_connections.size(); i-- > 0;) {
            Connection& c = m_connections[i];
            if (c.closeAfterFlush && c.outOffset >= c.out.size())
                closeConnection(i);
        }
        if (m_restarting && std::chrono::steady_clock::now() >= m_restartAt) {
            m_restarting = false;
            int mode = m_device->completeRestart(m_restartMode);
            afterCommand();
            if (m_plugged && !openDrives())
                logLine("cannot bring the drives back after the restart");
            logLine(std::string("restarted in ") + (mode == TAVRIX_MODE_LOADER ? "loader" : "firmware") + " mode");
        }
    }

    if (m_plugged) {
        closeDrives(false);
        m_device->logEvent(TAVRIX_EVENT_DISCONNECTED);
    }
    m_device->takeStateChanged();
    save();
    tearDown();
    return code;
}

} // namespace TavrixEmu
