/*
 * What the command handlers of TokenDevice share (token_commands_*.cpp): the
 * byte helpers and digests they build replies with. Internal to the token
 * library.
 */
#ifndef TAVRIX_EMULATOR_TOKEN_COMMANDS_H
#define TAVRIX_EMULATOR_TOKEN_COMMANDS_H

#include "tavrix_constants.h"

#include <cstddef>
#include <cstdint>

namespace TavrixEmu {
namespace TokenCommands {

inline uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

inline void putLe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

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
