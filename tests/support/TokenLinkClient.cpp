#include "TokenLinkClient.h"

#include "tavrix_constants.h"
#include "tavrix_hash.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace TavrixTest {

namespace {
constexpr int kTimeoutMs = 20000;
}

int TokenLinkClient::Reply::tokenStatus() const
{
    if (!ok)
        return -1;
    if (scsiStatus == TAVRIX_SCSI_GOOD)
        return TAVRIX_ST_SUCCESS;
    if (scsiStatus == TAVRIX_SCSI_CHECK_CONDITION && sense.size() > TAVRIX_SENSE_STATUS_OFFSET
        && (uint8_t(sense[TAVRIX_SENSE_KEY_OFFSET]) & 0x0F) == TAVRIX_SENSE_KEY_VENDOR)
        return uint8_t(sense[TAVRIX_SENSE_STATUS_OFFSET]);
    return -1;
}

TokenLinkClient::~TokenLinkClient()
{
    close();
}

bool TokenLinkClient::connectTo(const QString& socketPath)
{
    close();
    QByteArray path = socketPath.toLocal8Bit();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()) + 1);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close();
        return false;
    }
    return true;
}

void TokenLinkClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool TokenLinkClient::sendRaw(const QByteArray& bytes)
{
    const char* p = bytes.constData();
    size_t n = size_t(bytes.size());
    while (n > 0) {
        ssize_t w = ::send(m_fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool TokenLinkClient::readExact(char* p, size_t n)
{
    while (n > 0) {
        pollfd pfd{m_fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, kTimeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        ssize_t got = ::recv(m_fd, p, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

bool TokenLinkClient::readRaw(int n, QByteArray& out)
{
    out.resize(n < 0 ? 0 : n);
    return m_fd >= 0 && n >= 0 && (n == 0 || readExact(out.data(), size_t(n)));
}

bool TokenLinkClient::peerClosed(int timeoutMs)
{
    char buf[256];
    for (;;) {
        pollfd pfd{m_fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, timeoutMs);
        if (r <= 0)
            return false;
        ssize_t got = ::recv(m_fd, buf, sizeof buf, 0);
        if (got == 0)
            return true;
        if (got < 0)
            return errno == ECONNRESET;
    }
}

TokenLinkClient::Reply TokenLinkClient::exchange(const QByteArray& cdbBytes, int direction, const QByteArray& out,
                                                 uint32_t inLength)
{
    Reply reply;
    if (m_fd < 0)
        return reply;
    QByteArray frame(24, '\0');
    frame[0] = 1;
    frame[1] = char(direction);
    uint32_t length = direction == 1 ? uint32_t(out.size()) : direction == 2 ? inLength : 0;
    putLe32(frame, 4, length);
    QByteArray block = cdbBytes.left(16);
    block.resize(16);
    frame.replace(8, 16, block);
    if (direction == 1)
        frame += out;
    if (!sendRaw(frame))
        return reply;
    return readReply();
}

TokenLinkClient::Reply TokenLinkClient::readReply()
{
    Reply reply;
    if (m_fd < 0)
        return reply;
    char head[8];
    if (!readExact(head, 8) || head[0] != 1)
        return reply;
    reply.scsiStatus = uint8_t(head[1]);
    uint8_t senseLength = uint8_t(head[2]);
    uint32_t dataLength = le32(QByteArray(head, 8), 4);
    if (senseLength > 128 || dataLength > 65536)
        return reply;
    reply.sense.resize(senseLength);
    reply.data.resize(int(dataLength));
    if ((senseLength && !readExact(reply.sense.data(), senseLength)) || (dataLength && !readExact(reply.data.data(), dataLength)))
        return reply;
    reply.ok = true;
    return reply;
}

QByteArray TokenLinkClient::pinBuffer(const QByteArray& pin)
{
    QByteArray b = pin.left(16);
    b.resize(16);
    for (int i = pin.size(); i < 16; ++i)
        b[i] = '\0';
    return b;
}

uint32_t TokenLinkClient::digest(int kind, const QByteArray& pin, const QByteArray& nonce)
{
    QByteArray p = pinBuffer(pin);
    QByteArray buf = kind == TAVRIX_PIN_KIND_USER ? p + nonce.left(16) : nonce.left(16) + p;
    return tavrix_murmur3_32(buf.constData(), size_t(buf.size()), 0);
}

uint32_t TokenLinkClient::challengeDigest(int kind, const QByteArray& pin, bool* ok)
{
    Reply r = exchange(cdb(TAVRIX_OP_GET_CHALLENGE), 2, QByteArray(), 65536);
    bool good = r.ok && r.scsiStatus == TAVRIX_SCSI_GOOD && r.data.size() >= 17 && uint8_t(r.data[0]) == TAVRIX_REPLY_CHALLENGE;
    if (ok)
        *ok = good;
    if (!good)
        return 0;
    return digest(kind, pin, r.data.mid(1, 16));
}

QByteArray TokenLinkClient::cdb(uint8_t opcode)
{
    QByteArray b(16, '\0');
    b[0] = char(opcode);
    return b;
}

void TokenLinkClient::putLe32(QByteArray& bytes, int offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = char(uint8_t(value >> (8 * i)));
}

uint32_t TokenLinkClient::le32(const QByteArray& bytes, int offset)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(uint8_t(bytes[offset + i])) << (8 * i);
    return v;
}

} // namespace TavrixTest
