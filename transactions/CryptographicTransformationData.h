#ifndef TAVRIX_CRYPTOGRAPHIC_TRANSFORMATION_DATA_H
#define TAVRIX_CRYPTOGRAPHIC_TRANSFORMATION_DATA_H

#include "transactions/CryptographicKeyType.h"

#include "protocol/tavrix_commands.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <memory>

class Device;
class QIODevice;

// Pushes a file or a byte array through the token's cipher and frames the
// result as the encrypted container:
//
//   random key     "tvxs", key reference (BE32), integrity register (BE32), ciphertext
//   synchro key    ciphertext only
//   corporate key  "tvxs", 0, group digest (28), key digest (28), ciphertext
//
// The ciphertext is as long as the plaintext. Every cipher operation happens
// on the token; this class reads the source in blocks (4096 bytes, or 32768
// on firmware newer than 146), hands each to the token and writes what comes
// back. The files are read and written a 1 MiB chunk of blocks at a time.
//
// Files are written to a temporary file beside the destination, which is
// moved over the destination only once complete and synced, and which gets
// the source's permission bits: a failed or canceled run leaves an existing
// destination as it was and no partial output.
//
// One thread at a time uses an engine (a transaction's worker, or the GUI
// thread for short texts); cancel() may come from any thread. The PIN passed
// in is copied into a local buffer around each command that needs it and
// that copy is scrubbed right after; the engine keeps no PIN.
class CryptographicTransformationData : public QObject
{
    Q_OBJECT
public:
    explicit CryptographicTransformationData(QObject* parent = nullptr);
    ~CryptographicTransformationData() override;

    // keyId: the synchro key number, the corporate group id, ignored for
    // random keys. Return false with errorString() set on failure; true when
    // done or canceled.
    bool encryptFile(Device& device, const uint8_t pin[TAVRIX_PIN_SIZE], const QString& source,
        const QString& destination, CryptographicKeyType keyType, int keyId);
    bool decryptFile(Device& device, const uint8_t pin[TAVRIX_PIN_SIZE], const QString& source,
        const QString& destination, CryptographicKeyType keyType, int keyId);
    // `destination` is replaced by the result; it is left empty on failure.
    bool encryptData(Device& device, const uint8_t pin[TAVRIX_PIN_SIZE], const QByteArray& source,
        QByteArray& destination, CryptographicKeyType keyType, int keyId);
    bool decryptData(Device& device, const uint8_t pin[TAVRIX_PIN_SIZE], const QByteArray& source,
        QByteArray& destination, CryptographicKeyType keyType, int keyId);

    // Never reset: an engine is not used again after a cancellation.
    void cancel();
    bool isCanceled() const;

    // The last operation's failure; empty after one that succeeded.
    QString errorString() const;

    // Header sizes of the containers.
    static constexpr int kRandomHeaderSize = 12;
    static constexpr int kCorporateHeaderSize = 61;
    static constexpr int kDigestSize = 28;

signals:
    // An operation begins: the source's path (empty for byte arrays) and size.
    void started(const QString& msg, qint64 size);
    // Bytes of the source consumed so far, once per block.
    void progressChanged(qint64 value);

private:
    struct CorporateKeyEntry
    {
        int slot; // key slot in the token
        int groupId; // group field of the slot
        QByteArray digest;
    };
    struct CorporateGroupContext
    {
        int groupId = -1;
        const Device* device = nullptr; // compared by identity only
        QByteArray groupDigest;
        QVector<CorporateKeyEntry> keys;
    };
    // Which message row of a stream routine applies.
    enum Routine { RandomEncrypt, RandomDecrypt, SynchroEncrypt, SynchroDecrypt, CorporateEncrypt, CorporateDecrypt };
    enum Phase { StartFailed, BlockFailed, CompletionFailed };

    bool transformFile(Device& device, const uint8_t* pin, const QString& source, const QString& destination,
        CryptographicKeyType keyType, int keyId, bool encrypt);
    bool transformData(Device& device, const uint8_t* pin, const QByteArray& source, QByteArray& destination,
        CryptographicKeyType keyType, int keyId, bool encrypt);
    bool transform(Device& device, const uint8_t* pin, QIODevice& src, QIODevice& dst, CryptographicKeyType keyType,
        int keyId, bool encrypt);

    bool randomEncrypt(Device& device, const uint8_t* pin, QIODevice& src, QIODevice& dst);
    bool randomDecrypt(Device& device, const uint8_t* pin, QIODevice& src, QIODevice& dst);
    bool synchroTransform(Device& device, const uint8_t* pin, QIODevice& src, QIODevice& dst, int keyId, bool encrypt);
    bool corporateEncrypt(Device& device, const uint8_t* pin, QIODevice& src, QIODevice& dst, int keyId);
    bool corporateDecrypt(Device& device, const uint8_t* pin, QIODevice& src, QIODevice& dst, int keyId);
    bool loadCorporateGroup(Device& device, const uint8_t* pin, int keyId);

    // Reads the source from `done` to its end block by block through
    // `block`, writing each result; ends the stream with `end`. True when
    // complete or canceled.
    template <typename Block, typename End>
    bool blockLoop(Device& device, QIODevice& src, QIODevice& dst, qint64 done, Routine routine, Block block, End end);

    // Header reads and writes with the wording of this engine.
    bool readHeader(QIODevice& src, char* header, int size);
    bool writeAt(QIODevice& dst, qint64 offset, const char* data, int size);
    bool writeAll(QIODevice& dst, const char* data, qint64 size);
    bool seekOutput(QIODevice& dst, qint64 offset);

    QString streamMessage(Routine routine, Phase phase, int code) const;
    QString wrongSizeMessage() const;
    QString wrongMagicMessage() const;
    QString readFailedMessage(const QString& reason) const;
    QString writeFailedMessage(const QString& reason) const;
    bool fail(const QString& message);

    QString m_errorMessage;
    std::atomic<bool> m_canceled { false };
    QString m_sourceName;
    QString m_destinationName;
    std::unique_ptr<CorporateGroupContext> m_corporateGroup;
};

#endif
