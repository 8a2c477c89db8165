/*
 * Frames requests and replies with length prefixes and carries them over a Unix stream socket. The
 * client goes through call(), which connects, checks the peer's user, sends one encoded request
 * and waits for one reply; the server pairs readRequest() with writeReply(). decodeRequest()
 * applies the same limits as readRequest(), but to bytes already in memory. Nothing is kept
 * between calls, so the two ends depend only on agreeing about the order of the fields.
 */
#include "ControlChannel.h"

#include "tavrix_bytes.h"
#include "tavrix_io.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace TavrixEmu {

namespace {

constexpr int kTimeoutMs = 5000;

void appendLe32(std::vector<uint8_t>& out, uint32_t v)
{
    uint8_t b[4];
    put_le32(b, v);
    out.insert(out.end(), b, b + 4);
}

// Each wait for the peer lasts at most kTimeoutMs.
bool readExact(int fd, uint8_t* p, size_t n)
{
    return tavrix_read_exact_until(fd, p, n, kTimeoutMs, -1) == 0;
}

bool writeExact(int fd, const uint8_t* p, size_t n)
{
    return tavrix_write_exact_until(fd, p, n, kTimeoutMs) == 0;
}

} // namespace

// The words "fail" and "0xC3" become the count 2, then 4 and "fail", then 4 and "0xC3": 20 bytes
// in all. The word limits are enforced where a request is read.
std::vector<uint8_t> ControlChannel::encodeRequest(const std::vector<std::string>& words)
{
    std::vector<uint8_t> out;
    appendLe32(out, uint32_t(words.size()));
    for (const auto& w : words) {
        appendLe32(out, uint32_t(w.size()));
        out.insert(out.end(), w.begin(), w.end());
    }
    return out;
}

// On success `used` tells where the request ended, and bytes after that point are not an error. On
// failure it stays 0, though `words` may already hold the first few.
bool ControlChannel::decodeRequest(const uint8_t* data, size_t size, std::vector<std::string>& words, size_t& used)
{
    words.clear();
    used = 0;
    if (size < 4)
        return false;
    uint32_t count = get_le32(data);
    if (count == 0 || count > MaxWords)
        return false;
    size_t off = 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - off < 4)
            return false;
        uint32_t n = get_le32(data + off);
        off += 4;
        // `off` never passes `size`, so the subtraction cannot wrap.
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
    uint32_t count = get_le32(head);
    if (count == 0 || count > MaxWords)
        return false;
    words.clear();
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t len[4];
        if (!readExact(fd, len, 4))
            return false;
        uint32_t n = get_le32(len);
        if (n > MaxWord)
            return false;
        // With `n` capped at MaxWord, one request can hold at most 16 words of 4096 bytes, 64 KiB.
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
    // A negative code travels as its two's complement bits, which call() casts back to int.
    appendLe32(out, uint32_t(code));
    appendLe32(out, uint32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return writeExact(fd, out.data(), out.size());
}

bool ControlChannel::call(const std::string& path, const std::vector<std::string>& words, int& code,
                          std::string& text, std::string& error)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An equal size is refused too, because the copy below needs one more byte for the terminating
    // zero.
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
    // Done before `ok` is looked at, so the request is wiped after a failed send as well.
    OPENSSL_cleanse(request.data(), request.size());
    uint8_t head[8];
    if (!ok || !readExact(fd, head, 8)) {
        error = "the emulator did not answer on " + path;
        ::close(fd);
        return false;
    }
    code = int(get_le32(head));
    uint32_t n = get_le32(head + 4);
    // The length comes from the peer, so it is bounded before `text` is sized by it.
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
