/*
 * Stands in for a token beneath the protocol library, answering its transfers from a byte buffer
 * in memory. Installing hands the library a table of functions over shared static buffers; the
 * library puts its command block there, and the receive function picks a reply by that block's
 * opcode. Starting an input rewinds the cursor and the exchange count, so it must precede the
 * transfers that are to read that input.
 */
#include "ReplyTransport.h"

#include "protocol/protocol_core.h"
#include "protocol/protocol_testing.h"
#include "protocol/tavrix_constants.h"
#include "protocol/tavrix_protocol.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

const uint8_t kNonce[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
enum { NoRefusal = 0xFF };

uint8_t g_cdb[16];
uint8_t g_sense[TAVRIX_SENSE_SIZE];
uint8_t g_data[TAVRIX_DATA_SIZE];

const uint8_t* g_replies = nullptr;
size_t g_size = 0;
size_t g_offset = 0;
unsigned g_exchange = 0;
unsigned g_refuse = NoRefusal;
uint8_t g_refusalStatus = 0;

// True when this exchange is the one the input refuses; the sense data
// then carries the input's status.
bool refused()
{
    // The count moves on every call, refused or not, and starts at zero: a refusal number of 2
    // lets two counted exchanges pass and fails the third.
    if (g_exchange++ != g_refuse)
        return false;
    std::memset(g_sense, 0, sizeof g_sense);
    g_sense[0] = 0x70;
    g_sense[TAVRIX_SENSE_KEY_OFFSET] = TAVRIX_SENSE_KEY_VENDOR;
    g_sense[TAVRIX_SENSE_STATUS_OFFSET] = g_refusalStatus;
    return true;
}

int opNothing()
{
    return 0;
}

int opMessage(const TransportMessage*)
{
    return 0;
}

int opSend(int, unsigned)
{
    return refused() ? int(TAVRIX_E_SCSI_DEVICE) : 0;
}

int opReceive(int, unsigned length)
{
    length = std::min<unsigned>(length, sizeof g_data);
    // Challenge, status and progress replies are made up here and return before the refusal check,
    // so they neither use up input bytes nor shift which exchange is refused.
    switch (g_cdb[0]) {
    case TAVRIX_OP_GET_CHALLENGE:
        std::memset(g_data, 0, length);
        g_data[0] = TAVRIX_REPLY_CHALLENGE;
        std::memcpy(g_data + 1, kNonce, std::min<size_t>(sizeof kNonce, length > 0 ? length - 1 : 0));
        return 0;
    case TAVRIX_OP_GET_STATUS:
    case TAVRIX_OP_GET_PROGRESS:
        std::memset(g_data, 0, length);
        g_data[0] = g_cdb[0] == TAVRIX_OP_GET_STATUS ? TAVRIX_REPLY_STATUS : TAVRIX_REPLY_PROGRESS;
        if (length > 1)
            g_data[1] = 1; // done
        return 0;
    default:
        break;
    }
    if (refused())
        return TAVRIX_E_SCSI_DEVICE;
    // With 10 bytes left and 16 asked for, 10 are copied and 6 become 0xFF. The offset still moves
    // by 16, past the end, so the comparison must come before the unsigned subtraction, which
    // would otherwise wrap.
    const size_t have = g_offset < g_size ? std::min<size_t>(length, g_size - g_offset) : 0;
    if (have > 0)
        std::memcpy(g_data, g_replies + g_offset, have);
    std::memset(g_data + have, 0xFF, length - have);
    g_offset += length;
    return 0;
}

uint8_t* opSense()
{
    return g_sense;
}

uint8_t* opCommandBlock()
{
    return g_cdb;
}

uint8_t* opData()
{
    return g_data;
}

int opOpen(int slot)
{
    return slot == 0 ? 0 : int(TAVRIX_E_INVALID_DEVICE);
}

int opClose(int slot)
{
    return slot == 0 ? 0 : int(TAVRIX_E_INVALID_DEVICE);
}

int initOps(TransportOps* ops, const DeviceCallbacks*)
{
    ops->shutdown = opNothing;
    ops->enumerate = opNothing;
    ops->on_system_message = opMessage;
    ops->send = opSend;
    ops->receive = opReceive;
    ops->sense_area = opSense;
    ops->command_block = opCommandBlock;
    ops->reply_area = opData;
    // Requests and replies share one buffer, so a reply overwrites the request data before it.
    ops->request_area = opData;
    ops->open = opOpen;
    ops->close = opClose;
    return 0;
}

int noCallback(int)
{
    return 0;
}

void noSleep(int) {}

} // namespace

void ReplyTransport::install()
{
    static const DeviceCallbacks callbacks = {noCallback, noCallback};
    protocol_set_sleep_function(noSleep);
    if (protocol_init_with_transport(&callbacks, initOps) != TAVRIX_OK)
        std::abort();
}

void ReplyTransport::start(const uint8_t* data, size_t size)
{
    g_refuse = size > 0 ? data[0] : unsigned(NoRefusal);
    // Never the success status: the library takes a check condition that
    // carries it for a delivered reply, and the reply area would then hold
    // nothing the input chose.
    g_refusalStatus = size > 1 && data[1] != TAVRIX_ST_SUCCESS ? data[1] : uint8_t(TAVRIX_ST_ERROR);
    // The bytes are borrowed, not copied: the caller's buffer must stay alive and unchanged while
    // replies are read.
    g_replies = size > 2 ? data + 2 : nullptr;
    g_size = size > 2 ? size - 2 : 0;
    g_offset = 0;
    g_exchange = 0;
}
