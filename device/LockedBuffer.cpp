#include "device/LockedBuffer.h"

#include "device/ByteHelpers.h"

#include <new>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

LockedBuffer::LockedBuffer(std::size_t size)
    : m_data(nullptr)
    , m_size(size)
    , m_mapped(0)
    , m_locked(false)
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    m_mapped = (size + page - 1) / page * page;
    if (m_mapped == 0)
        m_mapped = page;
    void* pages = mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
    m_data = static_cast<uint8_t*>(pages);
    // Fresh anonymous pages are zero. Neither call is fatal: without them the
    // buffer is as safe as ordinary memory.
    madvise(pages, m_mapped, MADV_DONTDUMP);
    // The system call itself: the sanitizers' mlock() does nothing and
    // reports success.
    m_locked = syscall(SYS_mlock, pages, m_mapped) == 0;
}

LockedBuffer::~LockedBuffer()
{
    scrubBytes(m_data, int(m_size));
    if (m_locked)
        syscall(SYS_munlock, m_data, m_mapped);
    munmap(m_data, m_mapped);
}
