#include "StateFile.h"

#include "tavrix_io.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <dirent.h>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace TavrixEmu {

namespace {

constexpr size_t kMaxStateFile = 32u * 1024u * 1024u;

std::string errnoText(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

std::string directoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace

StateFile::StateFile(std::string path) : m_path(std::move(path)) {}

StateFile::~StateFile()
{
    unlock();
}

bool StateFile::lock(std::string& error, bool* busy)
{
    if (busy)
        *busy = false;
    if (m_lockFd >= 0)
        return true;
    std::string lockPath = m_path + ".lock";
    // Never through a link (a dangling one would have its target created),
    // and never waiting on something that is not a file.
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        error = errno == ELOOP ? "refusing lock file " + lockPath + ": it is a symbolic link"
                               : errnoText("cannot open lock file", lockPath);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        error = "refusing lock file " + lockPath + ": not a regular file of this user";
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) {
            if (busy)
                *busy = true;
            error = "state file " + m_path + " is in use by another running emulator";
        } else {
            errno = e;
            error = errnoText("cannot lock", lockPath);
        }
        return false;
    }
    m_lockFd = fd;
    removeStaleTemporaries();
    return true;
}

void StateFile::removeStaleTemporaries() const
{
    // A save cut short by a kill leaves its temporary file; with the lock
    // held, none of them can belong to a running save.
    std::string dir = directoryOf(m_path);
    std::string base = m_path.substr(m_path.rfind('/') == std::string::npos ? 0 : m_path.rfind('/') + 1);
    std::string prefix = base + ".tmp-";
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
            ::unlinkat(::dirfd(d), name.c_str(), 0);
    }
    ::closedir(d);
}

void StateFile::unlock()
{
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

bool StateFile::load(TokenState& state, bool& exists, std::string& error) const
{
    exists = false;
    // Not through a link, and without waiting: a FIFO or a device opens at
    // once and is refused below.
    int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        exists = true;
        error = errno == ELOOP ? "refusing state file " + m_path + ": it is a symbolic link (the file was left unchanged)"
                               : errnoText("cannot open state file", m_path);
        return false;
    }
    exists = true;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "refusing state file " + m_path + ": not a regular file";
        return false;
    }
    // PINs and keys are in it: only a file that no one else could have
    // written is this user's token.
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        ::close(fd);
        error = "refusing state file " + m_path
            + ": it belongs to another user or others may write to it (the file was left unchanged)";
        return false;
    }
    if (st.st_size <= 0 || size_t(st.st_size) > kMaxStateFile) {
        ::close(fd);
        error = "refusing state file " + m_path + ": empty or too large to be a token state (the file was left unchanged)";
        return false;
    }
    std::vector<uint8_t> bytes(size_t(st.st_size));
    const bool read = tavrix_read_exact(fd, bytes.data(), bytes.size()) == 0;
    ::close(fd);
    if (!read) {
        error = "cannot read state file " + m_path;
        return false;
    }
    std::string why;
    bool ok = TokenState::deserialize(bytes.data(), bytes.size(), state, why);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (!ok) {
        error = "refusing state file " + m_path + ": " + why + " (the file was left unchanged)";
        return false;
    }
    return true;
}

bool StateFile::save(const TokenState& state, std::string& error) const
{
    std::vector<uint8_t> bytes = state.serialize();
    std::string tmp = m_path + ".tmp-XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
        error = errnoText("cannot create temporary file beside", m_path);
        return false;
    }
    bool ok = ::fchmod(fd, 0600) == 0 && tavrix_write_exact(fd, bytes.data(), bytes.size()) == 0 && ::fsync(fd) == 0;
    int e = errno;
    ::close(fd);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (!ok || ::rename(name.data(), m_path.c_str()) != 0) {
        if (ok)
            e = errno;
        ::unlink(name.data());
        errno = e;
        error = errnoText("cannot write state file", m_path);
        return false;
    }
    // Make the rename itself durable.
    int dir = ::open(directoryOf(m_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace TavrixEmu
