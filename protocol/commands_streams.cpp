// Cipher streams: random-key streams with their integrity registers, stored
// synchro and corporate key streams, and the block exchange they share.
#include "commands_common.h"

#include "tavrix_hash.h"

using namespace tavrix_commands;

namespace {

// Blocks and stream begins are polled every 100 ms for about 10 s.
constexpr int kBlockTries = 100;
constexpr int kBlockSleepMs = 100;

// Gate shared by the block calls. One block has to fit a single transfer, so 1 to TAVRIX_DATA_SIZE
// bytes pass and longer data must be split by the caller. An empty block is refused, not treated
// as a no-op.
bool block_arguments_ok(const uint8_t* buffer, uint32_t length)
{
    return buffer != nullptr && length > 0 && length <= TAVRIX_DATA_SIZE;
}

// Common start of the four stored-key streams: the opcode selects encryption or decryption, the
// family selects synchro or corporate. The key number goes out without a range check here.
int stored_begin(int slot, uint8_t opcode, uint8_t family, const uint8_t* userPin, uint32_t key)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    if (userPin == nullptr)
        return TAVRIX_E_WRONG_ARGUMENTS;
    return send_with(
        slot, opcode, userPin, TAVRIX_PIN_KIND_USER, 8,
        [&](uint8_t* cdb) {
            // Byte 3 holds the family and bytes 4 to 7 the key number, low byte first: key 0x0102
            // is stored as 02 01 00 00.
            cdb[3] = family;
            put_le32(cdb + 4, key);
        },
        nullptr, 0, no_wait);
}

// Continues a running CRC, so a stream can be checked block by block without being held whole. The
// cast to int loses nothing, because both callers have passed block_arguments_ok first.
uint32_t fold(uint32_t crc, const uint8_t* data, uint32_t length)
{
    return crc32_update(crc, data, (int)length);
}

} // namespace

extern "C" {

// Write, poll and read back run inside one command_with call, and the result has the length of the
// input. Neither key nor direction is sent here: the begin command must have set them, which is
// why encryption and decryption share this code.
int stream_transform_block(int slot, uint8_t* buffer, uint32_t length)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    if (!block_arguments_ok(buffer, length))
        return TAVRIX_E_WRONG_ARGUMENTS;
    // The block goes out from the caller's buffer and its transformed form
    // lands there again: no copy of plaintext or ciphertext is made in the
    // transport's data area, so there is none to scrub.
    return command_with(
        slot, TAVRIX_OP_STREAM_BLOCK_WRITE, nullptr, 0, 0, [&](uint8_t* cdb) { put_le32(cdb + 4, length); },
        [&](int s) {
            int rc = send_command_from(s, buffer, length);
            // A failed write skips the poll, and a failure of either skips the read, so up to here
            // the buffer still holds the caller's input.
            if (rc == 0)
                rc = wait_ready(s, kBlockTries, kBlockSleepMs);
            if (rc != 0)
                return rc;
            // The transformed block comes back in a second exchange.
            uint8_t* cdb = new_command();
            // Polling went through new_command as well and overwrote the shared command block, so
            // opcode and length have to be written again.
            cdb[0] = TAVRIX_OP_STREAM_BLOCK_READ;
            put_le32(cdb + 4, length);
            // From here on the input is lost: even a failed read may leave zeros or a partial
            // reply in the buffer.
            return receive_reply_into(s, buffer, length);
        });
}

// Carries no PIN, key or stream kind, so the end functions of all stream types can forward here.
int stream_end(int slot)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    return send_with(slot, TAVRIX_OP_STREAM_END, nullptr, 0, 0, no_fill, nullptr, 0, no_wait);
}

// Opens a stream whose key the caller does not choose; the reply returns a reference to it. The
// caller must keep the context with the ciphertext, since random_decrypt_begin needs its
// keyReference and random_decrypt_end its crc.
int random_encrypt_begin(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], StreamContext* context)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    if (userPin == nullptr || context == nullptr)
        return TAVRIX_E_WRONG_ARGUMENTS;
    return receive_with(slot, TAVRIX_OP_RANDOM_ENCRYPT_BEGIN, userPin, TAVRIX_PIN_KIND_USER, 4, no_fill,
                        TAVRIX_RANDOM_BEGIN_REPLY_SIZE, [&](const uint8_t* reply) {
                            // Checked before the first write, so a reply of another type leaves
                            // the context untouched.
                            if (reply[0] != TAVRIX_REPLY_RANDOM_BEGIN)
                                return (int)TAVRIX_E_WRONG_OPCODE;
                            memcpy(context->magic, TAVRIX_STREAM_MAGIC, 4);
                            context->keyReference = get_le32(reply + 4);
                            // Must be the same start value as in random_decrypt_begin, or the
                            // comparison in random_decrypt_end would fail on intact data.
                            context->crc = TAVRIX_CRC_INITIAL;
                            return 0;
                        });
}

int random_encrypt_block(int slot, StreamContext* context, uint8_t* buffer, uint32_t length)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    if (context == nullptr || !block_arguments_ok(buffer, length))
        return TAVRIX_E_WRONG_ARGUMENTS;
    // The register covers the plaintext, so it is folded before the token
    // replaces the block with ciphertext.
    context->crc = fold(context->crc, buffer, length);
    return stream_transform_block(slot, buffer, length);
}

// The context needs no closing step: its crc is final after the last random_encrypt_block.
int random_encrypt_end(int slot)
{
    return stream_end(slot);
}

int random_decrypt_begin(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], const StreamContext* context,
                         RandomDecryptState* state)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    if (userPin == nullptr || context == nullptr || state == nullptr)
        return TAVRIX_E_WRONG_ARGUMENTS;
    const int rc = send_with(
        slot, TAVRIX_OP_RANDOM_DECRYPT_BEGIN, userPin, TAVRIX_PIN_KIND_USER, 8,
        [&](uint8_t* cdb) { put_le32(cdb + 4, context->keyReference); }, nullptr, 0, no_wait);
    // The register is reset only when the stream did start; after a failure the state keeps its
    // old value.
    if (rc == 0)
        state->crc = TAVRIX_CRC_INITIAL;
    return rc;
}

int random_decrypt_block(int slot, RandomDecryptState* state, uint8_t* buffer, uint32_t length)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    if (state == nullptr || !block_arguments_ok(buffer, length))
        return TAVRIX_E_WRONG_ARGUMENTS;
    // Reverse order of random_encrypt_block: plaintext exists only after the exchange, so folding
    // follows it. A failed block is not folded, as the buffer may hold a partial reply.
    const int rc = stream_transform_block(slot, buffer, length);
    if (rc == 0)
        state->crc = fold(state->crc, buffer, length);
    return rc;
}

int random_decrypt_end(int slot, const RandomDecryptState* state, const StreamContext* context)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    if (state == nullptr || context == nullptr)
        return TAVRIX_E_WRONG_ARGUMENTS;
    // The stream is closed before the registers are compared, so a mismatch does not leave it
    // open. The blocks were handed out long before this check; the caller must treat them as
    // unconfirmed until 0 is returned.
    const int rc = stream_end(slot);
    if (rc != 0)
        return rc;
    return state->crc == context->crc ? 0 : (int)TAVRIX_E_WRONG_CRC;
}

// Stored-key streams have no context, so the caller has to remember family and key number and pass
// the same pair to the matching decrypt begin.
int synchro_encrypt_begin(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t keyNumber)
{
    return stored_begin(slot, TAVRIX_OP_STORED_ENCRYPT_BEGIN, TAVRIX_KEY_FAMILY_SYNCHRO, userPin, keyNumber);
}

int synchro_decrypt_begin(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t keyNumber)
{
    return stored_begin(slot, TAVRIX_OP_STORED_DECRYPT_BEGIN, TAVRIX_KEY_FAMILY_SYNCHRO, userPin, keyNumber);
}

int corporate_encrypt_begin(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t keySlot)
{
    return stored_begin(slot, TAVRIX_OP_STORED_ENCRYPT_BEGIN, TAVRIX_KEY_FAMILY_CORPORATE, userPin, keySlot);
}

int corporate_decrypt_begin(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t keySlot)
{
    return stored_begin(slot, TAVRIX_OP_STORED_DECRYPT_BEGIN, TAVRIX_KEY_FAMILY_CORPORATE, userPin, keySlot);
}

int synchro_encrypt_block(int slot, uint8_t* buffer, uint32_t length)
{
    return stream_transform_block(slot, buffer, length);
}

int synchro_decrypt_block(int slot, uint8_t* buffer, uint32_t length)
{
    return stream_transform_block(slot, buffer, length);
}

int corporate_encrypt_block(int slot, uint8_t* buffer, uint32_t length)
{
    return stream_transform_block(slot, buffer, length);
}

int corporate_decrypt_block(int slot, uint8_t* buffer, uint32_t length)
{
    return stream_transform_block(slot, buffer, length);
}

int synchro_encrypt_end(int slot)
{
    return stream_end(slot);
}

int synchro_decrypt_end(int slot)
{
    return stream_end(slot);
}

int corporate_encrypt_end(int slot)
{
    return stream_end(slot);
}

int corporate_decrypt_end(int slot)
{
    return stream_end(slot);
}

} // extern "C"
