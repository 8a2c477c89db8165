/*
 * Test support: a raw client of the virtual token link, for suites that
 * talk to an emulator's drive socket byte for byte (the application's own
 * transport lives in protocol/). One connection, exchanges one at a time.
 */
#ifndef TAVRIX_TEST_TOKENLINKCLIENT_H
#define TAVRIX_TEST_TOKENLINKCLIENT_H

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace TavrixTest {

class TokenLinkClient {
public:
    struct Reply {
        bool ok = false;          // a well-formed reply arrived
        uint8_t scsiStatus = 0xFF;
        QByteArray sense;
        QByteArray data;
        // The token's status: 1 ("success") for GOOD, sense byte 13 for a
        // vendor CHECK CONDITION, -1 otherwise.
        int tokenStatus() const;
    };

    TokenLinkClient() = default;
    ~TokenLinkClient();
    TokenLinkClient(const TokenLinkClient&) = delete;
    TokenLinkClient& operator=(const TokenLinkClient&) = delete;

    bool connectTo(const QString& socketPath);
    void close();
    bool isOpen() const { return m_fd >= 0; }

    // direction 0 no data, 1 data out, 2 data in (`inLength` bytes asked;
    // a shorter answer is given zero bytes up to it, as the transport does).
    Reply exchange(const QByteArray& cdb, int direction = 0, const QByteArray& out = QByteArray(),
                   uint32_t inLength = 0);
    // Reads one reply frame (after sendRaw of a request); a GOOD answer
    // shorter than `asked` bytes is given zero bytes up to it.
    Reply readReply(uint32_t asked = 0);
    // Sends raw bytes (for malformed frames); true when all were written.
    bool sendRaw(const QByteArray& bytes);
    // Reads exactly `n` raw bytes into `out`; false on EOF or timeout.
    bool readRaw(int n, QByteArray& out);
    // True when the peer closed the connection (reads until EOF or timeout).
    bool peerClosed(int timeoutMs = 5000);

    // Fetches a challenge and returns the digest of `pin` for `kind`
    // (1 user: PIN||nonce, 0 administrator: nonce||PIN); 0 on failure.
    uint32_t challengeDigest(int kind, const QByteArray& pin, bool* ok = nullptr);
    static uint32_t digest(int kind, const QByteArray& pin, const QByteArray& nonce);
    static QByteArray pinBuffer(const QByteArray& pin);
    // A command block: opcode, then zeros, 16 bytes.
    static QByteArray cdb(uint8_t opcode);
    static void putLe32(QByteArray& bytes, int offset, uint32_t value);
    static uint32_t le32(const QByteArray& bytes, int offset);

private:
    bool readExact(char* p, size_t n);
    int m_fd = -1;
};

} // namespace TavrixTest

#endif
