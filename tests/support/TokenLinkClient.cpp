/*
 * Sends command frames over a Unix stream socket and reads the framed replies. exchange() builds a
 * header holding the direction, the data length and the command block, appends outgoing data, and
 * leaves the answer to readReply(). A failure on the way gives a Reply whose ok is still false,
 * and the connection stays open, so the stream may then stand in the middle of a frame.
 * challengeDigest() combines an exchange with the PIN hash.
 */
#include "TokenLinkClient.h"

#include "tavrix_bytes.h"
#include "tavrix_constants.h"
#include "tavrix_hash.h"
#include "tavrix_io.h"
#include "tavrix_link.h"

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
    // The size is tested before the status byte is read, so a sense that ends too early gives -1.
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
    // Lets one object connect repeatedly without leaking the earlier descriptor.
    close();
    QByteArray path = socketPath.toLocal8Bit();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path exactly as long as sun_path is refused too, because the terminating zero copied below
    // needs a byte: with Linux's 108 bytes the longest path is 107.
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
    // The reset makes a second close() harmless, such as the destructor's after an explicit one.
    m_fd = -1;
}

bool TokenLinkClient::sendRaw(const QByteArray& bytes)
{
    return tavrix_write_exact(m_fd, bytes.constData(), size_t(bytes.size())) == 0;
}

bool TokenLinkClient::readExact(char* p, size_t n)
{
    return tavrix_read_exact_until(m_fd, p, n, kTimeoutMs, -1) == 0;
}

bool TokenLinkClient::readRaw(int n, QByteArray& out)
{
    // A negative count empties the output and then fails; zero succeeds on an open connection
    // without reading.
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
        // Pending data is read and dropped, since the end of the stream only shows after it. The
        // timeout applies to each wait, not to the whole loop.
        ssize_t got = ::recv(m_fd, buf, sizeof buf, 0);
        if (got == 0)
            return true;
        // A peer that closes with unread data can show up as a reset instead of an end of stream.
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
    QByteArray frame(LINK_REQUEST_HEADER_SIZE, '\0');
    frame[0] = char(LINK_VERSION);
    frame[1] = char(direction);
    // The field counts the bytes that follow for data out, but the bytes wanted for data in.
    uint32_t length = direction == LINK_DIR_OUT ? uint32_t(out.size()) : direction == LINK_DIR_IN ? inLength : 0;
    putLe32(frame, LINK_LENGTH_OFFSET, length);
    QByteArray block = cdbBytes.left(TAVRIX_CDB_SIZE);
    block.resize(TAVRIX_CDB_SIZE);
    frame.replace(LINK_CDB_OFFSET, TAVRIX_CDB_SIZE, block);
    if (direction == LINK_DIR_OUT)
        frame += out;
    if (!sendRaw(frame))
        return reply;
    return readReply(direction == LINK_DIR_IN ? inLength : 0);
}

TokenLinkClient::Reply TokenLinkClient::readReply(uint32_t asked)
{
    Reply reply;
    if (m_fd < 0)
        return reply;
    char head[LINK_REPLY_HEADER_SIZE];
    if (!readExact(head, sizeof head) || head[0] != LINK_VERSION)
        return reply;
    reply.scsiStatus = uint8_t(head[1]);
    uint8_t senseLength = uint8_t(head[2]);
    uint32_t dataLength = get_le32(reinterpret_cast<const uint8_t*>(head) + LINK_LENGTH_OFFSET);
    // Both lengths are checked before the buffers are sized, so a wild length allocates nothing.
    if (senseLength > LINK_MAX_SENSE || dataLength > LINK_MAX_TRANSFER)
        return reply;
    reply.sense.resize(senseLength);
    reply.data.resize(int(dataLength));
    if ((senseLength && !readExact(reply.sense.data(), senseLength)) || (dataLength && !readExact(reply.data.data(), dataLength)))
        return reply;
    reply.ok = true;
    // With 512 bytes asked and 100 received, 412 zeros are added; other statuses keep their data
    // as it came.
    if (reply.scsiStatus == TAVRIX_SCSI_GOOD && uint32_t(reply.data.size()) < asked)
        reply.data.append(QByteArray(int(asked) - reply.data.size(), '\0'));
    return reply;
}

QByteArray TokenLinkClient::pinBuffer(const QByteArray& pin)
{
    QByteArray b = pin.left(16);
    b.resize(16);
    // resize() leaves added bytes undefined, so a 4-byte PIN needs bytes 4 to 15 cleared here. A
    // PIN over 16 bytes is cut and skips the loop.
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
    // Byte 0 marks the reply as a challenge and bytes 1 to 16 are the nonce, hence the least size
    // of 17.
    bool good = r.ok && r.scsiStatus == TAVRIX_SCSI_GOOD && r.data.size() >= 17 && uint8_t(r.data[0]) == TAVRIX_REPLY_CHALLENGE;
    // Zero is also a possible hash value, so only this flag tells a failure from a digest.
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
    // data() detaches a shared array first, so other copies keep their bytes. The caller must
    // leave four bytes from the offset.
    put_le32(reinterpret_cast<uint8_t*>(bytes.data()) + offset, value);
}

uint32_t TokenLinkClient::le32(const QByteArray& bytes, int offset)
{
    return get_le32(reinterpret_cast<const uint8_t*>(bytes.constData()) + offset);
}

} // namespace TavrixTest
