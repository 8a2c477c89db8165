#ifndef TAVRIX_PASSWORD_BYTES_H
#define TAVRIX_PASSWORD_BYTES_H

#include "device/LockedBuffer.h"

#include <cstdint>

namespace NS_AuthenticationDataStorageDialog {

// A password of at most 128 bytes in a fixed buffer of its own: it never
// moves, so no stray copy is left behind by a reallocation, it is on locked
// pages left out of core dumps (each object has its own), and every byte
// that leaves it (dropped, cleared, or at the end of its life) is
// overwritten with random bytes first.
class PasswordBytes
{
public:
    enum { Capacity = 128 };

    PasswordBytes();
    PasswordBytes(const PasswordBytes& other);
    PasswordBytes& operator=(const PasswordBytes& other);
    ~PasswordBytes();

    const uint8_t* data() const { return m_bytes; }
    bool isLocked() const { return m_memory.isLocked(); }
    int size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    bool isFull() const { return m_size == Capacity; }

    // False when full.
    bool append(uint8_t byte);
    void chop();
    void clear();
    // Takes the bytes of `buffer` up to its first zero byte (at most 128),
    // scrubbing each byte of `buffer` as it is taken.
    void takeFrom(uint8_t* buffer, int length);

    bool operator==(const PasswordBytes& other) const;
    bool operator!=(const PasswordBytes& other) const { return !(*this == other); }

private:
    LockedBuffer m_memory;
    uint8_t (&m_bytes)[Capacity];
    int m_size = 0;
};

} // namespace NS_AuthenticationDataStorageDialog

#endif
