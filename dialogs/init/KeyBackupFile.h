#ifndef TAVRIX_KEY_BACKUP_FILE_H
#define TAVRIX_KEY_BACKUP_FILE_H

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

class QIODevice;

// The key backup file: the 32768-byte key block and nothing else. It holds
// key material in the clear, so it is written owner-only and atomically.
class KeyBackupFile
{
    Q_DECLARE_TR_FUNCTIONS(KeyBackupFile)

public:
    // Reads the key block of `name` into `block`. On failure `block` is
    // empty and `error` says why (file missing, not 32768 bytes, unreadable).
    static bool read(const QString& name, QByteArray* block, QString* error);

    // The content check on an open device of `size` bytes: exactly one key
    // block. `name` only goes into the messages.
    static bool readFrom(QIODevice& device, qint64 size, const QString& name, QByteArray* block, QString* error);

    // Writes `block` to `name`: a temporary file beside it (mode 0600) is
    // filled, flushed to disk and renamed over `name`, so a failure leaves an
    // existing file as it was.
    static bool write(const QString& name, const QByteArray& block, QString* error);
};

#endif
