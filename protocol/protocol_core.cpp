#include "protocol_core.h"

#include "protocol_testing.h"
#include "tavrix_hash.h"

#include <cstring>
#include <ctime>

namespace {

TransportOps g_ops;
bool g_opsFilled = false;
bool g_firstCall = false;
// Nonce of the running command; only touched under the transport lock.
uint8_t g_nonce[TAVRIX_NONCE_SIZE];

void sleepMilliseconds(int ms)
{
    if (ms <= 0)
        return;
    timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = long(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void (*g_sleep)(int) = sleepMilliseconds;

// Token status byte → library error code, one entry per status 0..28.
const int kStatusTable[TAVRIX_ST_COUNT] = {
    40, 0, 1, 26, 13, 14, 23, 24, 27, 28, 25, 38, 39, 15, 16,
    17, 18, 19, 20, 21, 22, 29, 30, 31, 32, 33, 34, 35, 36,
};

const char* const kErrorTexts[TAVRIX_ERROR_COUNT] = {
    "success",
    "error",
    "software error",
    "invalid device",
    "wrong arguments",
    "wrong crc",
    "timeout",
    "scsi driver error",
    "scsi device error",
    "scsi driver already locked",
    "hardware error",
    "wrong opcode",
    "wrong storage",
    "wrong pin",
    "wrong puk",
    "pin code is blocked",
    "puk code is blocked",
    "puk code already set",
    "keys already set",
    "pin code is not set",
    "puk code is not set",
    "device name is not set",
    "keys is not set",
    "wrong key id",
    "wrong key descriptor",
    "locked",
    "unknown command",
    "illegal parameters",
    "illegal logic suqence",
    "usb device is not ready",
    "sd device is not ready",
    "usb storage is not initialized",
    "sd storage is not initialized",
    "usb private storage is not initialized",
    "sd private storage is not initialized",
    "device busy",
    "write pritected",
    "tasks",
    "processing",
    "ready",
    "idel",
    "storage_full",
    "warning, item is't empty",
    "erace_error",
    "set flags error",
    "write item error",
    "buffer overflow",
    "address overflow",
};

bool allOpsPresent(const TransportOps& ops)
{
    return ops.shutdown && ops.enumerate && ops.on_system_message && ops.send && ops.receive && ops.sense_area
        && ops.command_block && ops.reply_area && ops.request_area && ops.open && ops.close;
}

// A check condition carrying the vendor sense key holds the token's status.
int extractStatus(int result)
{
    if (result != TAVRIX_E_SCSI_DEVICE)
        return result;
    const uint8_t* sense = g_ops.sense_area();
    if ((sense[TAVRIX_SENSE_KEY_OFFSET] & 0x0F) != TAVRIX_SENSE_KEY_VENDOR)
        return result;
    return status_to_error(sense[TAVRIX_SENSE_STATUS_OFFSET]);
}

void scrub(void* data, size_t length)
{
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    while (length--)
        *p++ = 0;
}

// Sends the bare query `opcode` and reads its reply block; on TAVRIX_OK
// `*reply` points at a block of `replyType`.
int queryReply(int slot, uint8_t opcode, uint8_t replyType, const uint8_t** reply)
{
    uint8_t* cdb = new_command();
    cdb[0] = opcode;
    const int result = receive_reply(slot, TAVRIX_DATA_SIZE);
    if (result != TAVRIX_OK)
        return result;
    *reply = reply_data();
    if ((*reply)[0] != replyType)
        return TAVRIX_E_WRONG_OPCODE;
    return TAVRIX_OK;
}

// Whether a polled status ends a wait, and with what result: ready (or
// done) ends it well, anything but "processing" ends it with that error.
bool waitEnds(int status, int* result)
{
    if (status == TAVRIX_OK || status == TAVRIX_E_READY) {
        *result = TAVRIX_OK;
        return true;
    }
    *result = status;
    return status != TAVRIX_E_PROCESSING;
}

} // namespace

extern "C" {

int protocol_init_with_transport(const DeviceCallbacks* callbacks,
                                 int (*init)(TransportOps* ops, const DeviceCallbacks* callbacks))
{
    g_firstCall = true;
    if (!callbacks || !init)
        return TAVRIX_E_WRONG_ARGUMENTS;
    TransportOps ops;
    std::memset(&ops, 0, sizeof ops);
    const int result = init(&ops, callbacks);
    if (result != TAVRIX_OK)
        return result;
    if (!allOpsPresent(ops))
        return TAVRIX_E_WRONG_ARGUMENTS;
    g_ops = ops;
    g_opsFilled = true;
    return TAVRIX_OK;
}

int protocol_init(const DeviceCallbacks* callbacks)
{
    return protocol_init_with_transport(callbacks, transport_init);
}

int protocol_deinit(void)
{
    if (!g_opsFilled)
        return TAVRIX_E_WRONG_ARGUMENTS;
    return g_ops.shutdown();
}

int events_loop(void* message)
{
    if (!g_opsFilled)
        return TAVRIX_E_WRONG_ARGUMENTS;
    if (g_firstCall) {
        g_firstCall = false;
        return g_ops.enumerate();
    }
    return g_ops.on_system_message(static_cast<const TransportMessage*>(message));
}

const char* error_text(int code)
{
    if (code < 0 || code >= TAVRIX_ERROR_COUNT)
        return "";
    return kErrorTexts[code];
}

int status_to_error(unsigned status)
{
    if (status >= unsigned(TAVRIX_ST_COUNT))
        return TAVRIX_E_ERROR;
    return kStatusTable[status];
}

void protocol_set_sleep_function(void (*sleepMs)(int ms))
{
    g_sleep = sleepMs ? sleepMs : sleepMilliseconds;
}

int transport_open(int slot)
{
    if (!g_opsFilled)
        return TAVRIX_E_SCSI_DRIVER;
    return g_ops.open(slot);
}

int transport_close(int slot)
{
    if (!g_opsFilled)
        return TAVRIX_E_SCSI_DRIVER;
    return g_ops.close(slot);
}

uint8_t* new_command(void)
{
    uint8_t* cdb = g_ops.command_block();
    std::memset(cdb, 0, TAVRIX_CDB_SIZE);
    return cdb;
}

uint8_t* request_data(void)
{
    return g_ops.request_area();
}

const uint8_t* reply_data(void)
{
    return g_ops.reply_area();
}

int send_command(int slot, unsigned length)
{
    if (slot == -1)
        return TAVRIX_E_INVALID_DEVICE;
    std::memset(g_ops.sense_area(), 0, TAVRIX_SENSE_SIZE);
    return extractStatus(g_ops.send(slot, length));
}

int receive_reply(int slot, unsigned length)
{
    if (slot == -1)
        return TAVRIX_E_INVALID_DEVICE;
    if (length == 0)
        return TAVRIX_E_WRONG_ARGUMENTS;
    std::memset(g_ops.sense_area(), 0, TAVRIX_SENSE_SIZE);
    return extractStatus(g_ops.receive(slot, length));
}

int get_status(int slot)
{
    const uint8_t* reply = nullptr;
    const int result = queryReply(slot, TAVRIX_OP_GET_STATUS, TAVRIX_REPLY_STATUS, &reply);
    if (result != TAVRIX_OK)
        return result;
    return status_to_error(reply[1]);
}

int get_progress(int slot, uint32_t* progress)
{
    if (!progress)
        return TAVRIX_E_WRONG_ARGUMENTS;
    const uint8_t* reply = nullptr;
    const int result = queryReply(slot, TAVRIX_OP_GET_PROGRESS, TAVRIX_REPLY_PROGRESS, &reply);
    if (result != TAVRIX_OK)
        return result;
    *progress = get_le32(reply + 2);
    return status_to_error(reply[1]);
}

int wait_ready(int slot, int tries, int sleepMs)
{
    for (int i = 0; i < tries; ++i) {
        int result = TAVRIX_OK;
        if (waitEnds(get_status(slot), &result))
            return result;
        g_sleep(sleepMs);
    }
    return TAVRIX_E_TIMEOUT;
}

int wait_ready_with_progress(int slot, int tries, int sleepMs, void* target, void (*progress)(void* target, int value))
{
    uint32_t reported = 0;
    for (int i = 0; i < tries; ++i) {
        uint32_t value = 0;
        const int status = get_progress(slot, &value);
        if (value != reported) {
            if (progress)
                progress(target, int(value));
            reported = value;
        }
        int result = TAVRIX_OK;
        if (waitEnds(status, &result))
            return result;
        g_sleep(sleepMs);
    }
    return TAVRIX_E_TIMEOUT;
}

int get_challenge(int slot)
{
    std::memset(g_nonce, 0, sizeof g_nonce);
    const uint8_t* reply = nullptr;
    const int result = queryReply(slot, TAVRIX_OP_GET_CHALLENGE, TAVRIX_REPLY_CHALLENGE, &reply);
    if (result != TAVRIX_OK)
        return result;
    std::memcpy(g_nonce, reply + 1, sizeof g_nonce);
    return TAVRIX_OK;
}

uint32_t pin_digest(int kind, const uint8_t pin[16])
{
    uint8_t block[TAVRIX_PIN_SIZE + TAVRIX_NONCE_SIZE];
    std::memset(block, 0, sizeof block);
    // The order of the halves tells the token which PIN is meant.
    if (kind == 1) {
        if (pin)
            std::memcpy(block, pin, TAVRIX_PIN_SIZE);
        std::memcpy(block + TAVRIX_PIN_SIZE, g_nonce, TAVRIX_NONCE_SIZE);
    } else {
        std::memcpy(block, g_nonce, TAVRIX_NONCE_SIZE);
        if (pin)
            std::memcpy(block + TAVRIX_NONCE_SIZE, pin, TAVRIX_PIN_SIZE);
    }
    const uint32_t digest = tavrix_murmur3_32(block, sizeof block, 0);
    scrub(block, sizeof block);
    return digest;
}

} // extern "C"
