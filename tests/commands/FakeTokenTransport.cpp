/*
 * Answers the protocol library's token commands from memory and records every transfer for the
 * tests to inspect. The library gets pointers to the shared command, data and sense arrays through
 * the table that initOps fills, then calls send or receive, which work on those arrays in the
 * single instance. install has to run before a command, since it both clears the records and
 * registers the table. Replies and refusals set by a test are looked up by the first command byte
 * at the moment of the transfer.
 */
#include "FakeTokenTransport.h"

#include "protocol/protocol_testing.h"
#include "protocol/tavrix_constants.h"
#include "protocol/tavrix_protocol.h"

#include <cstring>

FakeTokenTransport& FakeTokenTransport::instance()
{
    static FakeTokenTransport fake;
    return fake;
}

int FakeTokenTransport::install()
{
    static const DeviceCallbacks callbacks = {[](int) { return 0; }, [](int) { return 0; }};
    reset();
    return protocol_init_with_transport(&callbacks, initOps);
}

// Empties the records, scripts and counters but leaves the bytes of the command, sense and data
// arrays as the last command left them.
void FakeTokenTransport::reset()
{
    m_nonce = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    m_replies.clear();
    m_refusals.clear();
    m_exchanges.clear();
    m_lastBlock.clear();
    m_cdbAtClose.clear();
    m_opens = m_closes = m_depth = 0;
}

QVector<FakeTokenTransport::Exchange> FakeTokenTransport::commands() const
{
    QVector<Exchange> result;
    for (const Exchange& e : m_exchanges) {
        const uint8_t op = (uint8_t)e.cdb.at(0);
        if (op != TAVRIX_OP_GET_CHALLENGE && op != TAVRIX_OP_GET_STATUS && op != TAVRIX_OP_GET_PROGRESS)
            result.append(e);
    }
    return result;
}

int FakeTokenTransport::initOps(TransportOps* ops, const DeviceCallbacks*)
{
    ops->shutdown = opShutdown;
    ops->enumerate = opEnumerate;
    ops->on_system_message = opMessage;
    ops->send = opSend;
    ops->receive = opReceive;
    ops->sense_area = opSense;
    ops->command_block = opCommandBlock;
    ops->reply_area = opData;
    ops->request_area = opData;
    ops->open = opOpen;
    ops->close = opClose;
    return 0;
}

int FakeTokenTransport::opShutdown()
{
    return 0;
}

int FakeTokenTransport::opEnumerate()
{
    return 0;
}

int FakeTokenTransport::opMessage(const TransportMessage*)
{
    return 0;
}

// Builds the sense bytes from which the library derives its own error code, so status is a
// TAVRIX_ST_ value, not the code the caller gets.
int FakeTokenTransport::refuse(uint8_t status)
{
    m_sense[0] = 0x70;
    m_sense[TAVRIX_SENSE_KEY_OFFSET] = TAVRIX_SENSE_KEY_VENDOR;
    m_sense[TAVRIX_SENSE_STATUS_OFFSET] = status;
    return TAVRIX_E_SCSI_DEVICE; // check condition
}

int FakeTokenTransport::opSend(int, unsigned length)
{
    FakeTokenTransport& f = instance();
    const QByteArray cdb(reinterpret_cast<const char*>(f.m_cdb), 16);
    const QByteArray data(reinterpret_cast<const char*>(f.m_data), (int)length);
    // Recorded before the refusal check, so a refused send still counts as an exchange.
    f.m_exchanges.append({false, cdb, data, length});
    if (f.m_cdb[0] == TAVRIX_OP_STREAM_BLOCK_WRITE)
        f.m_lastBlock = data;
    if (f.m_refusals.contains(f.m_cdb[0]))
        return f.refuse(f.m_refusals.value(f.m_cdb[0]));
    return 0;
}

int FakeTokenTransport::opReceive(int, unsigned length)
{
    FakeTokenTransport& f = instance();
    const uint8_t op = f.m_cdb[0];
    f.m_exchanges.append({true, QByteArray(reinterpret_cast<const char*>(f.m_cdb), 16), QByteArray(), length});
    if (f.m_refusals.contains(op))
        return f.refuse(f.m_refusals.value(op));
    QByteArray reply;
    if (op == TAVRIX_OP_GET_CHALLENGE) {
        reply = QByteArray(1, char(TAVRIX_REPLY_CHALLENGE)) + f.m_nonce;
    } else if (op == TAVRIX_OP_GET_STATUS) {
        reply = QByteArray::fromHex("0401");
    } else if (op == TAVRIX_OP_GET_PROGRESS) {
        reply = QByteArray::fromHex("0501");
    } else if (op == TAVRIX_OP_STREAM_BLOCK_READ) {
        reply = f.m_lastBlock;
        for (char& c : reply)
            c = char(c ^ 0x5A);
    } else {
        reply = f.m_replies.value(op);
    }
    // Clearing first gives a short or unscripted reply its zero tail; a longer one is cut to
    // length, which must not exceed the 65536-byte area.
    std::memset(f.m_data, 0, length);
    std::memcpy(f.m_data, reply.constData(), std::min<size_t>((size_t)reply.size(), length));
    return 0;
}

uint8_t* FakeTokenTransport::opSense()
{
    return instance().m_sense;
}

uint8_t* FakeTokenTransport::opCommandBlock()
{
    return instance().m_cdb;
}

uint8_t* FakeTokenTransport::opData()
{
    return instance().m_data;
}

int FakeTokenTransport::opOpen(int slot)
{
    // A rejected slot leaves the counters alone, so opens() counts accepted opens.
    if (slot < 0 || slot > 15)
        return TAVRIX_E_INVALID_DEVICE;
    FakeTokenTransport& f = instance();
    ++f.m_opens;
    ++f.m_depth;
    return 0;
}

int FakeTokenTransport::opClose(int slot)
{
    if (slot < 0 || slot > 15)
        return TAVRIX_E_INVALID_DEVICE;
    FakeTokenTransport& f = instance();
    // Copied, because the next command reuses the array.
    f.m_cdbAtClose = QByteArray(reinterpret_cast<const char*>(f.m_cdb), 16);
    ++f.m_closes;
    --f.m_depth;
    return 0;
}
