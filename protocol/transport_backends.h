/*
 * Internals of the Linux transport shared by its source files: the request
 * buffer, the two drive kinds and their backends. Not part of the library's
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
};

enum DriveKind { DriveNone = 0, DriveHardware = 1, DriveVirtual = 2 };

// Data direction of one transfer, the same numbering as the virtual link.
enum Direction { DirectionNone = 0, DirectionOut = 1, DirectionIn = 2 };

struct DriveName {
    DriveKind kind;
    std::string path;
    // Tells a socket made anew at the same path (a restarted token) from the
    // one a slot was given: device and inode of the socket file, 0 for nodes.
    uint64_t identity = 0;
};

// Transfer results use the library's codes: 0, 7 (failed transfer), 8 (check
// condition; the sense area holds the token's sense data).

// SCSI generic node of a hardware token.
int hardware_open(const char* path);
int hardware_transfer(int fd, RequestBuffer& buffer, Direction direction, unsigned length);
// Token disks found through libudev, sorted by node name.
void hardware_scan(std::vector<DriveName>& drives);

// Unix-domain socket of a virtual token.
int virtual_open(const char* path);
int virtual_transfer(int fd, RequestBuffer& buffer, Direction direction, unsigned length);
// Sockets in the runtime folder that pass the ownership checks and that a
// token still serves (connecting is not refused), sorted by name.
void virtual_scan(std::vector<DriveName>& drives);

// Owner every file of the runtime folder and every peer must have.
uid_t expected_uid();

} // namespace tavrix_transport

#endif
