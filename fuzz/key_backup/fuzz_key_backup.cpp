// Key backup files from anywhere: whatever the bytes, the reader accepts
// exactly one key block, and what it accepts survives a write and a read of
// a real file unchanged.
#include "dialogs/init/KeyBackupFile.h"
#include "dialogs/init/KeyBlock.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray input(reinterpret_cast<const char*>(data), int(size));
    QBuffer buffer(&input);
    buffer.open(QIODevice::ReadOnly);
    // Whatever the block held before is gone after a read, accepted or not:
    // a refused one wipes it (its first bytes are checked).
    static KeyBlock::Bytes block;
    std::memset(block, 's', 64);
    QString error;
    const bool ok = KeyBackupFile::readFrom(buffer, input.size(), QStringLiteral("fuzz"), block, &error);
    const QByteArray read = QByteArray::fromRawData(reinterpret_cast<const char*>(block), KeyBlock::size);
    if (ok != (input.size() == KeyBlock::size) || (ok && read != input)
        || (!ok && (read.startsWith(QByteArray(64, 's')) || error.isEmpty())))
        std::abort();
    if (!ok)
        return 0;

    // The writer syncs the file and its folder: on a disk that made every
    // accepted input wait for the drive, so the folder is in memory when
    // the machine has a memory file system.
    static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                 ? QStringLiteral("/dev/shm/fuzz-key-backup-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/fuzz-key-backup-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("backup.keys"));
    static KeyBlock::Bytes again;
    if (!KeyBackupFile::write(path, block, &error) || !KeyBackupFile::read(path, again, &error)
        || std::memcmp(again, data, size) != 0)
        std::abort();
    return 0;
}
