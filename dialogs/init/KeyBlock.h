#ifndef TAVRIX_KEY_BLOCK_H
#define TAVRIX_KEY_BLOCK_H

#include <QByteArray>

// The token's key block: 1024 records of 32 bytes, 32768 bytes in all, given
// to the token by load_keys and kept in the clear in a key backup file.
namespace KeyBlock {

constexpr int recordSize = 32;
constexpr int recordCount = 1024;
constexpr int size = recordSize * recordCount;

// Appends one record of 32 different byte values (0 included, at most once)
// drawn from the system's cryptographically secure generator.
void appendGeneratedRecord(QByteArray& block);

// Overwrites the block's bytes and empties it.
void wipe(QByteArray& block);

} // namespace KeyBlock

#endif
