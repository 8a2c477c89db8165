/*
 * Moves exact byte counts over a file descriptor by repeating partial system calls until nothing
 * is left, or returns -1 at the first failure that cannot be resumed. The exported read and write
 * functions choose a timeout and wake descriptor for two shared loops, while the vectored write
 * runs its own loop because it must advance through several parts. All of them use one poll-based
 * wait. A failure may come after some bytes have already moved, and that count is not reported.
 */
#include "tavrix_io.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Waits until `fd` is ready for `events`. false with errno set on a timeout
// (ETIMEDOUT), a readable wake descriptor (ECANCELED) or a poll failure.
bool waitReady(int fd, short events, int timeoutMs, int wakeFd)
{
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        // Checked before `fd`, so a wake-up wins even when data is ready too. Any event counts,
        // including a hang-up of the wake descriptor.
        if (wakeFd >= 0 && fds[1].revents) {
            errno = ECANCELED;
            return false;
        }
        // Errors and hang-ups are left to the read or write that follows,
        // which reports them (or reads what is still buffered).
        return true;
    }
}

// One write: send() with MSG_NOSIGNAL where fd is a socket, write() otherwise.
ssize_t writeSome(int fd, const void* data, size_t length, bool* socket)
{
    // `*socket` starts true and is cleared by the first ENOTSOCK, so later rounds of the same call
    // go straight to write().
    if (*socket) {
        const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
        if (sent >= 0 || errno != ENOTSOCK)
            return sent;
        *socket = false;
    }
    return ::write(fd, data, length);
}

int readLoop(int fd, void* buffer, size_t length, int timeoutMs, int wakeFd)
{
    auto* p = static_cast<uint8_t*>(buffer);
    // With neither a limit nor a wake descriptor, read() is tried at once and poll() is used only
    // after EAGAIN.
    const bool waitFirst = timeoutMs >= 0 || wakeFd >= 0;
    while (length > 0) {
        if (waitFirst && !waitReady(fd, POLLIN, timeoutMs, wakeFd))
            return -1;
        const ssize_t got = ::read(fd, p, length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // When `waitFirst` is set, the wait at the top of the loop does this with the caller's
            // limits.
            if (!waitFirst && !waitReady(fd, POLLIN, -1, -1))
                return -1;
            continue;
        }
        if (got < 0)
            return -1;
        if (got == 0) {
            // read() leaves errno alone at end of data, so clearing it lets callers tell an early
            // end from an error.
            errno = 0;
            return -1;
        }
        p += got;
        length -= size_t(got);
    }
    return 0;
}

int writeLoop(int fd, const void* data, size_t length, int timeoutMs)
{
    const auto* p = static_cast<const uint8_t*>(data);
    bool socket = true;
    while (length > 0) {
        if (timeoutMs >= 0 && !waitReady(fd, POLLOUT, timeoutMs, -1))
            return -1;
        const ssize_t written = writeSome(fd, p, length, &socket);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (timeoutMs < 0 && !waitReady(fd, POLLOUT, -1, -1))
                return -1;
            continue;
        }
        // A zero result would make no progress and could repeat forever, so it ends the call.
        if (written <= 0)
            return -1;
        p += written;
        length -= size_t(written);
    }
    return 0;
}

} // namespace

extern "C" int tavrix_read_exact(int fd, void* buffer, size_t length)
{
    return readLoop(fd, buffer, length, -1, -1);
}

extern "C" int tavrix_read_exact_until(int fd, void* buffer, size_t length, int timeoutMs, int wakeFd)
{
    return readLoop(fd, buffer, length, timeoutMs, wakeFd);
}

extern "C" int tavrix_write_exact(int fd, const void* data, size_t length)
{
    return writeLoop(fd, data, length, -1);
}

extern "C" int tavrix_write_exact_until(int fd, const void* data, size_t length, int timeoutMs)
{
    return writeLoop(fd, data, length, timeoutMs);
}

extern "C" int tavrix_writev_exact(int fd, struct iovec* parts, int count)
{
    // Without this, parts that are all empty would write 0 bytes and count as a failure below; now
    // they return 0.
    while (count > 0 && parts->iov_len == 0) {
        ++parts;
        --count;
    }
    bool socket = true;
    while (count > 0) {
        ssize_t written;
        if (socket) {
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = size_t(count);
            written = ::sendmsg(fd, &message, MSG_NOSIGNAL);
            if (written < 0 && errno == ENOTSOCK) {
                socket = false;
                continue;
            }
        } else {
            written = ::writev(fd, parts, count);
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitReady(fd, POLLOUT, -1, -1))
                return -1;
            continue;
        }
        if (written <= 0)
            return -1;
        size_t left = size_t(written);
        // With parts of 8 and 100 bytes and 20 written, the first is passed, `left` becomes 12,
        // and the second resumes at offset 12 with 88 to go. The `>=` also steps over empty parts.
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return 0;
}
