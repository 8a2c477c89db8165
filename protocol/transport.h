/*
 * Transport of the device protocol library: finds token drives, keeps the
 * slot table (0..15) and moves one command block plus data to a drive or one
 * reply back. The core reaches it only through the TransportOps table.
 */
#ifndef TAVRIX_TRANSPORT_H
#define TAVRIX_TRANSPORT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    TRANSPORT_SLOT_COUNT = 16,
    /* A slot keeps the whole node or socket path (the size of sun_path). */
    TRANSPORT_PATH_SIZE = 108
};

/* Device-change notification handed to on_system_message. */
enum {
    TRANSPORT_MSG_DEVICECHANGE = 0x0219,
    TRANSPORT_DEVICE_ARRIVAL = 0x8000,
    TRANSPORT_DEVICE_REMOVE_COMPLETE = 0x8004
};

typedef struct TransportMessage {
    unsigned message;
    uintptr_t wParam;
} TransportMessage;

typedef struct DeviceCallbacks {
    int (*arrived)(int slot);
    int (*removed)(int slot);
} DeviceCallbacks;

typedef struct TransportOps {
    int (*shutdown)(void);
    int (*enumerate)(void);
    int (*on_system_message)(const TransportMessage* message);
    int (*send)(int slot, unsigned length);
    int (*receive)(int slot, unsigned length);
    uint8_t* (*sense_area)(void);
    uint8_t* (*command_block)(void);
    uint8_t* (*reply_area)(void);
    uint8_t* (*request_area)(void);
    int (*open)(int slot);
    int (*close)(int slot);
    /* Optional (may be null): one transfer whose data goes out from, or
     * lands in, the caller's own `data` instead of the data area, for bulk
     * blocks that need no copy through it. The area is left as it was. */
    int (*send_from)(int slot, const uint8_t* data, unsigned length);
    int (*receive_into)(int slot, uint8_t* data, unsigned length);
} TransportOps;

/* Fills `ops` with the Linux transport; 0, or 1 when the lock cannot be made. */
int transport_init(TransportOps* ops, const DeviceCallbacks* callbacks);

/*
 * Folder holding the sockets of virtual tokens: the user's runtime folder
 * ($XDG_RUNTIME_DIR, else $TMPDIR or /tmp plus "/runtime-<user>") plus
 * "/tavrix-tokens". Writes the path and returns TAVRIX_OK, or
 * TAVRIX_E_WRONG_ARGUMENTS when the buffer is missing or too small. The folder may not exist.
 */
int transport_runtime_folder(char* path, unsigned size);

/*
 * Whether a virtual drive keeps its connection from one command to the next
 * (default 0: connect in open, disconnect in close). A kept connection is
 * closed as soon as an enumeration no longer sees the drive, after a failed
 * transfer, or when the peer has hung up.
 */
void transport_set_keep_connections(int keep);

/*
 * The node or socket path of the drive in `slot`. Returns TAVRIX_OK,
 * TAVRIX_E_INVALID_DEVICE for a slot without a drive, or
 * TAVRIX_E_WRONG_ARGUMENTS when the buffer is missing or too small.
 */
int transport_slot_path(int slot, char* path, unsigned size);

/*
 * SCSI generic nodes of hardware tokens that the last enumeration found but
 * could not open because this user lacks the right to (EACCES or EPERM):
 * typically the udev rule that gives the user at the seat access is missing
 * or was not applied yet. Such a node gets no slot. Copies at most `max`
 * paths (NUL-terminated) into `paths` (which may be NULL when `max` is 0)
 * and returns how many nodes there are.
 */
int transport_inaccessible_nodes(char (*paths)[TRANSPORT_PATH_SIZE], int max);

#ifdef __cplusplus
}
#endif

#endif
