/*
 * Turns the transport's raw transfers into device commands that answer with library error codes.
 * protocol_init has the transport fill a table of operations, and transfers, queries and waits all
 * go through it, so it must succeed first. A command is built in the block from new_command and
 * moved by send_command or receive_reply, which read its outcome from the sense bytes; slow
 * commands are then polled with wait_ready. For PIN digests, get_challenge stores a nonce that
 * pin_digest mixes in. Table, nonce and sleep function are process-wide, so commands must not
 * overlap.
 */
#include "protocol_core.h"

#include "protocol_testing.h"
#include "tavrix_hash.h"

#include <cstring>
#include <ctime>

namespace {

// Replaced only after an init has passed its checks, so a failed init leaves an earlier table in
// use.
TransportOps g_ops;
// Tested by the entry points that may run before init. The transfer functions do not test it and
// rely on transport_open having refused the slot.
bool g_opsFilled = false;
// Makes the next events_loop enumerate devices instead of handling its message.
bool g_firstCall = false;
// Nonce of the running command; only touched under the transport lock.
uint8_t g_nonce[TAVRIX_NONCE_SIZE];

void sleepMilliseconds(int ms)
{
    if (ms <= 0)
        return;
    timespec ts;
    // Split so that tv_nsec stays below one second: 1500 ms becomes 1 s and 500000000 ns.
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = long(ms % 1000) * 1000000L;
    // When a signal interrupts the sleep, nanosleep writes the remaining time back into ts, so the
    // loop sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void (*g_sleep)(int) = sleepMilliseconds;

// Token status byte -> library error code. Written as pairs so that a
// reordered or missing row fails to compile instead of shifting the rest.
struct StatusError {
    int status;
    int error;
};

// Progress states such as processing and ready get codes too, because polled states and errors
// share one return value; waitEnds tells them apart. TAVRIX_ST_LOCKED maps to
// TAVRIX_E_DEVICE_LOCKED, not to TAVRIX_E_LOCKED, which concerns the driver.
constexpr StatusError kStatusTable[] = {
    {TAVRIX_ST_IDLE, TAVRIX_E_IDLE},
    {TAVRIX_ST_SUCCESS, TAVRIX_OK},
    {TAVRIX_ST_ERROR, TAVRIX_E_ERROR},
    {TAVRIX_ST_UNKNOWN_COMMAND, TAVRIX_E_UNKNOWN_COMMAND},
    {TAVRIX_ST_WRONG_PIN, TAVRIX_E_WRONG_PIN},
    {TAVRIX_ST_WRONG_PUK, TAVRIX_E_WRONG_PUK},
    {TAVRIX_ST_WRONG_KEY_ID, TAVRIX_E_WRONG_KEY_ID},
    {TAVRIX_ST_WRONG_KEY_DESCRIPTOR, TAVRIX_E_WRONG_KEY_DESCRIPTOR},
    {TAVRIX_ST_ILLEGAL_PARAMETERS, TAVRIX_E_ILLEGAL_PARAMETERS},
    {TAVRIX_ST_ILLEGAL_SEQUENCE, TAVRIX_E_ILLEGAL_SEQUENCE},
    {TAVRIX_ST_LOCKED, TAVRIX_E_DEVICE_LOCKED},
    {TAVRIX_ST_PROCESSING, TAVRIX_E_PROCESSING},
    {TAVRIX_ST_READY, TAVRIX_E_READY},
    {TAVRIX_ST_PIN_BLOCKED, TAVRIX_E_PIN_BLOCKED},
    {TAVRIX_ST_PUK_BLOCKED, TAVRIX_E_PUK_BLOCKED},
    {TAVRIX_ST_PUK_ALREADY_SET, TAVRIX_E_PUK_ALREADY_SET},
    {TAVRIX_ST_KEYS_ALREADY_SET, TAVRIX_E_KEYS_ALREADY_SET},
    {TAVRIX_ST_PIN_NOT_SET, TAVRIX_E_PIN_NOT_SET},
    {TAVRIX_ST_PUK_NOT_SET, TAVRIX_E_PUK_NOT_SET},
    {TAVRIX_ST_NAME_NOT_SET, TAVRIX_E_NAME_NOT_SET},
    {TAVRIX_ST_KEYS_NOT_SET, TAVRIX_E_KEYS_NOT_SET},
    {TAVRIX_ST_USB_NOT_READY, TAVRIX_E_USB_NOT_READY},
    {TAVRIX_ST_SD_NOT_READY, TAVRIX_E_SD_NOT_READY},
    {TAVRIX_ST_USB_STORAGE_NOT_INITIALIZED, TAVRIX_E_USB_STORAGE_NOT_INITIALIZED},
    {TAVRIX_ST_SD_STORAGE_NOT_INITIALIZED, TAVRIX_E_SD_STORAGE_NOT_INITIALIZED},
    {TAVRIX_ST_USB_PRIVATE_NOT_INITIALIZED, TAVRIX_E_USB_PRIVATE_NOT_INITIALIZED},
    {TAVRIX_ST_SD_PRIVATE_NOT_INITIALIZED, TAVRIX_E_SD_PRIVATE_NOT_INITIALIZED},
    {TAVRIX_ST_DEVICE_BUSY, TAVRIX_E_DEVICE_BUSY},
    {TAVRIX_ST_WRITE_PROTECTED, TAVRIX_E_WRITE_PROTECTED},
};

struct CodeText {
    int code;
    const char* text;
};

// The token's own wording, typos included: callers embed these unchanged.
constexpr CodeText kErrorTexts[] = {
    {TAVRIX_OK, "success"},
    {TAVRIX_E_ERROR, "error"},
    {TAVRIX_E_SOFTWARE, "software error"},
    {TAVRIX_E_INVALID_DEVICE, "invalid device"},
    {TAVRIX_E_WRONG_ARGUMENTS, "wrong arguments"},
    {TAVRIX_E_WRONG_CRC, "wrong crc"},
    {TAVRIX_E_TIMEOUT, "timeout"},
    {TAVRIX_E_SCSI_DRIVER, "scsi driver error"},
    {TAVRIX_E_SCSI_DEVICE, "scsi device error"},
    {TAVRIX_E_LOCKED, "scsi driver already locked"},
    {TAVRIX_E_HARDWARE, "hardware error"},
    {TAVRIX_E_WRONG_OPCODE, "wrong opcode"},
    {TAVRIX_E_WRONG_STORAGE, "wrong storage"},
    {TAVRIX_E_WRONG_PIN, "wrong pin"},
    {TAVRIX_E_WRONG_PUK, "wrong puk"},
    {TAVRIX_E_PIN_BLOCKED, "pin code is blocked"},
    {TAVRIX_E_PUK_BLOCKED, "puk code is blocked"},
    {TAVRIX_E_PUK_ALREADY_SET, "puk code already set"},
    {TAVRIX_E_KEYS_ALREADY_SET, "keys already set"},
    {TAVRIX_E_PIN_NOT_SET, "pin code is not set"},
    {TAVRIX_E_PUK_NOT_SET, "puk code is not set"},
    {TAVRIX_E_NAME_NOT_SET, "device name is not set"},
    {TAVRIX_E_KEYS_NOT_SET, "keys is not set"},
    {TAVRIX_E_WRONG_KEY_ID, "wrong key id"},
    {TAVRIX_E_WRONG_KEY_DESCRIPTOR, "wrong key descriptor"},
    {TAVRIX_E_DEVICE_LOCKED, "locked"},
    {TAVRIX_E_UNKNOWN_COMMAND, "unknown command"},
    {TAVRIX_E_ILLEGAL_PARAMETERS, "illegal parameters"},
    {TAVRIX_E_ILLEGAL_SEQUENCE, "illegal logic suqence"},
    {TAVRIX_E_USB_NOT_READY, "usb device is not ready"},
    {TAVRIX_E_SD_NOT_READY, "sd device is not ready"},
    {TAVRIX_E_USB_STORAGE_NOT_INITIALIZED, "usb storage is not initialized"},
    {TAVRIX_E_SD_STORAGE_NOT_INITIALIZED, "sd storage is not initialized"},
    {TAVRIX_E_USB_PRIVATE_NOT_INITIALIZED, "usb private storage is not initialized"},
    {TAVRIX_E_SD_PRIVATE_NOT_INITIALIZED, "sd private storage is not initialized"},
    {TAVRIX_E_DEVICE_BUSY, "device busy"},
    {TAVRIX_E_WRITE_PROTECTED, "write pritected"},
    {TAVRIX_E_TASKS, "tasks"},
    {TAVRIX_E_PROCESSING, "processing"},
    {TAVRIX_E_READY, "ready"},
    {TAVRIX_E_IDLE, "idel"},
    {TAVRIX_E_STORAGE_FULL, "storage_full"},
    {TAVRIX_E_ITEM_NOT_EMPTY, "warning, item is't empty"},
    {TAVRIX_E_ERASE, "erace_error"},
    {TAVRIX_E_SET_FLAGS, "set flags error"},
    {TAVRIX_E_WRITE_ITEM, "write item error"},
    {TAVRIX_E_BUFFER_OVERFLOW, "buffer overflow"},
    {TAVRIX_E_ADDRESS_OVERFLOW, "address overflow"},
};

// Both tables are indexed directly: row i must be status (or code) i.
template <typename Row, size_t N>
constexpr bool rowsInOrder(const Row (&rows)[N], int Row::*key)
{
    // The member pointer lets one check serve both row types. A row at index 5 whose key is 6
    // makes the result false and stops the build.
    for (size_t i = 0; i < N; ++i) {
        if (rows[i].*key != int(i))
            return false;
    }
    return true;
}

// Size and order are both needed: a table lacking its last row is still in order, and one of the
// right size may have two rows swapped.
static_assert(sizeof kStatusTable / sizeof kStatusTable[0] == TAVRIX_ST_COUNT, "one row per token status");
static_assert(rowsInOrder(kStatusTable, &StatusError::status), "status rows in status order");
static_assert(sizeof kErrorTexts / sizeof kErrorTexts[0] == TAVRIX_ERROR_COUNT, "one text per error code");
static_assert(rowsInOrder(kErrorTexts, &CodeText::code), "error texts in code order");

// send_from and receive_into are left out because they are optional: send_command_from and
// receive_reply_into go through the data area when they are null.
bool allOpsPresent(const TransportOps& ops)
{
    return ops.shutdown && ops.enumerate && ops.on_system_message && ops.send && ops.receive && ops.sense_area
        && ops.command_block && ops.reply_area && ops.request_area && ops.open && ops.close;
}

// A check condition carrying the vendor sense key holds the token's status.
int extractStatus(int result)
{
    // Success and driver errors pass unchanged; sense data is consulted only after a device error.
    if (result != TAVRIX_E_SCSI_DEVICE)
        return result;
    const uint8_t* sense = g_ops.sense_area();
    // The sense key is the low half of this byte, so the upper bits are masked off: 0x2B is
    // compared as 0x0B. With any other key the general device error stands.
    if ((sense[TAVRIX_SENSE_KEY_OFFSET] & 0x0F) != TAVRIX_SENSE_KEY_VENDOR)
        return result;
    return status_to_error(sense[TAVRIX_SENSE_STATUS_OFFSET]);
}

// The volatile pointer keeps the compiler from dropping these writes as dead stores, which it may
// do with a plain memset on a buffer about to go out of scope.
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
    // The pointer handed back leads into the transport's reply area, so callers must take what
    // they need before the next transfer.
    uint8_t* cdb = new_command();
    cdb[0] = opcode;
    const int result = receive_reply(slot, TAVRIX_DATA_SIZE);
    if (result != TAVRIX_OK)
        return result;
    *reply = reply_data();
    // The first byte names the reply type; a block of another type is refused, not parsed with the
    // wrong layout.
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
    // Transfer errors and the idle state also end the wait at once; only processing earns another
    // try.
    return status != TAVRIX_E_PROCESSING;
}

} // namespace

extern "C" {

int protocol_init_with_transport(const DeviceCallbacks* callbacks,
                                 int (*init)(TransportOps* ops, const DeviceCallbacks* callbacks))
{
    // Set ahead of the argument checks, so even a failed repeat of init makes the next events_loop
    // on a filled table enumerate again.
    g_firstCall = true;
    if (!callbacks || !init)
        return TAVRIX_E_WRONG_ARGUMENTS;
    TransportOps ops;
    // Zeroed so that an operation the transport did not set reads as null, both in allOpsPresent
    // and in the later tests for the optional ones.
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
        // Cleared before the call, so enumeration runs once per init whatever it returns. The
        // message passed with this first call is not looked at.
        g_firstCall = false;
        return g_ops.enumerate();
    }
    return g_ops.on_system_message(static_cast<const TransportMessage*>(message));
}

const char* error_text(int code)
{
    // Codes outside the table give an empty string, not null, so the result can be printed without
    // a check.
    if (code < 0 || code >= TAVRIX_ERROR_COUNT)
        return "";
    return kErrorTexts[code].text;
}

int status_to_error(unsigned status)
{
    // The byte comes from the device and may be a status this table does not list; it then becomes
    // the general error instead of an index past the end.
    if (status >= unsigned(TAVRIX_ST_COUNT))
        return TAVRIX_E_ERROR;
    return kStatusTable[status].error;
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

// Zeroing keeps parameters of the previous command out of this one. The block belongs to the
// transport and is reused by each status poll, so it must be filled and sent before anything else
// is asked.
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
    // Cleared so that sense bytes of an earlier failure cannot be read as the status of this
    // transfer.
    std::memset(g_ops.sense_area(), 0, TAVRIX_SENSE_SIZE);
    return extractStatus(g_ops.send(slot, length));
}

int receive_reply(int slot, unsigned length)
{
    if (slot == -1)
        return TAVRIX_E_INVALID_DEVICE;
    // A reply has to have a length, whereas send_command takes 0 for commands that carry no data.
    if (length == 0)
        return TAVRIX_E_WRONG_ARGUMENTS;
    std::memset(g_ops.sense_area(), 0, TAVRIX_SENSE_SIZE);
    return extractStatus(g_ops.receive(slot, length));
}

int send_command_from(int slot, const uint8_t* data, unsigned length)
{
    if (slot == -1)
        return TAVRIX_E_INVALID_DEVICE;
    if (data == nullptr || length == 0 || length > TAVRIX_DATA_SIZE)
        return TAVRIX_E_WRONG_ARGUMENTS;
    if (!g_ops.send_from) {
        // A transport without the direct form: through the data area, which
        // is wiped again at once.
        std::memcpy(g_ops.request_area(), data, length);
        const int result = send_command(slot, length);
        // Wiped before the result is returned, so a failed send leaves no copy of the block behind
        // either.
        explicit_bzero(g_ops.request_area(), length);
        return result;
    }
    std::memset(g_ops.sense_area(), 0, TAVRIX_SENSE_SIZE);
    return extractStatus(g_ops.send_from(slot, data, length));
}

int receive_reply_into(int slot, uint8_t* data, unsigned length)
{
    if (slot == -1)
        return TAVRIX_E_INVALID_DEVICE;
    if (data == nullptr || length == 0 || length > TAVRIX_DATA_SIZE)
        return TAVRIX_E_WRONG_ARGUMENTS;
    if (!g_ops.receive_into) {
        // Copy and wipe run whatever the result, so the old contents of the caller's buffer are
        // gone even on failure and the result must be checked before the data is used.
        const int result = receive_reply(slot, length);
        uint8_t* area = g_ops.reply_area();
        std::memcpy(data, area, length);
        explicit_bzero(area, length);
        return result;
    }
    std::memset(g_ops.sense_area(), 0, TAVRIX_SENSE_SIZE);
    return extractStatus(g_ops.receive_into(slot, data, length));
}

// Two kinds of outcome share the return value: an error of the query itself, or else the token's
// own state mapped through status_to_error. TAVRIX_OK therefore means that the query worked and
// the token reported success.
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
    // On a failed query the caller's progress value is left as it was.
    if (result != TAVRIX_OK)
        return result;
    *progress = get_le32(reply + 2);
    return status_to_error(reply[1]);
}

int wait_ready(int slot, int tries, int sleepMs)
{
    // Polls before sleeping, so a finished command returns without delay. With 3 tries of 50 ms it
    // sleeps after each unfinished poll, 150 ms in all, and then times out; with 0 tries it times
    // out without asking.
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
    // Only changes are reported, counted from 0: the values 0, 10, 10, 25 call back with 10 and
    // 25.
    uint32_t reported = 0;
    for (int i = 0; i < tries; ++i) {
        uint32_t value = 0;
        const int status = get_progress(slot, &value);
        // Done before the status is judged, so a new value arriving together with the ready state
        // still reaches the callback.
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
    // Cleared first, so a failed fetch leaves zeros and not the nonce of an earlier command.
    std::memset(g_nonce, 0, sizeof g_nonce);
    const uint8_t* reply = nullptr;
    const int result = queryReply(slot, TAVRIX_OP_GET_CHALLENGE, TAVRIX_REPLY_CHALLENGE, &reply);
    if (result != TAVRIX_OK)
        return result;
    // Copied out because the next transfer may overwrite the reply area.
    std::memcpy(g_nonce, reply + 1, sizeof g_nonce);
    return TAVRIX_OK;
}

// Uses g_nonce as it stands, so a successful get_challenge must come first under the same lock. A
// null PIN is hashed as zero bytes, since the block is cleared before it is filled.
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
    // The block holds the PIN in the clear, so it is wiped before the stack memory is given up.
    scrub(block, sizeof block);
    return digest;
}

} // extern "C"
