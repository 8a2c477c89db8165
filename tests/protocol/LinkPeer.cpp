/*
 * Plays the token's end of the link on a background thread. run() waits on the listening socket
 * and a wake pipe, and hands one connection at a time to serve(), which reads request frames,
 * records them and writes back what the handler returns. The test thread follows progress through
 * atomic counters and a request list guarded by a mutex. The destructor wakes the thread through
 * the pipe and joins it before closing any descriptor.
 */
#include "LinkPeer.h"

#include "protocol/tavrix_bytes.h"
#include "protocol/tavrix_constants.h"
#include "protocol/tavrix_io.h"
#include "protocol/tavrix_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

LinkPeer::LinkPeer(const std::string& path, Handler handler)
    : m_path(path)
    , m_handler(std::move(handler))
{
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating NUL. A failure here or below just leaves the
    // peer without a listener, so callers have to check listening().
    if (path.size() >= sizeof address.sun_path || pipe(m_wake) != 0)
        return;
    // A socket file left at this path would make bind() fail, so it is removed first.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return;
    }
    m_listenFd = fd;
    // Started last, because run() reads m_listenFd and m_wake without a lock.
    m_thread = std::thread([this] { run(); });
}

LinkPeer::~LinkPeer()
{
    // Nothing here reads this byte back, so the pipe stays readable and ends every later wait on
    // it as well.
    if (m_wake[1] >= 0) {
        const char byte = 1;
        (void)!::write(m_wake[1], &byte, 1);
    }
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(m_path.c_str());
    }
    for (int fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
    }
}

std::vector<LinkPeer::Request> LinkPeer::requests() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_requests;
}

void LinkPeer::run()
{
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before accept4(), so shutting down wins over a waiting client.
        if (fds[1].revents)
            return;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const bool used = serve(fd);
        ::close(fd);
        if (used)
            ++m_closed;
    }
}

// Whether the connection carried a request: the transport's scan connects
// and hangs up at once to see that the socket is served, and such probes
// are no connections of a command.
bool LinkPeer::serve(int fd)
{
    // `used` turns true once a first request has been answered, so a probe that sends no full
    // header returns false and isn't counted as closed.
    for (bool used = false;; used = true) {
        uint8_t header[LINK_REQUEST_HEADER_SIZE];
        if (tavrix_read_exact_until(fd, header, sizeof header, -1, m_wake[0]) != 0)
            return used;
        if (!used)
            ++m_connections;
        Request request;
        request.version = header[0];
        request.direction = header[1];
        request.length = get_le32(header + LINK_LENGTH_OFFSET);
        request.cdb.assign(header + LINK_CDB_OFFSET, header + LINK_CDB_OFFSET + TAVRIX_CDB_SIZE);
        if (request.direction == LINK_DIR_OUT) {
            // An oversized request ends the connection before it is recorded: it shows in
            // connectionCount() but not in requests().
            if (request.length > LINK_MAX_TRANSFER)
                return true;
            request.data.resize(request.length);
            if (request.length
                && tavrix_read_exact_until(fd, request.data.data(), request.length, -1, m_wake[0]) != 0)
                return true;
        }
        {
            // The lock is released before the handler runs, so a handler may call requests().
            std::lock_guard<std::mutex> guard(m_mutex);
            m_requests.push_back(request);
        }
        const int number = ++m_count;
        const std::vector<uint8_t> reply = m_handler(request);
        if (reply.empty())
            return true;
        if (m_dripMs > 0) {
            for (uint8_t byte : reply) {
                pollfd wake = {m_wake[0], POLLIN, 0};
                // The poll is both the pause and the shutdown check: 0 means the time passed
                // without a wake-up.
                if (tavrix_write_exact(fd, &byte, 1) != 0 || ::poll(&wake, 1, m_dripMs) != 0)
                    return true;
            }
        } else if (tavrix_write_exact(fd, reply.data(), reply.size()) != 0) {
            return true;
        }
        // Numbers run across all connections from 1, so the default of 0 matches no request.
        if (m_closeAfterReply || number == m_closeAfterRequest)
            return true;
    }
}

// dataLength is written as given, whatever the payload size, so tests can build frames that
// announce more or less than they carry.
std::vector<uint8_t> LinkPeer::frame(uint8_t version, uint8_t status, uint8_t senseLength, uint8_t reserved,
                                     uint32_t dataLength, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> bytes(LINK_REPLY_HEADER_SIZE + payload.size());
    bytes[0] = version;
    bytes[1] = status;
    bytes[2] = senseLength;
    bytes[3] = reserved;
    put_le32(bytes.data() + LINK_LENGTH_OFFSET, dataLength);
    std::copy(payload.begin(), payload.end(), bytes.begin() + LINK_REPLY_HEADER_SIZE);
    return bytes;
}

std::vector<uint8_t> LinkPeer::good(const Request& request, const std::vector<uint8_t>& data)
{
    if (request.direction != 2)
        return frame(1, 0, 0, 0, 0, {});
    std::vector<uint8_t> padded(request.length, 0);
    // Data is cut or zero-padded to the length asked for: {4, 1} for a 6-byte request becomes 4 1
    // 0 0 0 0.
    std::copy(data.begin(), data.begin() + std::min(data.size(), padded.size()), padded.begin());
    return frame(1, 0, 0, 0, request.length, padded);
}

std::vector<uint8_t> LinkPeer::checkCondition(uint8_t senseKey, uint8_t status)
{
    std::vector<uint8_t> sense(18, 0);
    sense[0] = 0x70;
    sense[2] = senseKey;
    // Counts the bytes after the first eight: 8 + 10 = 18.
    sense[7] = 10;
    sense[13] = status;
    return frame(1, 2, uint8_t(sense.size()), 0, 0, sense);
}

std::vector<uint8_t> LinkPeer::answer(const Request& request)
{
    if (request.cdb[0] == 0xC3)
        return good(request, {4, 1});
    return good(request);
}
