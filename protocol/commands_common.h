/*
 * Shared steps of the device commands (internal to the protocol library).
 *
 * A command runs: argument checks, open, challenge (PIN-protected commands),
 * command block, transfer(s), reply checks, close. The helpers below keep the
 * open/close pairing and the "first error wins" rule in one place.
 */
#ifndef TAVRIX_COMMANDS_COMMON_H
#define TAVRIX_COMMANDS_COMMON_H

#include "protocol_core.h"
#include "tavrix_commands.h"

#include <stdint.h>
#include <string.h>

namespace tavrix_commands {

inline bool slot_valid(int slot)
{
    return slot >= 0 && slot < TRANSPORT_SLOT_COUNT;
}

inline bool kind_valid(int pinKind)
{
    return pinKind == TAVRIX_PIN_KIND_ADMIN || pinKind == TAVRIX_PIN_KIND_USER;
}

// Opens the slot and, when `withChallenge`, fetches a fresh challenge. On a
// failed challenge the slot is closed again before the error is returned.
int open_command(int slot, bool withChallenge);

// Clears the command block, closes the slot and returns `result`, or the
// close error when `result` is 0.
int close_command(int slot, int result);

// The data area is process-wide and keeps its bytes until the next command
// overwrites them. A command wipes what it sent (new PINs, key blocks, key
// records) and what it received (passwords, stream blocks) before it gives
// the lock back.
void scrub_data_area(uint32_t sent, uint32_t received);

// Starts a command block with `opcode` and, when `pin` is given, the digest of
// `pin` by `pinKind` at `digestOffset`. 4 when the kind is neither 0 nor 1.
int build_command(uint8_t opcode, const uint8_t* pin, int pinKind, int digestOffset, uint8_t** cdb);

// The frame of every command: open, challenge when `pin` is given, command
// block (opcode, digest, then `fill(cdb)`), `transfer(slot)`, close.
template <typename Fill, typename Transfer>
int command_with(int slot, uint8_t opcode, const uint8_t* pin, int pinKind, int digestOffset, Fill fill,
                 Transfer transfer)
{
    int rc = open_command(slot, pin != nullptr);
    if (rc != 0)
        return rc;
    uint8_t* cdb = nullptr;
    rc = build_command(opcode, pin, pinKind, digestOffset, &cdb);
    if (rc == 0) {
        fill(cdb);
        rc = transfer(slot);
    }
    return close_command(slot, rc);
}

// One complete send command: the command frame around `length` bytes of
// `data`, send, then `after(slot)` for polling or a second exchange.
template <typename Fill, typename After>
int send_with(int slot, uint8_t opcode, const uint8_t* pin, int pinKind, int digestOffset, Fill fill,
              const void* data, uint32_t length, After after)
{
    return command_with(slot, opcode, pin, pinKind, digestOffset, fill, [&](int s) {
        if (length > 0)
            memcpy(request_data(), data, length);
        int rc = send_command(s, length);
        scrub_data_area(length, 0);
        if (rc == 0)
            rc = after(s);
        return rc;
    });
}

inline void no_fill(uint8_t*) {}
inline int no_wait(int)
{
    return 0;
}

// One complete receive command: the command frame around a reply of
// `replyLength` bytes, then `take(reply)` copies or checks the reply while
// the lock is still held.
template <typename Fill, typename Take>
int receive_with(int slot, uint8_t opcode, const uint8_t* pin, int pinKind, int digestOffset, Fill fill,
                 uint32_t replyLength, Take take)
{
    return command_with(slot, opcode, pin, pinKind, digestOffset, fill, [&](int s) {
        int rc = receive_reply(s, replyLength);
        if (rc == 0)
            rc = take(reply_data());
        scrub_data_area(0, replyLength);
        return rc;
    });
}

} // namespace tavrix_commands

#endif
