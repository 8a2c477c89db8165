/*
 * Core of the device protocol library: the pieces every device command is
 * built from. Used by the command implementations; the application uses the
 * entry points in tavrix_protocol.h.
 *
 * Everything here touches process-wide buffers and must run between
 * transport_open(slot) and transport_close(slot), i.e. under the transport lock.
 */
#ifndef TAVRIX_PROTOCOL_CORE_H
#define TAVRIX_PROTOCOL_CORE_H

#include "tavrix_bytes.h"
#include "tavrix_protocol.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The transport's open/close through the core's copy of the table. */
int transport_open(int slot);
int transport_close(int slot);

/* Zeroes the 16-byte command block and returns it. */
uint8_t* new_command(void);
/* Data area for outgoing data (at most 65536 bytes). */
uint8_t* request_data(void);
/* Data area holding the last reply. */
const uint8_t* reply_data(void);

/* One transfer each, with status extraction from the sense data. */
int send_command(int slot, unsigned length);
int receive_reply(int slot, unsigned length);
/*
 * The same transfers for a bulk block the caller holds: `data` goes out as
 * it is, or the reply lands in `data` (zeros after a short answer; on a
 * failed transfer `data` holds zeros or a partial reply, never what it held
 * before). The data area is not touched, so nothing of the block is left in
 * it to scrub. `length` is 1..65536.
 */
int send_command_from(int slot, const uint8_t* data, unsigned length);
int receive_reply_into(int slot, uint8_t* data, unsigned length);

int get_status(int slot);
int get_progress(int slot, uint32_t* progress);
int wait_ready(int slot, int tries, int sleepMs);
int wait_ready_with_progress(int slot, int tries, int sleepMs, void* target, void (*progress)(void* target, int value));

/* Fetches a fresh challenge nonce; pin_digest then uses it. */
int get_challenge(int slot);
/* MurmurHash3_x86_32 over PIN||nonce (kind 1) or nonce||PIN (kind 0). */
uint32_t pin_digest(int kind, const uint8_t pin[16]);

/* Maps a token status byte to a library error code. */
int status_to_error(unsigned status);

/* Test seam: replaces the sleep used between polls (NULL restores it). */
void protocol_set_sleep_function(void (*sleepMs)(int ms));

#ifdef __cplusplus
}
#endif

#endif
