#ifndef TAVRIX_TESTS_FILE_SIZE_LIMIT_H
#define TAVRIX_TESTS_FILE_SIZE_LIMIT_H

#include <sys/resource.h>

namespace TavrixTest {

// A full disk for the files this process writes: lowers the process's file
// size limit (RLIMIT_FSIZE) for as long as it lives, and a write past it
// fails (EFBIG) instead of the signal ending the process.
//
// A real full disk leaves files in memory alone, and a Wayland client's
// window buffers are such files (memfd), sized with ftruncate() or
// posix_fallocate() each time a window needs a new one: under the limit they
// would fail, nothing would paint and the windows under test would wait for
// ever. So while a limit is set, the resizing of a memory file, and only
// that, runs with the limit raised again (FileSizeLimit.cpp takes those
// calls in this executable). Limits do not nest.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool isSet() const { return m_set; }

private:
    struct rlimit m_old = {};
    void (*m_oldHandler)(int) = nullptr;
    bool m_set = false;
};

} // namespace TavrixTest

#endif
