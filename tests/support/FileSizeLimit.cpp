#include "FileSizeLimit.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

namespace {

// The limit in force, and the one before it, while a FileSizeLimit lives.
std::mutex g_mutex;
bool g_active = false;
struct rlimit g_lowered = {};
struct rlimit g_before = {};

// A file created by memfd_create(): its /proc link reads "/memfd:NAME".
bool isMemoryFile(int fd)
{
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 7 && std::memcmp(target, "/memfd:", 7) == 0;
}

// Runs `call` (the C library's own function) with the earlier limit when
// `fd` is a memory file and a lowered limit is in force.
template <typename Call>
int resize(int fd, Call call)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    if (!g_active || !isMemoryFile(fd)) {
        lock.unlock();
        return call();
    }
    ::setrlimit(RLIMIT_FSIZE, &g_before);
    const int rc = call();
    const int saved = errno;
    ::setrlimit(RLIMIT_FSIZE, &g_lowered);
    errno = saved;
    return rc;
}

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

// The C library's entry points, taken in this executable: the Qt libraries
// and libwayland-cursor resolve them here first.
extern "C" {

int ftruncate(int fd, off_t length) noexcept
{
    static const auto real = next<int (*)(int, off_t)>("ftruncate");
    return resize(fd, [&] { return real(fd, length); });
}

int ftruncate64(int fd, off64_t length) noexcept
{
    static const auto real = next<int (*)(int, off64_t)>("ftruncate64");
    return resize(fd, [&] { return real(fd, length); });
}

int posix_fallocate(int fd, off_t offset, off_t length)
{
    static const auto real = next<int (*)(int, off_t, off_t)>("posix_fallocate");
    return resize(fd, [&] { return real(fd, offset, length); });
}

int posix_fallocate64(int fd, off64_t offset, off64_t length)
{
    static const auto real = next<int (*)(int, off64_t, off64_t)>("posix_fallocate64");
    return resize(fd, [&] { return real(fd, offset, length); });
}

} // extern "C"

namespace TavrixTest {

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    struct rlimit lowered = m_old;
    lowered.rlim_cur = bytes;
    std::lock_guard<std::mutex> lock(g_mutex);
    m_set = !g_active && ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    if (m_set) {
        g_active = true;
        g_lowered = lowered;
        g_before = m_old;
    }
}

FileSizeLimit::~FileSizeLimit()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (m_set) {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        g_active = false;
    }
    std::signal(SIGXFSZ, m_oldHandler);
}

} // namespace TavrixTest
