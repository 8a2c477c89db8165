#ifndef TAVRIX_TEST_FAKE_TOKEN_TRANSPORT_H
#define TAVRIX_TEST_FAKE_TOKEN_TRANSPORT_H

#include "protocol/transport.h"

#include <QByteArray>
#include <QHash>
#include <QVector>

#include <cstdint>

// In-memory stand-in for the transport table, for byte-exact checks of the
// command blocks and data the commands produce. It records every transfer,
// answers challenges with a fixed nonce, status and progress polls with
// "success", block reads with the block XOR 0x5A, and any other receive with
// the reply scripted for its opcode (zero-padded to the length asked).
class FakeTokenTransport
{
public:
    struct Exchange
    {
        bool receive;
        QByteArray cdb;  // 16 bytes
        QByteArray data; // outgoing data of a send
        unsigned length; // data length of a send, or the length asked by a receive
    };

    static FakeTokenTransport& instance();

    // Installs the fake as the protocol library's transport; 0 on success.
    int install();
    void reset();

    QByteArray nonce() const { return m_nonce; }
    // Reply for receives of `opcode`.
    void setReply(uint8_t opcode, const QByteArray& reply) { m_replies.insert(opcode, reply); }
    // Sends or receives of `opcode` end in a check condition carrying `status`.
    void setRefusal(uint8_t opcode, uint8_t status) { m_refusals.insert(opcode, status); }

    const QVector<Exchange>& exchanges() const { return m_exchanges; }
    // The whole data area as it is now (what a command left behind).
    QByteArray dataArea() const { return QByteArray(reinterpret_cast<const char*>(m_data), (int)sizeof m_data); }
    // Exchanges other than challenges and status polls.
    QVector<Exchange> commands() const;
    int opens() const { return m_opens; }
    int closes() const { return m_closes; }
    // The command block as the last close found it, still under the lock.
    QByteArray commandBlockAtClose() const { return m_cdbAtClose; }
    bool lockHeld() const { return m_depth != 0; }

private:
    static int initOps(TransportOps* ops, const DeviceCallbacks* callbacks);
    static int opShutdown();
    static int opEnumerate();
    static int opMessage(const TransportMessage* message);
    static int opSend(int slot, unsigned length);
    static int opReceive(int slot, unsigned length);
    static uint8_t* opSense();
    static uint8_t* opCommandBlock();
    static uint8_t* opData();
    static int opOpen(int slot);
    static int opClose(int slot);

    int refuse(uint8_t status);
    QByteArray blockCopy() const;

    uint8_t m_cdb[16] = {};
    uint8_t m_sense[128] = {};
    uint8_t m_data[65536] = {};
    QByteArray m_nonce;
    QByteArray m_lastBlock;
    QByteArray m_cdbAtClose;
    QHash<uint8_t, QByteArray> m_replies;
    QHash<uint8_t, uint8_t> m_refusals;
    QVector<Exchange> m_exchanges;
    int m_opens = 0;
    int m_closes = 0;
    int m_depth = 0;
};

#endif
