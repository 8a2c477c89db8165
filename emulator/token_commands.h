/*
 * What the command handlers of TokenDevice share (token_commands_*.cpp): the
 * helpers and digests they build replies with (little-endian fields come from
 * tavrix_bytes.h). Internal to the token library.
 */
#ifndef TAVRIX_EMULATOR_TOKEN_COMMANDS_H
#define TAVRIX_EMULATOR_TOKEN_COMMANDS_H

#include "tavrix_bytes.h"
#include "tavrix_constants.h"

#include <cstddef>
#include <cstdint>

namespace TavrixEmu {
namespace TokenCommands {

inline bool allZero(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

// SHA-256 over the concatenation of up to three parts; all zero when
// libcrypto fails.
void sha256(uint8_t out[32], const void* a, size_t an, const void* b = nullptr, size_t bn = 0,
            const void* c = nullptr, size_t cn = 0);

bool randomBytes(uint8_t* p, size_t n);

constexpr uint32_t kKeyRecords = TAVRIX_KEY_BLOCK_SIZE / 32;  // 1024 records of 32 bytes

} // namespace TokenCommands
} // namespace TavrixEmu

#endif
