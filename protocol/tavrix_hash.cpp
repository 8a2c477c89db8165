#include "tavrix_hash.h"

#include "tavrix_bytes.h"

#include <zlib.h>

#include <cstring>

namespace {

inline uint32_t rotl32(uint32_t x, int r)
{
    return (x << r) | (x >> (32 - r));
}

struct CrcTable {
    uint32_t entry[256];
    CrcTable()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
            entry[i] = c;
        }
    }
};

} // namespace

extern "C" uint32_t tavrix_murmur3_32(const void* data, size_t length, uint32_t seed)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const size_t blocks = length / 4;
    const uint32_t c1 = 0xcc9e2d51u;
    const uint32_t c2 = 0x1b873593u;
    uint32_t h = seed;

    for (size_t i = 0; i < blocks; ++i) {
        uint32_t k = get_le32(bytes + i * 4);
        k *= c1;
        k = rotl32(k, 15);
        k *= c2;
        h ^= k;
        h = rotl32(h, 13);
        h = h * 5 + 0xe6546b64u;
    }

    const uint8_t* tail = bytes + blocks * 4;
    uint32_t k = 0;
    switch (length & 3) {
    case 3:
        k ^= uint32_t(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k ^= uint32_t(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= c1;
        k = rotl32(k, 15);
        k *= c2;
        h ^= k;
        break;
    default:
        break;
    }

    h ^= uint32_t(length);
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

extern "C" uint32_t crc32_update(uint32_t crc, const void* data, int length)
{
    if (!data || length <= 0)
        return crc;
    // zlib computes the finalised CRC; inverting on the way in and out turns
    // it into the bare register the stream integrity check compares.
    return ~uint32_t(::crc32(~crc & 0xFFFFFFFFu, static_cast<const Bytef*>(data), uInt(length)));
}

extern "C" uint32_t tavrix_crc32_update_bytewise(uint32_t crc, const void* data, int length)
{
    static const CrcTable table;
    if (!data || length <= 0)
        return crc;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (int i = 0; i < length; ++i)
        crc = (crc >> 8) ^ table.entry[(crc ^ bytes[i]) & 0xFF];
    return crc;
}
