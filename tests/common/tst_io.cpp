/*
 * Checks the exact-length transfer calls and the little-endian helpers against real kernel
 * objects: socket pairs, pipes and a temporary file. Transfers larger than the socket buffers are
 * sent from a second thread while the test thread reads, and the thread is joined before anything
 * is compared. The calls return 0 on success and -1 on failure, and errno then tells the cases
 * apart: 0 for an early end of stream, EPIPE, ETIMEDOUT or ECANCELED.
 */
#include "protocol/tavrix_bytes.h"
#include "protocol/tavrix_io.h"

#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Both ends of a stream socket pair with small kernel buffers, so that large
// transfers arrive and leave in many pieces.
struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair()
    {
        // On failure both descriptors stay -1; tests check fd[0] before use, and the destructor
        // then has nothing to close.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) != 0)
            return;
        const int small = 4096;
        for (int f : fd) {
            ::setsockopt(f, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            ::setsockopt(f, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
    }
    ~SocketPair() { closeBoth(); }
    void close(int i)
    {
        if (fd[i] >= 0)
            ::close(fd[i]);
        // Marking the end as closed lets a test close it early: the destructor then skips it
        // instead of closing a number the process may have reused since.
        fd[i] = -1;
    }
    void closeBoth()
    {
        close(0);
        close(1);
    }
};

std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    // The i >> 8 term shifts each 256-byte block by one: with seed 7, byte 0 is 7 and byte 256 is
    // 8. Without it the data would repeat every 256 bytes, and a lost or doubled 4096-byte piece
    // would be harder to notice.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 31 + seed + (i >> 8));
    return bytes;
}

} // namespace

class TestIo : public QObject
{
    Q_OBJECT
private slots:
    void littleEndian();
    void largeTransferInPieces_data();
    void largeTransferInPieces();
    void vectorWriteKeepsOrder();
    void endBeforeAllBytesFails();
    void vanishedPeerIsAnError();
    void waitsEndOnWakeOrTimeout();
};

void TestIo::littleEndian()
{
    const uint8_t bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    QCOMPARE(get_le16(bytes), uint16_t(0x0201));
    QCOMPARE(get_le32(bytes), 0x04030201u);
    QCOMPARE(get_le32(bytes + 4), 0x88070605u); // top bit set: no sign extension
    QCOMPARE(get_le64(bytes), Q_UINT64_C(0x8807060504030201));
    uint8_t out[8] = {};
    put_le16(out, 0x0201);
    // Two, four and two bytes fill the buffer, so the 32-bit value lands at offset 2, which is not
    // a multiple of its size.
    put_le32(out + 2, 0x06050403u);
    put_le16(out + 6, 0x8807);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(out), 8), QByteArray(reinterpret_cast<const char*>(bytes), 8));
    put_le64(out, Q_UINT64_C(0x8807060504030201));
    QCOMPARE(QByteArray(reinterpret_cast<char*>(out), 8), QByteArray(reinterpret_cast<const char*>(bytes), 8));
}

void TestIo::largeTransferInPieces_data()
{
    QTest::addColumn<bool>("nonBlocking");
    QTest::newRow("blocking") << false;
    QTest::newRow("non-blocking ends") << true;
}

// A megabyte through 4 KiB buffers: both loops must resume after partial
// transfers (and, on non-blocking descriptors, after EAGAIN).
void TestIo::largeTransferInPieces()
{
    QFETCH(bool, nonBlocking);
    SocketPair pair;
    QVERIFY(pair.fd[0] >= 0);
    if (nonBlocking) {
        for (int f : pair.fd)
            QCOMPARE(::fcntl(f, F_SETFL, ::fcntl(f, F_GETFL) | O_NONBLOCK), 0);
    }
    const std::vector<uint8_t> sent = pattern(1 << 20, 7);
    // -2 is neither the success nor the failure result, so it cannot be mistaken for one the call
    // returned.
    int written = -2;
    // A megabyte does not fit in the buffers, so writing on the test thread would never finish
    // without a reader. Nothing is compared until after join: a failing QCOMPARE returns from the
    // function, and destroying a thread not yet joined terminates the process.
    std::thread writer([&] { written = tavrix_write_exact(pair.fd[0], sent.data(), sent.size()); });
    std::vector<uint8_t> received(sent.size());
    const int read = tavrix_read_exact(pair.fd[1], received.data(), received.size());
    writer.join();
    QCOMPARE(written, 0);
    QCOMPARE(read, 0);
    QVERIFY(received == sent);
}

void TestIo::vectorWriteKeepsOrder()
{
    SocketPair pair;
    QVERIFY(pair.fd[0] >= 0);
    // The zero-length part in the middle must neither end the transfer nor count as a failure. The
    // large body makes partial writes likely to stop inside a part, so the loop has to resume at
    // the right offset within it.
    std::vector<uint8_t> head = pattern(24, 1), empty, body = pattern(200000, 2), tail = pattern(3, 3);
    iovec parts[4] = {{head.data(), head.size()}, {empty.data(), 0}, {body.data(), body.size()}, {tail.data(), tail.size()}};
    int written = -2;
    std::thread writer([&] { written = tavrix_writev_exact(pair.fd[0], parts, 4); });
    std::vector<uint8_t> received(head.size() + body.size() + tail.size());
    const int read = tavrix_read_exact(pair.fd[1], received.data(), received.size());
    writer.join();
    QCOMPARE(written, 0);
    QCOMPARE(read, 0);
    std::vector<uint8_t> expected = head;
    expected.insert(expected.end(), body.begin(), body.end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    QVERIFY(received == expected);

    // Not a socket: the same call writes a file.
    QTemporaryFile file;
    QVERIFY(file.open());
    iovec again[2] = {{head.data(), head.size()}, {tail.data(), tail.size()}};
    QCOMPARE(tavrix_writev_exact(file.handle(), again, 2), 0);
    QCOMPARE(file.size(), qint64(head.size() + tail.size()));
}

void TestIo::endBeforeAllBytesFails()
{
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    // Five bytes fit in the pipe's buffer, so no reader is needed yet. Closing the write end
    // afterwards lets the reader meet the end of the stream once those bytes are gone.
    QCOMPARE(tavrix_write_exact(fds[1], five, sizeof five), 0); // a pipe, not a socket
    ::close(fds[1]);
    uint8_t buffer[8] = {};
    QCOMPARE(tavrix_read_exact(fds[0], buffer, 3), 0);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(buffer), 3), QByteArray("\x01\x02\x03"));
    // Starting from a non-zero errno proves that the call itself sets it to 0 at the end of the
    // stream, which is how a caller tells that end from a system error.
    errno = EINVAL;
    QCOMPARE(tavrix_read_exact(fds[0], buffer, 3), -1); // two bytes left, then the end
    QCOMPARE(errno, 0);
    ::close(fds[0]);
}

void TestIo::vanishedPeerIsAnError()
{
    SocketPair pair;
    QVERIFY(pair.fd[0] >= 0);
    pair.close(1);
    const std::vector<uint8_t> data = pattern(100, 4);
    // Without MSG_NOSIGNAL this would end the test process with SIGPIPE.
    QCOMPARE(tavrix_write_exact(pair.fd[0], data.data(), data.size()), -1);
    QCOMPARE(errno, EPIPE);
    // iov_base is not const, hence the cast; a write only reads from the buffer.
    iovec part = {const_cast<uint8_t*>(data.data()), data.size()};
    QCOMPARE(tavrix_writev_exact(pair.fd[0], &part, 1), -1);
    QCOMPARE(errno, EPIPE);
}

void TestIo::waitsEndOnWakeOrTimeout()
{
    SocketPair pair;
    QVERIFY(pair.fd[0] >= 0);
    uint8_t buffer[4];
    // Nothing has been sent, so a limit of 0 gives up at once; the last argument is the wake
    // descriptor, with -1 for none.
    QCOMPARE(tavrix_read_exact_until(pair.fd[1], buffer, sizeof buffer, 0, -1), -1);
    QCOMPARE(errno, ETIMEDOUT);

    int wake[2];
    QCOMPARE(::pipe(wake), 0);
    QCOMPARE(::write(wake[1], "x", 1), ssize_t(1));
    // The pair is still empty, so the byte waiting in the wake pipe is what ends this wait.
    QCOMPARE(tavrix_read_exact_until(pair.fd[1], buffer, sizeof buffer, -1, wake[0]), -1);
    QCOMPARE(errno, ECANCELED);

    // Bytes already there are read whatever the limit.
    QCOMPARE(tavrix_write_exact(pair.fd[0], "abcd", 4), 0);
    QCOMPARE(tavrix_read_exact_until(pair.fd[1], buffer, sizeof buffer, 0, -1), 0);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(buffer), 4), QByteArray("abcd"));
    ::close(wake[0]);
    ::close(wake[1]);
}

QTEST_GUILESS_MAIN(TestIo)
#include "tst_io.moc"
