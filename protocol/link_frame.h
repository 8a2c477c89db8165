/*
 * Client side of the virtual token link (docs/virtual-token-link.md): the
 * request header the transport writes and the reply decoder it reads with.
 * Pure functions over caller buffers; the decoder pulls bytes through a
 * reader callback so the same code serves a socket and a fuzzer.
 */
#ifndef TAVRIX_LINK_FRAME_H
#define TAVRIX_LINK_FRAME_H

#include <stddef.h>
#include <stdint.h>

#include "tavrix_link.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Outcome of decoding one reply frame. */
enum {
    LINK_OK = 0,          /* frame read and valid */
    LINK_E_IO = 1,        /* reader failed: connection closed or broken mid-frame */
    LINK_E_MALFORMED = 2, /* header breaks a rule of the link format */
    LINK_E_ARGUMENT = 3   /* the caller's request or buffers are invalid */
};

/*
 * Writes the 24-byte request header: version, direction, transfer length and
 * the command block. 0, or LINK_E_ARGUMENT when direction and length break the
 * rules (length above 65536, non-zero with direction 0, zero otherwise).
 */
int link_encode_request_header(uint8_t header[LINK_REQUEST_HEADER_SIZE], int direction, uint32_t length,
                               const uint8_t cdb[16]);

/* Reads exactly `length` bytes into `buffer`; 0 on success, non-zero on failure. */
typedef int (*LinkReadFn)(void* context, uint8_t* buffer, size_t length);

typedef struct LinkReply {
    uint8_t scsiStatus;   /* 0x00 GOOD or 0x02 CHECK CONDITION */
    uint8_t senseLength;  /* sense bytes stored */
    uint32_t dataLength;  /* data bytes stored */
} LinkReply;

/*
 * Reads one reply frame to a request of `direction` asking `asked` bytes
 * (direction 2) and checks it against the rules before any payload byte is
 * stored: sense goes to `sense` (capacity LINK_MAX_SENSE), data to `data`
 * (capacity `dataCapacity`, which must hold `asked`). Nothing is written past
 * the lengths the request allows. A GOOD reply may carry fewer data bytes
 * than asked (`dataLength`); the bytes after them are left to the caller.
 */
int link_read_reply(LinkReadFn read, void* context, int direction, uint32_t asked, uint8_t* sense, uint8_t* data,
                    size_t dataCapacity, LinkReply* reply);

/*
 * Checks an 8-byte reply header alone; on success gives the sense and data
 * lengths that follow. Used by link_read_reply.
 */
int link_check_reply_header(const uint8_t header[LINK_REPLY_HEADER_SIZE], int direction, uint32_t asked,
                            uint8_t* senseLength, uint32_t* dataLength);

#ifdef __cplusplus
}
#endif

#endif
