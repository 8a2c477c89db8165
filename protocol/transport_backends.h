/*
 * Internals of the Linux transport shared by its source files: the request
 * buffer and the table each drive kind fills. Not part of the library's
 * interface.
 */
#ifndef TAVRIX_TRANSPORT_BACKENDS_H
#define TAVRIX_TRANSPORT_BACKENDS_H

#include "tavrix_constants.h"
#include "transport.h"

#include <sys/types.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace tavrix_transport {

// The one process-wide request buffer; reached by the core only through the
// command_block / sense_area / reply_area / request_area operations.
struct RequestBuffer {
    uint8_t cdb[TAVRIX_CDB_SIZE];
    uint8_t sense[TAVRIX_SENSE_SIZE];
    uint8_t data[TAVRIX_DATA_SIZE];
    // data[written..] is known to hold zeros, so a short reply needs only
    // [its end, written) cleared. Handing the area out for writing makes it
    // all unknown again.
    size_t written;
};

// Data direction of one transfer, the same numbering as the virtual link.
enum Direction { DirectionNone = 0, DirectionOut = 1, DirectionIn = 2 };

struct DriveBackend;

struct DriveName {
    const DriveBackend* backend;
    std::string path;
    // Tells a socket made anew at the same path (a restarted token) from the
    // one a slot was given: device and inode of the socket file, 0 for nodes.
    uint64_t identity = 0;
};

// One kind of drive. The slot table knows a drive only through its kind's
// table: a new kind is one more table in the list that transport.cpp scans.
struct DriveBackend {
    const char* name;
    // Adds the drives of this kind attached now, in the order slots are given.
    void (*scan)(std::vector<DriveName>& drives);
    // Connection to the drive at `path`; -1 when it cannot be opened.
    int (*open)(const char* path);
    // One transfer over an open connection: TAVRIX_OK, TAVRIX_E_SCSI_DRIVER
    // (the transfer failed) or TAVRIX_E_SCSI_DEVICE (check condition; the
    // sense area holds the token's sense data). `data` is where the
    // transfer's `length` bytes go out from or land: `buffer.data`, or a
    // caller's block. What follows a short reply in it reads as zeros.
    int (*transfer)(int fd, RequestBuffer& buffer, Direction direction, uint8_t* data, unsigned length);
    // Makes a transfer that another thread runs on `fd` end at once, because
    // the drive is gone. Null when the kind's transfers end on their own.
    void (*cut)(int fd);
    // Whether a connection may stay open from one command to the next
    // (transport_set_keep_connections).
    bool keepsConnection;
    // Takes the token's exclusive advisory lock, which every process of ours
    // holds from a command's challenge to its end (the token keeps one
    // challenge, and another program's command in between spoils it). `fd`
    // is the open connection to the drive at `path`. Gives a descriptor that
    // holds the lock (the transport unlocks and closes it when the command
    // ends), or -1 when the lock could not be had in time.
    int (*lockToken)(const char* path, int fd);
};

// Waits for an exclusive flock() on `fd` for at most a bounded time; false
// when another process kept it that long or the lock failed.
bool lock_exclusive(int fd);

// SCSI generic node of a hardware token, found through libudev (or the
// test scan of transport_set_hardware_scan_function), driven with SG_IO.
extern const DriveBackend hardware_backend;
// Unix-domain socket of a virtual token: the sockets in the runtime folder
// that pass the ownership checks and that a token still serves.
extern const DriveBackend virtual_backend;

// Owner every file of the runtime folder and every peer must have.
uid_t expected_uid();

} // namespace tavrix_transport

#endif
