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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray input(reinterpret_cast<const char*>(data), int(size));
    QBuffer buffer(&input);
    buffer.open(QIODevice::ReadOnly);
    QByteArray block("stale");
    QString error;
    const bool ok = KeyBackupFile::readFrom(buffer, input.size(), QStringLiteral("fuzz"), &block, &error);
    if (ok != (input.size() == KeyBlock::size) || (ok && block != input) || (!ok && (!block.isEmpty() || error.isEmpty())))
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
    QByteArray again;
    if (!KeyBackupFile::write(path, block, &error) || !KeyBackupFile::read(path, &again, &error) || again != input)
        std::abort();
    return 0;
}
