/*
 * Keeps a password in fixed storage where m_size marks the used part and the rest is filler, so
 * data() must be read together with size() and has no terminating zero. Replacing the content
 * clears the old bytes first.
 */
#include "dialogs/auth/PasswordBytes.h"

#include "device/ByteHelpers.h"

#include <cstring>

namespace NS_AuthenticationDataStorageDialog {

PasswordBytes::PasswordBytes()
    : m_memory(Capacity)
    , m_bytes(m_memory.array<Capacity>(0))
{
    scrubBytes(m_bytes, Capacity);
}

PasswordBytes::PasswordBytes(const PasswordBytes& other)
    : m_memory(Capacity)
    , m_bytes(m_memory.array<Capacity>(0))
    , m_size(other.m_size)
{
    scrubBytes(m_bytes, Capacity);
    copyBytes(m_bytes, other.m_bytes, m_size);
}

PasswordBytes& PasswordBytes::operator=(const PasswordBytes& other)
{
    // Self-assignment must be skipped: clear() would destroy the bytes about to be copied.
    if (this != &other) {
        clear();
        copyBytes(m_bytes, other.m_bytes, other.m_size);
        m_size = other.m_size;
    }
    return *this;
}

PasswordBytes::~PasswordBytes()
{
    clear();
}

bool PasswordBytes::append(uint8_t byte)
{
    if (m_size >= Capacity)
        return false;
    m_bytes[m_size++] = byte;
    return true;
}

void PasswordBytes::chop()
{
    if (m_size == 0)
        return;
    --m_size;
    scrubBytes(m_bytes + m_size, 1);
}

void PasswordBytes::clear()
{
    scrubBytes(m_bytes, Capacity);
    m_size = 0;
}

void PasswordBytes::takeFrom(uint8_t* buffer, int length)
{
    clear();
    if (!buffer)
        return;
    // With length 5 and the bytes 7, 9, 0, 4, 4 this takes 7 and 9, and leaves the last three in
    // the buffer as they were.
    for (int i = 0; i < length && i < Capacity && buffer[i] != 0; ++i) {
        m_bytes[m_size++] = buffer[i];
        scrubBytes(buffer + i, 1);
    }
}

bool PasswordBytes::operator==(const PasswordBytes& other) const
{
    // Compares the used part only, since the filler can differ between equal passwords.
    return m_size == other.m_size && (m_size == 0 || std::memcmp(m_bytes, other.m_bytes, size_t(m_size)) == 0);
}

} // namespace NS_AuthenticationDataStorageDialog
