#ifndef TAVRIX_KEY_BACKUP_FILE_H
#define TAVRIX_KEY_BACKUP_FILE_H

#include "dialogs/init/KeyBlock.h"

#include <QCoreApplication>
#include <QString>

class QIODevice;

// The key backup file: the 32768-byte key block and nothing else. It holds
// key material in the clear, so it is written owner-only and atomically.
class KeyBackupFile
{
    Q_DECLARE_TR_FUNCTIONS(KeyBackupFile)

public:
    // Reads the key block of `name` into `block`, straight from the file
    // (no buffer in between). On failure `block` is wiped and `error` says
    // why (file missing, not 32768 bytes, unreadable).
    static bool read(const QString& name, KeyBlock::Bytes& block, QString* error);

    // The content check on an open device of `size` bytes: exactly one key
    // block, read into `block` (wiped on failure). `name` only goes into the
    // messages.
    static bool readFrom(QIODevice& device, qint64 size, const QString& name, KeyBlock::Bytes& block,
                         QString* error);

    // Writes `block` to `name`: a temporary file beside it (mode 0600) is
    // filled, flushed to disk and renamed over `name`, so a failure leaves an
    // existing file as it was.
    static bool write(const QString& name, const KeyBlock::Bytes& block, QString* error);
};

#endif
