/*
 * Constants of the virtual token link (docs/virtual-token-link.md), shared by
 * both ends: the transport's client side and the token emulator.
 */
#ifndef TAVRIX_LINK_H
#define TAVRIX_LINK_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    LINK_VERSION = 1,
    LINK_DIR_NONE = 0,
    LINK_DIR_OUT = 1,
    LINK_DIR_IN = 2,
    LINK_REQUEST_HEADER_SIZE = 24, /* version, direction, 2 zero bytes, length, command block */
    LINK_REPLY_HEADER_SIZE = 8,    /* version, SCSI status, sense length, zero byte, data length */
    LINK_CDB_OFFSET = 8,           /* command block inside the request header */
    LINK_LENGTH_OFFSET = 4,        /* 32-bit length inside either header */
    LINK_MAX_TRANSFER = 65536,
    LINK_MAX_SENSE = 128,
    LINK_MIN_CHECK_SENSE = 14      /* a check condition carries at least the status byte */
};

#ifdef __cplusplus
}
#endif

#endif
