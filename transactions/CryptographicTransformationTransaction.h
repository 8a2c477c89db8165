#ifndef TAVRIX_CRYPTOGRAPHIC_TRANSFORMATION_TRANSACTION_H
#define TAVRIX_CRYPTOGRAPHIC_TRANSFORMATION_TRANSACTION_H

#include "transactions/CryptographicKeyType.h"
#include "transactions/Transaction.h"

#include "device/LockedBuffer.h"

#include "protocol/tavrix_commands.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>

class CryptographicTransformationData;

// One source the user chose: a file, or a directory whose files matching
// `filePattern` (a case-sensitive wildcard on the whole name; empty = "*")
// are taken, descending into subdirectories when `recursive`.
struct SourceEntry
{
    QString path;
    QString filePattern;
    bool recursive = false;
};

// One listed file and where its output goes, before the extension rule.
struct FileEntry
{
    QString sourcePath;
    QString destinationPath;
    qint64 size = 0;
};

// Encrypts or decrypts a list of files and directories into an output
// directory, mirroring the chosen directories there, one file after the
// other through one cipher engine (so a corporate group is read once).
//
// Built on the GUI thread (constructor, addSource), then executed once on
// the token's worker. The first failing file ends the run; files done before
// it stay. A listed file whose output would land on itself ends the run
// while the list is built, before any file is touched.
class CryptographicTransformationTransaction : public Transaction
{
    Q_OBJECT
public:
    CryptographicTransformationTransaction(const uint8_t pin[TAVRIX_PIN_SIZE], const QString& outputDirectory);
    ~CryptographicTransformationTransaction() override;

    // Before the transaction is queued only.
    void addSource(const SourceEntry& entry);

    bool execute(SPDevice spDevice) override;
    void cancel() override;
    bool isCanceled() const override;

    // The destination rules: "." + extension appended (nothing for an empty
    // extension); the file name's last extension cut, where a leading dot
    // (".profile") and dots in folder names do not count.
    static QString appendExtension(const QString& path, const QString& extension);
    static QString removeLastExtension(const QString& path);

protected:
    // Transforms one listed file; on failure stores the engine's message as
    // the transaction's error and returns false.
    virtual bool transformFile(Device& device, const FileEntry& entry) = 0;
    // Where the output of a listed file goes after this class's rule.
    virtual QString finalDestination(const FileEntry& entry) const = 0;

    // For the classes: run the engine on one file.
    bool encryptFile(Device& device, const FileEntry& entry, CryptographicKeyType keyType, int keyId);
    bool decryptFile(Device& device, const FileEntry& entry, CryptographicKeyType keyType, int keyId);

private:
    bool listSource(const QString& path, const QString& pattern, bool recursive, const QString& outDir);
    bool listFile(const QString& sourcePath, const QString& destinationPath, qint64 size);
    bool finish(bool ok);

    // The PIN is kept for the whole job, on locked pages of its own.
    LockedBuffer m_pinMemory;
    uint8_t (&m_pin)[TAVRIX_PIN_SIZE];
    QList<FileEntry> m_files;
    std::unique_ptr<CryptographicTransformationData> m_engine;
    QString m_outputDirectory;
    qint64 m_totalSize = 0;
    QList<SourceEntry> m_sources;
    // Taken before the base's mutex by cancel() and isCanceled().
    mutable std::mutex m_mutex;
};

#endif
