/*
 * Moves text, PINs and bits in and out of fixed-size fields, and supplies random bytes from two
 * sources. Scrubbing and the processRandom functions draw from one generator behind a mutex, which
 * runs from seed 1 until seedProcessRandom reseeds it. randomDistinctBytes uses the system's
 * generator instead and does not touch that shared state.
 */
#include "device/ByteHelpers.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <cstring>

namespace {

// Workers scrub their PIN copies too, so the shared generator is locked.
struct ProcessRandom
{
    QMutex mutex;
    QRandomGenerator generator{1u};
};

ProcessRandom& processRandomState()
{
    // Built on first use, which the language makes thread-safe, so it also works during the
    // start-up of other static objects.
    static ProcessRandom state;
    return state;
}

} // namespace

uint8_t* toPinBuffer(const QByteArray& src, uint8_t* dst, int len)
{
    if (!dst || len <= 0)
        return dst;
    const int n = qMin(src.size(), len);
    if (n > 0)
        std::memcpy(dst, src.constData(), size_t(n));
    if (len > n)
        std::memset(dst + n, 0, size_t(len - n));
    return dst;
}

char* toUtf8Field(const QString& src, char* dst, int len)
{
    if (!dst || len <= 0)
        return nullptr;
    QByteArray utf8 = src.toUtf8();
    // Equality is refused too, to keep room for the zero: a 256-byte field takes 255 bytes of
    // text.
    if (utf8.size() >= len) {
        scrubBytes(utf8.data(), utf8.size());
        return nullptr;
    }
    std::memcpy(dst, utf8.constData(), size_t(utf8.size()));
    std::memset(dst + utf8.size(), 0, size_t(len - utf8.size()));
    scrubBytes(utf8.data(), utf8.size());
    return dst;
}

QString fromUtf8Field(const char* src)
{
    if (!src)
        return QString();
    return QString::fromUtf8(src);
}

uint8_t setBit(uint8_t b, unsigned i)
{
    return i > 7 ? b : uint8_t(b | (1u << i));
}

uint8_t clearBit(uint8_t b, unsigned i)
{
    return i > 7 ? b : uint8_t(b & ~(1u << i));
}

bool testBit(uint8_t b, unsigned i)
{
    return i <= 7 && (b & (1u << i)) != 0;
}

bool testBitClear(uint8_t b, unsigned i)
{
    return i <= 7 && (b & (1u << i)) == 0;
}

void copyBytes(void* dst, const void* src, int len)
{
    if (!dst || !src || len <= 0)
        return;
    // memmove, so source and destination may overlap.
    std::memmove(dst, src, size_t(len));
}

void fillBytes(void* buf, uint8_t value, int len)
{
    if (!buf || len <= 0)
        return;
    std::memset(buf, value, size_t(len));
}

bool sameBytes(const void* a, const void* b, int len)
{
    if (!a || !b)
        return false;
    // Tested after the pointers: two non-null buffers of length 0 are equal, a null one never is.
    if (len <= 0)
        return true;
    return std::memcmp(a, b, size_t(len)) == 0;
}

void scrubBytes(void* buf, int len)
{
    if (!buf || len <= 0)
        return;
    // Volatile stores: the wipe must survive even when the buffer dies next.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(buf);
    ProcessRandom& state = processRandomState();
    // Held for the whole buffer. The mutex is not recursive, so code that already holds it must
    // not call scrubBytes.
    QMutexLocker lock(&state.mutex);
    // The generator fills a block of words at a time and all four bytes of
    // each are used: a megabyte file buffer takes well under a millisecond,
    // where a number per byte took several.
    quint32 words[64];
    for (int at = 0; at < len; at += int(sizeof words)) {
        state.generator.fillRange(words);
        const int n = qMin(len - at, int(sizeof words));
        // Word stores need a full 256-byte block at an aligned address. An aligned 300-byte buffer
        // gets one such block and its last 44 bytes one at a time.
        if (n == int(sizeof words) && reinterpret_cast<quintptr>(p + at) % alignof(quint32) == 0) {
            volatile quint32* w = reinterpret_cast<volatile quint32*>(p + at);
            for (int i = 0; i < 64; ++i)
                w[i] = words[i];
            continue;
        }
        // Takes each word's low byte first: byte 5 comes from bits 8 to 15 of words[1].
        for (int i = 0; i < n; ++i)
            p[at + i] = uint8_t(words[i / 4] >> (8 * (i % 4)));
    }
}

bool randomDistinctBytes(uint8_t* buf, int len)
{
    if (!buf || len <= 0 || len > 255)
        return false;
    bool used[256] = {};
    // Marking 0 as used keeps it out of the result. That leaves 255 values, hence the upper limit
    // on `len`.
    used[0] = true;
    QRandomGenerator* secure = QRandomGenerator::system();
    quint32 pool = 0;
    int poolBytes = 0;
    for (int i = 0; i < len; ++i) {
        uint8_t value = 0;
        // Each 32-bit draw gives four candidates. A repeated one is dropped and the next tried;
        // since `len` is at most 255, an unused value is always left.
        do {
            if (poolBytes == 0) {
                pool = secure->generate();
                poolBytes = 4;
            }
            value = uint8_t(pool);
            pool >>= 8;
            --poolBytes;
        } while (used[value]);
        used[value] = true;
        buf[i] = value;
    }
    pool = 0;
    return true;
}

void seedProcessRandom(quint32 seed)
{
    ProcessRandom& state = processRandomState();
    QMutexLocker lock(&state.mutex);
    state.generator.seed(seed);
}

quint32 processRandom()
{
    ProcessRandom& state = processRandomState();
    QMutexLocker lock(&state.mutex);
    return state.generator.generate();
}

quint32 processRandomBounded(quint32 bound)
{
    if (bound == 0)
        return 0;
    ProcessRandom& state = processRandomState();
    QMutexLocker lock(&state.mutex);
    return state.generator.bounded(bound);
}
