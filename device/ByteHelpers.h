#ifndef TAVRIX_BYTE_HELPERS_H
#define TAVRIX_BYTE_HELPERS_H

#include <QByteArray>
#include <QString>

#include <cstdint>

// Byte and field helpers shared by the device model and the dialogs.
// Every function tolerates a null buffer or a non-positive length where noted.

// Copies min(src.size(), len) bytes of `src` into `dst` and zero-fills the
// rest of the `len` bytes. Returns `dst` (null when `dst` is null).
uint8_t* toPinBuffer(const QByteArray& src, uint8_t* dst, int len);

// Writes the UTF-8 form of `src` zero-padded into the `len`-byte field `dst`.
// Returns null and leaves `dst` alone when the text needs `len` bytes or more
// (the field must keep at least one terminating zero).
char* toUtf8Field(const QString& src, char* dst, int len);

// Text of a NUL-terminated UTF-8 field (empty for null).
QString fromUtf8Field(const char* src);

// Single-bit operations on a byte; a bit index above 7 leaves the byte as it is
// (and tests false).
uint8_t setBit(uint8_t b, unsigned i);
uint8_t clearBit(uint8_t b, unsigned i);
bool testBit(uint8_t b, unsigned i);
bool testBitClear(uint8_t b, unsigned i);

// Plain copy and fill: nothing for a null buffer or len <= 0.
void copyBytes(void* dst, const void* src, int len);
void fillBytes(void* buf, uint8_t value, int len);
// Byte comparison; false when either pointer is null.
bool sameBytes(const void* a, const void* b, int len);

// Overwrites a buffer with bytes of the process-wide pseudo-random generator,
// so that a wiped PIN or key leaves no recognisable pattern. Thread-safe.
void scrubBytes(void* buf, int len);

// Fills `buf` with `len` (1..255) non-zero bytes that are all different, drawn
// from the system's cryptographically secure generator (the output is key
// material). Returns false and leaves `buf` alone for a null buffer or a length
// outside 1..255.
bool randomDistinctBytes(uint8_t* buf, int len);

// The process-wide pseudo-random generator: seeded once at start-up, used for
// scrubbing and for non-secret choices (such as which key of a group to use).
void seedProcessRandom(quint32 seed);
quint32 processRandom();
// Uniform value in [0, bound); 0 for bound 0.
quint32 processRandomBounded(quint32 bound);

#endif
