#ifndef TAVRIX_LOCKEDBUFFER_H
#define TAVRIX_LOCKEDBUFFER_H

#include <cassert>
#include <cstddef>
#include <cstdint>

// A small buffer for secrets (PINs, passwords) on pages of its own: locked
// in memory so that it is never swapped out, left out of core dumps, and
// scrubbed before the pages are given back. The pages are not shared with other data, so
// unlocking them on release cannot unlock anything else.
//
// Where locking is refused (a low RLIMIT_MEMLOCK) the buffer still works,
// unlocked; isLocked() tells. Not copyable.
class LockedBuffer
{
public:
    explicit LockedBuffer(std::size_t size);
    ~LockedBuffer();
    LockedBuffer(const LockedBuffer&) = delete;
    LockedBuffer& operator=(const LockedBuffer&) = delete;

    uint8_t* data() const { return m_data; }
    // The N bytes from `offset` as an array, so that a fixed-size field
    // (a PIN, a password) can live here as a reference member and keep its
    // array type (sizeof, array parameters). The range must be inside.
    template <std::size_t N>
    uint8_t (&array(std::size_t offset) const)[N]
    {
        assert(offset + N <= m_size);
        return *reinterpret_cast<uint8_t(*)[N]>(m_data + offset);
    }
    std::size_t size() const { return m_size; }
    bool isLocked() const { return m_locked; }

private:
    uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_mapped;
    bool m_locked;
};

#endif
