/*
 * Tavrix device protocol library: the application's entry points.
 * The device commands are declared in tavrix_commands.h.
 */
#ifndef TAVRIX_PROTOCOL_H
#define TAVRIX_PROTOCOL_H

#include "tavrix_constants.h"
#include "transport.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Library error codes (0..47); error_text() gives their messages. The values
 * are fixed: callers show them and the token's status bytes map onto 13..40.
 * In the token's vocabulary "pin" is the user PIN and "puk" the administrator
 * PIN.
 */
enum {
    TAVRIX_OK = 0,
    TAVRIX_E_ERROR = 1,
    TAVRIX_E_SOFTWARE = 2,
    TAVRIX_E_INVALID_DEVICE = 3,
    TAVRIX_E_WRONG_ARGUMENTS = 4,
    TAVRIX_E_WRONG_CRC = 5,
    TAVRIX_E_TIMEOUT = 6,
    TAVRIX_E_SCSI_DRIVER = 7,
    TAVRIX_E_SCSI_DEVICE = 8,
    TAVRIX_E_LOCKED = 9,              /* the transport lock, not the token */
    TAVRIX_E_DRIVER_LOCKED = TAVRIX_E_LOCKED,
    TAVRIX_E_HARDWARE = 10,
    TAVRIX_E_WRONG_OPCODE = 11,
    TAVRIX_E_WRONG_STORAGE = 12,
    TAVRIX_E_WRONG_PIN = 13,
    TAVRIX_E_WRONG_PUK = 14,
    TAVRIX_E_PIN_BLOCKED = 15,
    TAVRIX_E_PUK_BLOCKED = 16,
    TAVRIX_E_PUK_ALREADY_SET = 17,
    TAVRIX_E_KEYS_ALREADY_SET = 18,
    TAVRIX_E_PIN_NOT_SET = 19,
    TAVRIX_E_PUK_NOT_SET = 20,
    TAVRIX_E_NAME_NOT_SET = 21,
    TAVRIX_E_KEYS_NOT_SET = 22,
    TAVRIX_E_WRONG_KEY_ID = 23,
    TAVRIX_E_WRONG_KEY_DESCRIPTOR = 24,
    TAVRIX_E_DEVICE_LOCKED = 25,      /* the token refuses: it is locked */
    TAVRIX_E_UNKNOWN_COMMAND = 26,
    TAVRIX_E_ILLEGAL_PARAMETERS = 27,
    TAVRIX_E_ILLEGAL_SEQUENCE = 28,
    TAVRIX_E_USB_NOT_READY = 29,
    TAVRIX_E_SD_NOT_READY = 30,
    TAVRIX_E_USB_STORAGE_NOT_INITIALIZED = 31,
    TAVRIX_E_SD_STORAGE_NOT_INITIALIZED = 32,
    TAVRIX_E_USB_PRIVATE_NOT_INITIALIZED = 33,
    TAVRIX_E_SD_PRIVATE_NOT_INITIALIZED = 34,
    TAVRIX_E_DEVICE_BUSY = 35,
    TAVRIX_E_WRITE_PROTECTED = 36,
    TAVRIX_E_TASKS = 37,
    TAVRIX_E_PROCESSING = 38,
    TAVRIX_E_READY = 39,
    TAVRIX_E_IDLE = 40,
    TAVRIX_E_STORAGE_FULL = 41,
    TAVRIX_E_ITEM_NOT_EMPTY = 42,
    TAVRIX_E_ERASE = 43,
    TAVRIX_E_SET_FLAGS = 44,
    TAVRIX_E_WRITE_ITEM = 45,
    TAVRIX_E_BUFFER_OVERFLOW = 46,
    TAVRIX_E_ADDRESS_OVERFLOW = 47,
    TAVRIX_ERROR_COUNT = 48
};

int protocol_init(const DeviceCallbacks* callbacks);
int protocol_deinit(void);
/* First call enumerates; later calls pass a TransportMessage* on. */
int events_loop(void* message);
/* Message of an error code; "" for a code outside 0..47. */
const char* error_text(int code);

#ifdef __cplusplus
}
#endif

#endif
