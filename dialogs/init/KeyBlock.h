#ifndef TAVRIX_KEY_BLOCK_H
#define TAVRIX_KEY_BLOCK_H

#include <cstdint>

// The token's key block: 1024 records of 32 bytes, 32768 bytes in all, given
// to the token by load_keys and kept in the clear in a key backup file.
namespace KeyBlock {

constexpr int recordSize = 32;
constexpr int recordCount = 1024;
constexpr int size = recordSize * recordCount;

// A whole block, as its holders keep it (on locked pages: see LockedBuffer).
using Bytes = uint8_t[size];

// Fills record `index` (0..recordCount-1) of `block` with 32 different byte
// values (0 included, at most once) drawn from the system's
// cryptographically secure generator.
void generateRecord(Bytes& block, int index);

// Overwrites the block's bytes.
void wipe(Bytes& block);

} // namespace KeyBlock

#endif
