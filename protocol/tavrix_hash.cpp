#include "tavrix_hash.h"

#include "tavrix_bytes.h"

#include <zlib.h>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAVRIX_CRC_CLMUL 1
#endif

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

namespace {

uint32_t zlibUpdate(uint32_t crc, const void* data, int length)
{
    // zlib computes the finalised CRC; inverting on the way in and out turns
    // it into the bare register the stream integrity check compares.
    return ~uint32_t(::crc32(~crc & 0xFFFFFFFFu, static_cast<const Bytef*>(data), uInt(length)));
}

#ifdef TAVRIX_CRC_CLMUL

/*
 * Carry-less multiply folding. The message is taken as a polynomial over
 * GF(2) whose first bit (bit 0 of byte 0: the register is reflected) has the
 * highest degree. A 16-byte lane loaded little-endian then holds degree
 * 127 - k in bit k, and a lane D bits before another can be replaced by a
 * lane congruent to it times x^D modulo the CRC polynomial and XORed into the
 * later one. Splitting the lane into its low qword L (degrees 64..127) and
 * high qword H (degrees 0..63):
 *
 *     lane * x^D  =  L * x^(D+64) + H * x^D
 *                ==  L * (x^(D+64) mod P) + H * (x^D mod P)
 *
 * A 64 x 64 carry-less product of two reflected operands comes out one bit
 * short of the lane's form (bit k holds degree 126 - k), so each constant is
 * taken one power lower: x^(D+63) and x^(D-1). The lane left at the end plus
 * the tail bytes have the register of the whole message, which the table
 * form finishes.
 */

// x^n modulo the CRC polynomial 0x104C11DB7, in normal bit order.
uint32_t powerModPolynomial(unsigned n)
{
    uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x100000000ull)
            r ^= 0x104C11DB7ull;
    }
    return uint32_t(r);
}

uint32_t reflect32(uint32_t v)
{
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i)
        if (v & (1u << i))
            r |= 1u << (31 - i);
    return r;
}

// The constant pair folding a lane forward by `bits`: low qword for the
// lane's low qword, high qword for its high qword; each a reflected residue
// in the upper half of its qword.
struct FoldConstant
{
    uint64_t low;
    uint64_t high;
    explicit FoldConstant(unsigned bits)
        : low(uint64_t(reflect32(powerModPolynomial(bits + 63))) << 32)
        , high(uint64_t(reflect32(powerModPolynomial(bits - 1))) << 32)
    {
    }
};

struct ClmulSupport
{
    bool usable;
    // 64-byte registers of four lanes each (VPCLMULQDQ with AVX-512).
    bool wide;
    FoldConstant by2048 { 2048 };
    FoldConstant by512 { 512 };
    FoldConstant by128 { 128 };
    ClmulSupport()
        : usable(__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2"))
        , wide(usable && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq"))
    {
    }
};

const ClmulSupport& clmulSupport()
{
    static const ClmulSupport support;
    return support;
}

// Four lanes at a time below this are not worth the set-up.
constexpr int kClmulMinimum = 64;
// Sixteen lanes at a time (four 64-byte registers) from here on.
constexpr int kWideMinimum = 512;

__attribute__((target("pclmul,sse2"))) inline __m128i constantOf(const FoldConstant& k)
{
    return _mm_set_epi64x(int64_t(k.high), int64_t(k.low));
}

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i lane, __m128i constant)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(lane, constant, 0x00), _mm_clmulepi64_si128(lane, constant, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i load(const uint8_t* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Folds the 16-byte lanes from `p` on into `x`, the lane before them, and
// finishes the last lane and the tail with the table form.
__attribute__((target("pclmul,sse2"))) uint32_t finishLanes(
    const ClmulSupport& support, __m128i x, const uint8_t* p, int length)
{
    const __m128i k128 = constantOf(support.by128);
    while (length >= 16) {
        x = _mm_xor_si128(fold(x, k128), load(p));
        p += 16;
        length -= 16;
    }
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
    const uint32_t reg = tavrix_crc32_update_bytewise(0, last, 16);
    return tavrix_crc32_update_bytewise(reg, p, length);
}

__attribute__((target("pclmul,sse2"))) uint32_t clmulUpdate(
    const ClmulSupport& support, uint32_t crc, const uint8_t* p, int length)
{
    const __m128i k512 = constantOf(support.by512);
    const __m128i k128 = constantOf(support.by128);
    // The register joins the first four bytes: it is what the message before
    // them left behind.
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(crc)));
    __m128i x1 = load(p + 16);
    __m128i x2 = load(p + 32);
    __m128i x3 = load(p + 48);
    p += 64;
    length -= 64;
    while (length >= 64) {
        x0 = _mm_xor_si128(fold(x0, k512), load(p));
        x1 = _mm_xor_si128(fold(x1, k512), load(p + 16));
        x2 = _mm_xor_si128(fold(x2, k512), load(p + 32));
        x3 = _mm_xor_si128(fold(x3, k512), load(p + 48));
        p += 64;
        length -= 64;
    }
    __m128i x = _mm_xor_si128(fold(x0, k128), x1);
    x = _mm_xor_si128(fold(x, k128), x2);
    x = _mm_xor_si128(fold(x, k128), x3);
    return finishLanes(support, x, p, length);
}

#define TAVRIX_WIDE_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse2")))

TAVRIX_WIDE_TARGET inline __m512i wideConstantOf(const FoldConstant& k)
{
    const auto low = int64_t(k.low), high = int64_t(k.high);
    return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

// Each of the four lanes folded, and `next` XORed in.
TAVRIX_WIDE_TARGET inline __m512i wideFoldInto(__m512i lanes, __m512i constant, __m512i next)
{
    return _mm512_ternarylogic_epi64(
        _mm512_clmulepi64_epi128(lanes, constant, 0x00), _mm512_clmulepi64_epi128(lanes, constant, 0x11), next, 0x96);
}

// The same with the lanes at `at`.
TAVRIX_WIDE_TARGET inline __m512i wideFold(__m512i lanes, __m512i constant, const uint8_t* at)
{
    return wideFoldInto(lanes, constant, _mm512_loadu_si512(at));
}

// The same folding, sixteen lanes in four registers at a time.
TAVRIX_WIDE_TARGET uint32_t wideUpdate(const ClmulSupport& support, uint32_t crc, const uint8_t* p, int length)
{
    const __m512i k2048 = wideConstantOf(support.by2048);
    const __m512i k512 = wideConstantOf(support.by512);
    const __m512i first = _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, int64_t(crc));
    __m512i z0 = _mm512_xor_si512(_mm512_loadu_si512(p), first);
    __m512i z1 = _mm512_loadu_si512(p + 64);
    __m512i z2 = _mm512_loadu_si512(p + 128);
    __m512i z3 = _mm512_loadu_si512(p + 192);
    p += 256;
    length -= 256;
    while (length >= 256) {
        z0 = wideFold(z0, k2048, p);
        z1 = wideFold(z1, k2048, p + 64);
        z2 = wideFold(z2, k2048, p + 128);
        z3 = wideFold(z3, k2048, p + 192);
        p += 256;
        length -= 256;
    }
    __m512i z = wideFoldInto(z0, k512, z1);
    z = wideFoldInto(z, k512, z2);
    z = wideFoldInto(z, k512, z3);
    while (length >= 64) {
        z = wideFold(z, k512, p);
        p += 64;
        length -= 64;
    }
    // The register's four lanes, 16 bytes apart, into one.
    alignas(64) uint8_t lanes[64];
    _mm512_store_si512(lanes, z);
    const __m128i k128 = constantOf(support.by128);
    __m128i x = _mm_xor_si128(fold(load(lanes), k128), load(lanes + 16));
    x = _mm_xor_si128(fold(x, k128), load(lanes + 32));
    x = _mm_xor_si128(fold(x, k128), load(lanes + 48));
    return finishLanes(support, x, p, length);
}

#endif

} // namespace

extern "C" uint32_t crc32_update(uint32_t crc, const void* data, int length)
{
    if (!data || length <= 0)
        return crc;
#ifdef TAVRIX_CRC_CLMUL
    const ClmulSupport& support = clmulSupport();
    if (support.wide && length >= kWideMinimum)
        return wideUpdate(support, crc, static_cast<const uint8_t*>(data), length);
    if (support.usable && length >= kClmulMinimum)
        return clmulUpdate(support, crc, static_cast<const uint8_t*>(data), length);
#endif
    return zlibUpdate(crc, data, length);
}

extern "C" int tavrix_crc32_clmul_supported(void)
{
#ifdef TAVRIX_CRC_CLMUL
    return clmulSupport().wide ? 2 : clmulSupport().usable ? 1 : 0;
#else
    return 0;
#endif
}

extern "C" uint32_t tavrix_crc32_update_zlib(uint32_t crc, const void* data, int length)
{
    if (!data || length <= 0)
        return crc;
    return zlibUpdate(crc, data, length);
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
