// Virtual drives: Unix-domain sockets of a running token emulator in the
// user's runtime folder, spoken to in the frames of docs/virtual-token-link.md.
#include "link_frame.h"
#include "tavrix_io.h"
#include "tavrix_protocol.h"
#include "transport_backends.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

using namespace tavrix_transport;

namespace {

const char kFolderName[] = "tavrix-tokens";
const int kTimeoutSeconds = 5; // as the pass-through timeout of a hardware drive

std::string userName()
{
    passwd entry;
    passwd* found = nullptr;
    char text[1024];
    if (getpwuid_r(geteuid(), &entry, text, sizeof text, &found) != 0 || !found || !found->pw_name)
        return std::string();
    return found->pw_name;
}

// The same folder QStandardPaths::RuntimeLocation names.
std::string runtimeFolder()
{
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg)
        return std::string(xdg) + "/" + kFolderName;
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && *tmp) ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base != "/")
        base += '/';
    return base + "runtime-" + userName() + "/" + kFolderName;
}

// "<24 lowercase hex digits>-<drive number>.sock"
bool isDriveName(const char* name)
{
    const size_t length = std::strlen(name);
    const size_t suffix = 5; // ".sock"
    if (length < 24 + 1 + 1 + suffix || length > 24 + 1 + 3 + suffix)
        return false;
    for (size_t i = 0; i < 24; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    if (name[24] != '-')
        return false;
    for (size_t i = 25; i < length - suffix; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
    }
    return std::strcmp(name + length - suffix, ".sock") == 0;
}

bool fillAddress(sockaddr_un& address, const char* path)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path, length + 1);
    return true;
}

// Whether a token still serves the socket at `path`. One that was killed
// leaves its socket file behind, and connecting to it is refused: that file
// is no drive. A token whose backlog is full (EAGAIN) is busy, not gone. The
// probe does not block and sends nothing; the token sees a connection that
// ends without a request.
bool served(const char* path)
{
    sockaddr_un address;
    if (!fillAddress(address, path))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return true; // cannot tell here; open() decides
    int connected;
    do {
        connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    const int error = connected == 0 ? 0 : errno;
    ::close(fd);
    return error != ECONNREFUSED && error != ENOENT;
}

// One transfer's connection and the moment by which its current half (the
// whole request, or the whole reply) must be through. A limit per system
// call would let a token that sends a byte now and then hold a command for
// as long as it likes.
//
// A reply is usually taken whole by the first receive, straight into its
// places (header, then the data area or the sense area); `ahead` lists the
// bytes that receive brought, which the frame decoder is served first.
struct Exchange {
    int fd;
    timespec deadline;
    iovec ahead[2];
    int aheadParts;
};

void startDeadline(Exchange& exchange)
{
    clock_gettime(CLOCK_MONOTONIC, &exchange.deadline);
    exchange.deadline.tv_sec += kTimeoutSeconds;
}

// Waits until the connection is ready for `events`, at most until the
// deadline (errno ETIMEDOUT then).
bool waitReady(const Exchange& exchange, short events)
{
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long leftMs = (long long)(exchange.deadline.tv_sec - now.tv_sec) * 1000
            + (exchange.deadline.tv_nsec - now.tv_nsec) / 1000000;
        if (leftMs <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd p = {exchange.fd, events, 0};
        const int ready = ::poll(&p, 1, int(leftMs));
        if (ready > 0)
            return true;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR)
            return false;
    }
}

size_t aheadLeft(const Exchange& exchange)
{
    size_t left = 0;
    for (int i = 0; i < exchange.aheadParts; ++i)
        left += exchange.ahead[i].iov_len;
    return left;
}

// Hands out bytes the first receive brought, in order; `buffer` may be where
// they already are.
size_t takeAhead(Exchange& exchange, uint8_t* buffer, size_t length)
{
    size_t done = 0;
    for (int i = 0; i < exchange.aheadParts && done < length; ++i) {
        iovec& part = exchange.ahead[i];
        const size_t n = std::min(part.iov_len, length - done);
        if (n == 0)
            continue;
        if (buffer + done != part.iov_base)
            std::memmove(buffer + done, part.iov_base, n);
        part.iov_base = static_cast<uint8_t*>(part.iov_base) + n;
        part.iov_len -= n;
        done += n;
    }
    return done;
}

int readBeforeDeadline(void* context, uint8_t* buffer, size_t length)
{
    Exchange& exchange = *static_cast<Exchange*>(context);
    size_t done = takeAhead(exchange, buffer, length);
    while (done < length) {
        if (!waitReady(exchange, POLLIN))
            return -1;
        const ssize_t n = ::recv(exchange.fd, buffer + done, length - done, MSG_DONTWAIT);
        if (n > 0) {
            done += size_t(n);
        } else if (n == 0) {
            errno = 0; // the token hung up mid-reply
            return -1;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return -1;
        }
    }
    return 0;
}

// The first receive of a reply: one blocking call into `parts` (the socket's
// receive timeout, set at open to the reply's limit, bounds it), which as a
// rule brings the whole frame. What came is noted in `ahead`; the rest is
// read against the deadline.
bool receiveAhead(Exchange& exchange, iovec* parts, int count)
{
    exchange.aheadParts = 0;
    msghdr message;
    std::memset(&message, 0, sizeof message);
    message.msg_iov = parts;
    message.msg_iovlen = size_t(count);
    ssize_t n;
    do {
        n = ::recvmsg(exchange.fd, &message, 0);
    } while (n < 0 && errno == EINTR);
    if (n == 0)
        errno = 0; // the token hung up before replying
    if (n <= 0)
        return false;
    for (int i = 0; i < count && n > 0; ++i) {
        const size_t taken = std::min(size_t(n), parts[i].iov_len);
        exchange.ahead[i] = {parts[i].iov_base, taken};
        exchange.aheadParts = i + 1;
        n -= ssize_t(taken);
    }
    return true;
}

// Sends all `count` parts before the deadline; `parts` is used as scratch.
// The socket takes a request at once as a rule, so the first try does not
// wait.
bool writeBeforeDeadline(const Exchange& exchange, iovec* parts, int count)
{
    bool wait = false;
    while (count > 0) {
        if (parts->iov_len == 0) {
            ++parts;
            --count;
            continue;
        }
        if (wait && !waitReady(exchange, POLLOUT))
            return false;
        msghdr message;
        std::memset(&message, 0, sizeof message);
        message.msg_iov = parts;
        message.msg_iovlen = size_t(count);
        ssize_t n = ::sendmsg(exchange.fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                wait = true;
                continue;
            }
            return false;
        }
        wait = true;
        while (count > 0 && size_t(n) >= parts->iov_len) {
            n -= ssize_t(parts->iov_len);
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + n;
            parts->iov_len -= size_t(n);
        }
    }
    return true;
}

} // namespace

extern "C" int transport_runtime_folder(char* path, unsigned size)
{
    const std::string folder = runtimeFolder();
    if (!path || folder.size() + 1 > size)
        return TAVRIX_E_WRONG_ARGUMENTS;
    std::memcpy(path, folder.c_str(), folder.size() + 1);
    return TAVRIX_OK;
}

namespace {

// Tells one socket file from another made later at the same path. The inode
// alone is not enough: ext4 hands a freed inode number straight to the next
// file, so a token restarted between two scans would look unchanged. The
// birth time (where the file system keeps one) separates the two.
uint64_t socketIdentity(const struct statx& info)
{
    uint64_t identity = (uint64_t(info.stx_dev_major) << 52) ^ (uint64_t(info.stx_dev_minor) << 32) ^ info.stx_ino;
    if (info.stx_mask & STATX_BTIME) {
        const uint64_t born = uint64_t(info.stx_btime.tv_sec) * 1000000000u + info.stx_btime.tv_nsec;
        identity ^= born * 0x9E3779B97F4A7C15ull;
    }
    return identity;
}

void virtualScan(std::vector<DriveName>& drives)
{
    const std::string folder = runtimeFolder();
    // The folder itself, not a link to one, owned by us and writable by no one else.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
        return;
    struct stat info;
    if (fstat(folderFd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != expected_uid()
        || (info.st_mode & (S_IWGRP | S_IWOTH))) {
        ::close(folderFd);
        return;
    }
    DIR* dir = fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return;
    }
    std::vector<std::pair<std::string, uint64_t>> names;
    while (dirent* entry = readdir(dir)) {
        if (!isDriveName(entry->d_name))
            continue;
        struct statx socketInfo;
        if (statx(dirfd(dir), entry->d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_UID | STATX_INO | STATX_BTIME,
                  &socketInfo)
            != 0)
            continue;
        if (S_ISSOCK(socketInfo.stx_mode) && socketInfo.stx_uid == expected_uid())
            names.emplace_back(entry->d_name, socketIdentity(socketInfo));
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        std::string path = folder + "/" + name.first;
        if (path.size() < sizeof(sockaddr_un::sun_path) && served(path.c_str()))
            drives.push_back(DriveName{&virtual_backend, std::move(path), name.second});
    }
}

int virtualOpen(const char* path)
{
    sockaddr_un address;
    if (!fillAddress(address, path))
        return -1;

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The send timeout also bounds connect() to a token whose backlog is full.
    const timeval timeout{kTimeoutSeconds, 0};
    int connected = -1;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0
        && setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) == 0) {
        do {
            connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        } while (connected != 0 && errno == EINTR);
    }

    ucred peer;
    socklen_t peerLength = sizeof peer;
    if (connected != 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0
        || peerLength != sizeof peer || peer.uid != expected_uid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int virtualTransfer(int fd, RequestBuffer& buffer, Direction direction, uint8_t* data, unsigned length)
{
    uint8_t header[LINK_REQUEST_HEADER_SIZE];
    if (link_encode_request_header(header, direction, length, buffer.cdb) != LINK_OK)
        return TAVRIX_E_WRONG_ARGUMENTS;
    const size_t outgoing = direction == DirectionOut ? length : 0;
    iovec parts[2] = {{header, sizeof header}, {data, outgoing}};
    // One deadline for the whole request, then one for the whole reply.
    Exchange exchange{fd, {}, {}, 0};
    startDeadline(exchange);
    const bool sent = writeBeforeDeadline(exchange, parts, outgoing ? 2 : 1);
    // The header holds a copy of the command block and with it any PIN
    // digest, which the commands clear from the block once they are done.
    explicit_bzero(header, sizeof header);
    LinkReply reply;
    startDeadline(exchange);
    // The reply header, then where its payload goes: data asked for lands
    // where the caller wants it, anything else can only be sense.
    uint8_t replyHeader[LINK_REPLY_HEADER_SIZE];
    iovec landing[2] = {{replyHeader, sizeof replyHeader},
                        direction == DirectionIn ? iovec{data, length} : iovec{buffer.sense, LINK_MAX_SENSE}};
    const bool inArea = data == buffer.data;
    const bool received = sent && receiveAhead(exchange, landing, 2);
    // How far the first receive wrote into the landing place.
    const size_t landed = received && exchange.aheadParts > 1 ? exchange.ahead[1].iov_len : 0;
    const bool read = received
        && link_read_reply(readBeforeDeadline, &exchange, direction, length, buffer.sense, data,
                           inArea ? sizeof buffer.data : length, &reply)
            == LINK_OK;
    // Bytes beyond the frame were written unasked: the token is out of step.
    if (read && aheadLeft(exchange) == 0) {
        if (direction == DirectionIn && reply.dataLength < length) {
            // A short answer (or sense that landed there first): what
            // follows it reads as zeros, as after a device's residual. In the
            // data area only what may hold bytes needs clearing.
            size_t end = length;
            if (inArea)
                end = std::min<size_t>(length, std::max(buffer.written, std::max<size_t>(landed, reply.dataLength)));
            if (end > reply.dataLength)
                std::memset(data + reply.dataLength, 0, end - reply.dataLength);
        }
        if (direction == DirectionIn && inArea && buffer.written <= length)
            buffer.written = reply.dataLength;
        return reply.scsiStatus == TAVRIX_SCSI_GOOD ? TAVRIX_OK : TAVRIX_E_SCSI_DEVICE;
    }
    // Nothing of a frame that broke the rules is kept.
    if (direction == DirectionIn) {
        std::memset(data, 0, length);
        if (inArea && buffer.written <= length)
            buffer.written = 0;
    }
    std::memset(buffer.sense, 0, sizeof buffer.sense);
    // The stream is out of step now: later transfers of this command fail too
    // instead of reading the rest of a bad frame as a reply.
    ::shutdown(fd, SHUT_RDWR);
    return TAVRIX_E_SCSI_DRIVER;
}

// A command blocked on a vanished token's socket ends as soon as it is shut
// down.
void virtualCut(int fd)
{
    ::shutdown(fd, SHUT_RDWR);
}

// The four drives of a token share one lock file beside them,
// "<serial>.lock" for "<serial>-<drive>.sock": the folder is the user's own
// and writable by nobody else, the file is never removed (a removed lock
// file would let two programs lock two different files), and it is taken
// only as a regular file of the user's, never through a link.
int virtualLockToken(const char* path, int)
{
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    const char* dash = std::strchr(name, '-');
    if (!dash)
        return -1;
    std::string lockPath(path, size_t(dash - path));
    lockPath += ".lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != expected_uid() || !lock_exclusive(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

const DriveBackend tavrix_transport::virtual_backend = {
    "virtual", virtualScan, virtualOpen, virtualTransfer, virtualCut, true, virtualLockToken,
};
