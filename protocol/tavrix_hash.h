/*
 * Digest and checksum routines shared by the protocol library and the token
 * emulator: MurmurHash3 (x86, 32-bit) for PIN digests and the reflected
 * CRC-32 register used by the random-key streams.
 */
#ifndef TAVRIX_HASH_H
#define TAVRIX_HASH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* MurmurHash3_x86_32 of `length` bytes with `seed`. */
uint32_t tavrix_murmur3_32(const void* data, size_t length, uint32_t seed);

/*
 * Folds `length` bytes into a reflected CRC-32 register (polynomial
 * 0xEDB88320). Callers start from 0xFFFFFFFF and apply no final inversion.
 * A negative or zero length leaves the register unchanged.
 */
uint32_t crc32_update(uint32_t crc, const void* data, int length);

/*
 * crc32_update folds 64 bytes or more by carry-less multiplication where the
 * processor has it, and otherwise through zlib: 2 when it has it on 64-byte
 * registers too (used from 512 bytes on), 1 on 16-byte ones only, 0 without.
 */
int tavrix_crc32_clmul_supported(void);

/* Other forms of crc32_update, kept for tests: byte at a time (the
 * reference) and zlib's (the form used without carry-less multiplication). */
uint32_t tavrix_crc32_update_bytewise(uint32_t crc, const void* data, int length);
uint32_t tavrix_crc32_update_zlib(uint32_t crc, const void* data, int length);

#ifdef __cplusplus
}
#endif

#endif
