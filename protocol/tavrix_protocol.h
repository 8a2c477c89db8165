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

/* Library error codes (0..47); error_text() gives their messages. */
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
    TAVRIX_E_LOCKED = 9,
    TAVRIX_E_HARDWARE = 10,
    TAVRIX_E_WRONG_OPCODE = 11,
    TAVRIX_E_WRONG_STORAGE = 12,
    TAVRIX_E_WRONG_PIN = 13,
    TAVRIX_E_WRONG_PUK = 14,
    TAVRIX_E_PIN_BLOCKED = 15,
    TAVRIX_E_PUK_BLOCKED = 16,
    TAVRIX_E_NAME_NOT_SET = 21,
    TAVRIX_E_KEYS_NOT_SET = 22,
    TAVRIX_E_PROCESSING = 38,
    TAVRIX_E_READY = 39,
    TAVRIX_E_IDLE = 40,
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
