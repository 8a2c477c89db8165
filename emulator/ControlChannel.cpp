#include "ControlChannel.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace TavrixEmu {

namespace {

constexpr int kTimeoutMs = 5000;

void putLe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool waitFor(int fd, short events)
{
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, kTimeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0 && (p.revents & (events | POLLHUP));
    }
}

bool readExact(int fd, uint8_t* p, size_t n)
{
    while (n > 0) {
        if (!waitFor(fd, POLLIN))
            return false;
        ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool writeExact(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        if (!waitFor(fd, POLLOUT))
            return false;
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

} // namespace

std::vector<uint8_t> ControlChannel::encodeRequest(const std::vector<std::string>& words)
{
    std::vector<uint8_t> out;
    putLe32(out, uint32_t(words.size()));
    for (const auto& w : words) {
        putLe32(out, uint32_t(w.size()));
        out.insert(out.end(), w.begin(), w.end());
    }
    return out;
}

bool ControlChannel::decodeRequest(const uint8_t* data, size_t size, std::vector<std::string>& words, size_t& used)
{
    words.clear();
    used = 0;
    if (size < 4)
        return false;
    uint32_t count = le32(data);
    if (count == 0 || count > MaxWords)
        return false;
    size_t off = 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - off < 4)
            return false;
        uint32_t n = le32(data + off);
        off += 4;
        if (n > MaxWord || size - off < n)
            return false;
        words.emplace_back(reinterpret_cast<const char*>(data + off), n);
        off += n;
    }
    used = off;
    return true;
}

bool ControlChannel::readRequest(int fd, std::vector<std::string>& words)
{
    uint8_t head[4];
    if (!readExact(fd, head, 4))
        return false;
    uint32_t count = le32(head);
    if (count == 0 || count > MaxWords)
        return false;
    words.clear();
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t len[4];
        if (!readExact(fd, len, 4))
            return false;
        uint32_t n = le32(len);
        if (n > MaxWord)
            return false;
        std::string w(n, '\0');
        if (n && !readExact(fd, reinterpret_cast<uint8_t*>(&w[0]), n))
            return false;
        words.push_back(std::move(w));
    }
    return true;
}

bool ControlChannel::writeReply(int fd, int code, const std::string& text)
{
    std::vector<uint8_t> out;
    putLe32(out, uint32_t(code));
    putLe32(out, uint32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return writeExact(fd, out.data(), out.size());
}

bool ControlChannel::call(const std::string& path, const std::vector<std::string>& words, int& code,
                          std::string& text, std::string& error)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        error = "control socket path is too long: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot create socket: ") + std::strerror(errno);
        return false;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = "no emulator is running with this state (" + path + ": " + std::strerror(errno) + ")";
        ::close(fd);
        return false;
    }
    // Requests carry PINs (provision): they go only to an emulator of this
    // user, never to whoever else managed to put a socket at that path.
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peer.uid != ::getuid()) {
        error = "the control socket " + path + " does not belong to an emulator of this user; nothing was sent";
        ::close(fd);
        return false;
    }
    std::vector<uint8_t> request = encodeRequest(words);
    bool ok = writeExact(fd, request.data(), request.size());
    OPENSSL_cleanse(request.data(), request.size());
    uint8_t head[8];
    if (!ok || !readExact(fd, head, 8)) {
        error = "the emulator did not answer on " + path;
        ::close(fd);
        return false;
    }
    code = int(le32(head));
    uint32_t n = le32(head + 4);
    if (n > 16u * 1024u * 1024u) {
        error = "the emulator sent a malformed answer";
        ::close(fd);
        return false;
    }
    text.assign(n, '\0');
    if (n && !readExact(fd, reinterpret_cast<uint8_t*>(&text[0]), n)) {
        error = "the emulator's answer was cut short";
        ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace TavrixEmu
