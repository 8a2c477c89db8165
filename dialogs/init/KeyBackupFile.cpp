/*
 * Loads and saves a key block as a raw file. read() checks the file by name and hands the open
 * file to readFrom(), which fills the caller's block and confirms the length again. write() goes
 * the other way, through a temporary file and a rename. Failures return false with a translated
 * message, and a failed load also wipes the block.
 */
#include "dialogs/init/KeyBackupFile.h"

#include "protocol/tavrix_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Makes a rename in `folder` durable.
void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool KeyBackupFile::read(const QString& name, KeyBlock::Bytes& block, QString* error)
{
    // Whatever the block held goes on every failure; on success the file's
    // bytes replace it.
    const auto refuse = [&](const QString& text) {
        KeyBlock::wipe(block);
        setError(error, text);
        return false;
    };
    const QFileInfo info(name);
    if (!info.exists())
        return refuse(tr("File \"%1\" dosen't exist. Select another backup file with cryptographic keys.").arg(name));
    if (!info.isFile() || info.size() != KeyBlock::size)
        return refuse(tr("File \"%1\" is not a valid backup file with cryptographic keys: wrong size.").arg(name));
    QFile file(name);
    // Unbuffered: the keys go from the file into `block` and nowhere else.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return refuse(tr("Couldn't open file \"%1\" for reading.").arg(name));
    return readFrom(file, info.size(), name, block, error);
}

bool KeyBackupFile::readFrom(QIODevice& device, qint64 size, const QString& name, KeyBlock::Bytes& block,
                             QString* error)
{
    if (size != KeyBlock::size) {
        KeyBlock::wipe(block);
        setError(error, tr("File \"%1\" is not a valid backup file with cryptographic keys: wrong size.").arg(name));
        return false;
    }
    qint64 done = 0;
    while (done < KeyBlock::size) {
        // A read may return less than asked: after 20000 bytes the next call asks for 12768 at
        // offset 20000. End of data or an error ends the loop short.
        const qint64 n = device.read(reinterpret_cast<char*>(block) + done, KeyBlock::size - done);
        if (n <= 0)
            break;
        done += n;
    }
    // A file that changed its size since it was looked at is no key block either.
    char extra;
    // A full block is not enough: a file grown to 32769 bytes yields an extra byte here and is
    // refused.
    if (done != KeyBlock::size || device.read(&extra, 1) > 0) {
        KeyBlock::wipe(block);
        setError(error, tr("Couldn't read data from file \"%1\".").arg(name));
        return false;
    }
    return true;
}

bool KeyBackupFile::write(const QString& name, const KeyBlock::Bytes& block, QString* error)
{
    const QFileInfo info(name);
    const QString folder = info.absolutePath();
    // In the same folder, so that the rename stays within one file system. mkostemp replaces the
    // X's in place, so `temporary` then holds the real name.
    QByteArray temporary = QFile::encodeName(folder + QLatin1String("/.") + info.fileName() + QLatin1String(".XXXXXX"));
    // mkstemp creates the file with mode 0600.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        setError(error, tr("Couldn't open file \"%1\" for writing.").arg(name));
        return false;
    }
    const bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0
                         && tavrix_write_exact(fd, block, sizeof block) == 0 && ::fsync(fd) == 0;
    // Closed even after a failed write, and before the rename, as close can still report an error.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed
        || ::rename(temporary.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        ::unlink(temporary.constData());
        setError(error, tr("Couldn't write data to file \"%1\".").arg(name));
        return false;
    }
    // The file's own fsync does not cover its folder entry, which the rename changed.
    syncFolder(folder);
    return true;
}
