// Shared by the emulator suites: command helpers over one drive connection.
#ifndef TAVRIX_TEST_EMULATOR_TOKENSESSION_H
#define TAVRIX_TEST_EMULATOR_TOKENSESSION_H

#include "support/EmulatorProcess.h"
#include "support/TokenLinkClient.h"
#include "tavrix_constants.h"

#include <QByteArray>
#include <QStringList>

using TavrixTest::EmulatorProcess;
using TavrixTest::TokenLinkClient;
using Reply = TokenLinkClient::Reply;

// The PINs the suites provision their tokens with.
const QByteArray kUser = "1234";
const QByteArray kAdmin = "87654321";

inline QByteArray cdb(uint8_t op) { return TokenLinkClient::cdb(op); }

// `c` with a little-endian word at `offset`.
inline QByteArray withLe32(QByteArray c, int offset, uint32_t v)
{
    // `c` is a copy, so the caller's block stays unchanged and can serve as a template for several
    // variants.
    TokenLinkClient::putLe32(c, offset, v);
    return c;
}

// open() has to succeed before any other method is used. The PIN helpers fetch their challenge
// over the same connection that carries the command.
class TokenSession {
public:
    // Picks the drive by the end of its path: drive 0 matches "-0.sock". The dash keeps drive 1
    // from matching "-11.sock". Returns false when no path fits or the connection fails.
    bool open(EmulatorProcess& emu, int drive = 0)
    {
        QStringList drives = emu.drivePaths();
        for (const QString& d : drives)
            if (d.endsWith(QStringLiteral("-%1.sock").arg(drive)))
                return client.connectTo(d);
        return false;
    }

    Reply send(const QByteArray& cdb, const QByteArray& data = QByteArray())
    {
        // The second argument is the transfer direction: 0 without data, 1 for data to the token,
        // and 2 in recv() for data from it.
        return client.exchange(cdb, data.isEmpty() ? 0 : 1, data);
    }
    Reply recv(const QByteArray& cdb, uint32_t length) { return client.exchange(cdb, 2, QByteArray(), length); }

    // A PIN-protected command: fresh challenge, digest at `digestOffset`.
    Reply pinSend(QByteArray cdb, int kind, const QByteArray& pin, int digestOffset = 4,
                  const QByteArray& data = QByteArray())
    {
        bool ok = false;
        uint32_t d = client.challengeDigest(kind, pin, &ok);
        // Without a digest nothing is sent, and the caller gets a default Reply. Otherwise the
        // digest fills four bytes, 4 to 7 by default, so callers place their own fields outside
        // them.
        if (!ok)
            return Reply();
        TokenLinkClient::putLe32(cdb, digestOffset, d);
        return send(cdb, data);
    }
    Reply pinRecv(QByteArray cdb, int kind, const QByteArray& pin, uint32_t length, int digestOffset = 4)
    {
        bool ok = false;
        uint32_t d = client.challengeDigest(kind, pin, &ok);
        if (!ok)
            return Reply();
        TokenLinkClient::putLe32(cdb, digestOffset, d);
        return recv(cdb, length);
    }

    // Polls get_status until the token is no longer processing; returns the
    // last status byte (or -1). Counts the processing answers in `busyPolls`.
    int waitReady(int maxPolls = 2000, int* busyPolls = nullptr)
    {
        int busy = 0;
        // The limit counts polls, not time, as there is no pause between them. If the token is
        // still processing after the last one, the result is -1 and `busyPolls` is not written.
        for (int i = 0; i < maxPolls; ++i) {
            Reply r = recv(TokenLinkClient::cdb(TAVRIX_OP_GET_STATUS), 65536);
            // The size is tested before the first two bytes are read; a short reply, a failed
            // exchange or another reply type all give -1.
            if (!r.ok || r.scsiStatus != TAVRIX_SCSI_GOOD || r.data.size() < 2 || uint8_t(r.data[0]) != TAVRIX_REPLY_STATUS)
                return -1;
            int st = uint8_t(r.data[1]);
            if (st != TAVRIX_ST_PROCESSING) {
                if (busyPolls)
                    *busyPolls = busy;
                return st;
            }
            ++busy;
        }
        return -1;
    }

    int checkPin(int kind, const QByteArray& pin)
    {
        QByteArray c = TokenLinkClient::cdb(TAVRIX_OP_CHECK_PIN);
        // The PIN kind takes bytes 8 to 11, just behind the digest that pinSend() writes at 4 to
        // 7.
        TokenLinkClient::putLe32(c, 8, uint32_t(kind));
        return pinSend(c, kind, pin).tokenStatus();
    }

    QByteArray securityInfo()
    {
        Reply r = recv(TokenLinkClient::cdb(TAVRIX_OP_GET_SECURITY_INFO), TAVRIX_SECURITY_INFO_REPLY_SIZE);
        // Skips the first 4 bytes and returns the 6 that follow; an empty array means the command
        // failed.
        return r.ok && r.scsiStatus == TAVRIX_SCSI_GOOD ? r.data.mid(4, 6) : QByteArray();
    }

    QByteArray deviceInfo()
    {
        Reply r = recv(TokenLinkClient::cdb(TAVRIX_OP_GET_DEVICE_INFO), TAVRIX_DEVICE_INFO_REPLY_SIZE);
        return r.ok && r.scsiStatus == TAVRIX_SCSI_GOOD ? r.data : QByteArray();
    }

    // record_add then the result read; returns the status, `slot` the number.
    int recordAdd(int store, int kind, const QByteArray& pin, const QByteArray& record, uint8_t extra = 0,
                  uint32_t* slot = nullptr, int* echoedStore = nullptr)
    {
        QByteArray c = TokenLinkClient::cdb(TAVRIX_OP_RECORD_ADD);
        // Layout of the command: store in byte 3, digest in 4 to 7, record size in 8 to 11,
        // `extra` in 12.
        c[3] = char(store);
        TokenLinkClient::putLe32(c, 8, uint32_t(record.size()));
        c[12] = char(extra);
        Reply r = pinSend(c, kind, pin, 4, record);
        if (r.tokenStatus() != TAVRIX_ST_SUCCESS)
            return r.tokenStatus();
        // The slot number is not part of the first reply and needs this second command. Its 5
        // bytes are the number as a little-endian word, then the store.
        Reply res = recv(TokenLinkClient::cdb(TAVRIX_OP_RECORD_ADD_RESULT), TAVRIX_RECORD_ADD_RESULT_SIZE);
        if (res.tokenStatus() != TAVRIX_ST_SUCCESS || res.data.size() != 5)
            return res.tokenStatus();
        if (slot)
            *slot = TokenLinkClient::le32(res.data, 0);
        if (echoedStore)
            *echoedStore = uint8_t(res.data[4]);
        return TAVRIX_ST_SUCCESS;
    }

    Reply recordList(int store, int kind, const QByteArray& pin, uint32_t first, uint8_t count, uint32_t slotSize)
    {
        QByteArray c = TokenLinkClient::cdb(TAVRIX_OP_RECORD_LIST);
        c[3] = char(store);
        TokenLinkClient::putLe32(c, 8, first);
        c[12] = char(count);
        c[13] = char(kind);
        // The expected length follows from the request: 3 slots of 64 bytes ask for 192. The kind
        // is sent in byte 13 and also selects the PIN for the digest.
        return pinRecv(c, kind, pin, uint32_t(count) * slotSize);
    }

    // One stream block: 0xD9, polling, 0xDA. Empty on failure.
    QByteArray transform(const QByteArray& block, int* status = nullptr)
    {
        QByteArray w = TokenLinkClient::cdb(TAVRIX_OP_STREAM_BLOCK_WRITE);
        TokenLinkClient::putLe32(w, 4, uint32_t(block.size()));
        Reply r = send(w, block);
        int st = r.tokenStatus();
        if (st == TAVRIX_ST_SUCCESS) {
            // The block may be read only after processing ends. Both the success and the ready
            // status count as finished.
            st = waitReady();
            if (st == TAVRIX_ST_SUCCESS || st == TAVRIX_ST_READY) {
                QByteArray rd = TokenLinkClient::cdb(TAVRIX_OP_STREAM_BLOCK_READ);
                TokenLinkClient::putLe32(rd, 4, uint32_t(block.size()));
                Reply out = recv(rd, uint32_t(block.size()));
                st = out.tokenStatus();
                if (status)
                    *status = st;
                return st == TAVRIX_ST_SUCCESS ? out.data : QByteArray();
            }
        }
        // Reached when the write was refused or the wait ended badly; `status` then tells which
        // status stopped the block.
        if (status)
            *status = st;
        return QByteArray();
    }

    // transform() does not send this, so the caller ends the stream after its last block.
    int endStream() { return send(TokenLinkClient::cdb(TAVRIX_OP_STREAM_END)).tokenStatus(); }

    TokenLinkClient client;
};

inline QByteArray field(const QByteArray& text, int size)
{
    // The result is `size` bytes long: with size 4, "ab" gains two zero bytes, while "abcdef" is
    // cut to "abcd" and has no terminating zero.
    QByteArray b = text.left(size);
    b.append(QByteArray(size - b.size(), '\0'));
    return b;
}

#endif
