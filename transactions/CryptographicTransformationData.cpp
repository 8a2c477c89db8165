/*
 * Drives one cipher stream per call: the public methods add a direction and enter transformFile or
 * transformData, which wrap both ends as devices and call transform to open them and pick the
 * routine for the key type. Each routine begins a stream on the token, hands blockLoop one lambda
 * for the block command and one for the end command, and writes or checks the container header
 * where there is one. A begun stream has to be ended on each path out. Cancellation travels as a
 * true result, so isCanceled() is asked before the output is used. A loaded corporate group is
 * kept between calls.
 */
#include "transactions/CryptographicTransformationData.h"

#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "protocol/tavrix_bytes.h"
#include "protocol/tavrix_protocol.h"

#include <QBuffer>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Firmware newer than this moves 32 KiB per stream block.
constexpr uint32_t kLastSmallBlockFirmware = 146;
constexpr int kSmallBlock = 4096;
// A 1 MiB chunk is 256 small blocks or 32 large ones, so with full reads only the last block of a
// source can be short.
constexpr int kLargeBlock = 32768;

constexpr int kCorporateKeySlots = TAVRIX_SLOTS_CORPORATE_KEYS;
// The count goes to corporate_key_list as a uint8_t, and 255 is the largest value that survives
// that cast.
constexpr int kCorporateListChunk = 255;
// Compared with the first two bytes of a key record, read little-endian; a record that holds it is
// skipped.
constexpr uint16_t kFreeRecord = 0xFFFF;

// The trailing zero is part of the header, not a string terminator: sizeof gives 5, and all five
// bytes are written and compared.
const char kCorporateMagic[5] = { 't', 'v', 'x', 's', 0 };

// The files are read and written in chunks of this many bytes (a whole
// number of blocks of either size): one system call for several blocks.
constexpr int kChunkSize = 1024 * 1024;
// Written output is handed to the disk in pieces of this size while the
// stream runs, so the sync before the rename has little left to do.
constexpr qint64 kWritebackStep = 8 << 20;

// The caller's PIN, copied for one command and scrubbed when the command returned.
class PinCopy
{
public:
    explicit PinCopy(const uint8_t* pin) { copyBytes(m_pin, pin, TAVRIX_PIN_SIZE); }
    // Runs on each way out of the enclosing scope, which is why the copies below live in small
    // blocks of their own around a single command.
    ~PinCopy() { scrubBytes(m_pin, TAVRIX_PIN_SIZE); }
    PinCopy(const PinCopy&) = delete;
    PinCopy& operator=(const PinCopy&) = delete;
    const uint8_t* data() const { return m_pin; }

private:
    uint8_t m_pin[TAVRIX_PIN_SIZE];
};

QString codeText(int code)
{
    return QString::fromUtf8(error_text(code));
}

// Messages of the six stream routines: [routine][phase][file, source data].
// The file form takes the file name and the code's text, the other only the text.
const char* const kStreamMessages[6][3][2] = {
    { { QT_TRANSLATE_NOOP(
            "CryptographicTransformationData", "Failed to start encrypting file \"%1\" by random key: %2."),
          QT_TRANSLATE_NOOP(
              "CryptographicTransformationData", "Failed to start encrypting source data by random key: %1.") },
        { QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to encrypt file \"%1\" by random key: %2."),
            QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to encrypt source data by random key: %1.") },
        { QT_TRANSLATE_NOOP(
              "CryptographicTransformationData", "Failed to complete encrypting file \"%1\" by random key: %2."),
            QT_TRANSLATE_NOOP(
                "CryptographicTransformationData", "Failed to complete encrypting source data by random key: %1.") } },
    { { QT_TRANSLATE_NOOP(
            "CryptographicTransformationData", "Failed to start decrpypting file \"%1\" by random key: %2."),
          QT_TRANSLATE_NOOP(
              "CryptographicTransformationData", "Failed to start decrpypting source data by random key: %1.") },
        { QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to decrypt file \"%1\" by random key: %2."),
            QT_TRANSLATE_NOOP(
                "CryptographicTransformationData", "Failed to decrypt file source data by random key: %1.") },
        { QT_TRANSLATE_NOOP(
              "CryptographicTransformationData", "Failed to complete decrypting file \"%1\" by random key: %2."),
            QT_TRANSLATE_NOOP(
                "CryptographicTransformationData", "Failed to complete decrypting source data by random key: %1.") } },
    { { QT_TRANSLATE_NOOP(
            "CryptographicTransformationData", "Failed to start encrypting file \"%1\" by synchro key: %2."),
          QT_TRANSLATE_NOOP(
              "CryptographicTransformationData", "Failed to start encrypting source data by synchro key: %1.") },
        { QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to encrypt file \"%1\" by synchro key: %2."),
            QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to encrypt source data by synchro key: %1.") },
        { QT_TRANSLATE_NOOP(
              "CryptographicTransformationData", "Failed to complete encrypting file \"%1\" by synchro key: %2."),
            QT_TRANSLATE_NOOP("CryptographicTransformationData",
                "Failed to complete encrypting file source data by synchro key: %1.") } },
    { { QT_TRANSLATE_NOOP(
            "CryptographicTransformationData", "Failed to start decrypting file \"%1\" by synchro key: %2."),
          QT_TRANSLATE_NOOP(
              "CryptographicTransformationData", "Failed to start decrypting source data by synchro key: %1.") },
        { QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to decrypt file \"%1\" by synchro key: %2."),
            QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to decrypt source data by synchro key: %1.") },
        { QT_TRANSLATE_NOOP(
              "CryptographicTransformationData", "Failed to complete decrypting file \"%1\" by synchro key: %2."),
            QT_TRANSLATE_NOOP(
                "CryptographicTransformationData", "Failed to complete decrypting source data by synchro key: %1.") } },
    { { QT_TRANSLATE_NOOP(
            "CryptographicTransformationData", "Failed to start encrypting file \"%1\" by corporate key: %2."),
          QT_TRANSLATE_NOOP(
              "CryptographicTransformationData", "Failed to start encrypting source data by corporate key: %1.") },
        { QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to encrypt file \"%1\" by corporate key: %2."),
            QT_TRANSLATE_NOOP(
                "CryptographicTransformationData", "Failed to encrypt source data by corporate key: %1.") },
        { QT_TRANSLATE_NOOP(
              "CryptographicTransformationData", "Failed to complete encrypting file \"%1\" by corporate key: %2."),
            QT_TRANSLATE_NOOP("CryptographicTransformationData",
                "Failed to complete encrypting source data by corporate key: %1.") } },
    { { QT_TRANSLATE_NOOP(
            "CryptographicTransformationData", "Failed to start decrpypting file \"%1\" by corporate key: %2."),
          QT_TRANSLATE_NOOP(
              "CryptographicTransformationData", "Failed to start decrpypting source data by corporate key: %1.") },
        { QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to decrypt file \"%1\" by corporate key: %2."),
            QT_TRANSLATE_NOOP(
                "CryptographicTransformationData", "Failed to decrypt file source data by corporate key: %1.") },
        { QT_TRANSLATE_NOOP(
              "CryptographicTransformationData", "Failed to complete decrypting file \"%1\" by corporate key: %2."),
            QT_TRANSLATE_NOOP("CryptographicTransformationData",
                "Failed to complete decrypting source data by corporate key: %1.") } },
};

} // namespace

CryptographicTransformationData::CryptographicTransformationData(QObject* parent)
    : QObject(parent)
{
    // Run-time registration under this name lets the enum travel as an argument of queued signals
    // and slots.
    qRegisterMetaType<CryptographicKeyType>("CryptographicKeyType");
}

CryptographicTransformationData::~CryptographicTransformationData() = default;

bool CryptographicTransformationData::encryptFile(Device& device, const uint8_t pin[TAVRIX_PIN_SIZE],
    const QString& source, const QString& destination, CryptographicKeyType keyType, int keyId)
{
    return transformFile(device, pin, source, destination, keyType, keyId, true);
}

bool CryptographicTransformationData::decryptFile(Device& device, const uint8_t pin[TAVRIX_PIN_SIZE],
    const QString& source, const QString& destination, CryptographicKeyType keyType, int keyId)
{
    return transformFile(device, pin, source, destination, keyType, keyId, false);
}

bool CryptographicTransformationData::encryptData(Device& device, const uint8_t pin[TAVRIX_PIN_SIZE],
    const QByteArray& source, QByteArray& destination, CryptographicKeyType keyType, int keyId)
{
    return transformData(device, pin, source, destination, keyType, keyId, true);
}

bool CryptographicTransformationData::decryptData(Device& device, const uint8_t pin[TAVRIX_PIN_SIZE],
    const QByteArray& source, QByteArray& destination, CryptographicKeyType keyType, int keyId)
{
    return transformData(device, pin, source, destination, keyType, keyId, false);
}

void CryptographicTransformationData::cancel()
{
    // Only raises the flag. blockLoop looks at it between blocks, so a block already handed to the
    // token is finished first.
    m_canceled.store(true, std::memory_order_release);
}

bool CryptographicTransformationData::isCanceled() const
{
    return m_canceled.load(std::memory_order_acquire);
}

QString CryptographicTransformationData::errorString() const
{
    return m_errorMessage;
}

bool CryptographicTransformationData::transformFile(Device& device, const uint8_t* pin, const QString& source,
    const QString& destination, CryptographicKeyType keyType, int keyId, bool encrypt)
{
    // Cleared first because the checks for an empty message further down would otherwise find the
    // text of an earlier operation.
    m_errorMessage.clear();
    m_sourceName = source;
    m_destinationName = destination;
    QFile input(source);
    // The output goes to a temporary file in the destination's folder, moved
    // over the destination by commit() once it is complete and synced.
    // Destroyed uncommitted, the temporary file is removed and an existing
    // destination never touched.
    QSaveFile output(destination);
    bool ok = transform(device, pin, input, output, keyType, keyId, encrypt);
    // A canceled transform also returns true, so ok alone must not lead to commit(): it would put
    // a partial file over the destination. A cancel that arrives after the last block but before
    // this test discards the output as well.
    if (ok && !isCanceled()) {
        if (!output.commit())
            ok = fail(writeFailedMessage(output.errorString()));
    } else {
        output.cancelWriting();
    }
    if (!ok && m_errorMessage.isEmpty())
        m_errorMessage = tr("Unknown error");
    // Still true after a cancellation; the caller tells the two apart with isCanceled().
    return ok;
}

bool CryptographicTransformationData::transformData(Device& device, const uint8_t* pin, const QByteArray& source,
    QByteArray& destination, CryptographicKeyType keyType, int keyId, bool encrypt)
{
    m_errorMessage.clear();
    // Empty names make the message helpers choose their wording for source data instead of files.
    m_sourceName.clear();
    m_destinationName.clear();
    // QBuffer wants a pointer to a non-const array, so it gets its own QByteArray. This also lets
    // destination be the same object as source, since source is not looked at again.
    QByteArray inputBytes(source);
    QBuffer input(&inputBytes);
    QByteArray outputBytes;
    QBuffer output(&outputBytes);
    const bool ok = transform(device, pin, input, output, keyType, keyId, encrypt);
    output.close();
    // As with files, ok is also true after a cancellation, so that case has to be sent to the
    // scrubbing branch explicitly.
    if (ok && !isCanceled()) {
        destination = outputBytes;
    } else {
        // A partial result (plaintext or ciphertext) is not handed out.
        scrubBytes(outputBytes.data(), outputBytes.size());
        destination.clear();
    }
    return ok;
}

bool CryptographicTransformationData::transform(Device& device, const uint8_t* pin, QIODevice& src, QIODevice& dst,
    CryptographicKeyType keyType, int keyId, bool encrypt)
{
    // Sent before the open, so a source that then fails to open has been announced too.
    // QFile::size() also works on a closed file.
    emit started(m_sourceName, src.size());
    emit progressChanged(0);

    if (!src.open(QIODevice::ReadOnly)) {
        if (!m_sourceName.isEmpty())
            return fail(tr("Failed to open file \"%1\" for reading: %2.").arg(m_sourceName, src.errorString()));
        return fail(tr("Failed to open source data buffer for reading: %1.").arg(src.errorString()));
    }
    if (!dst.open(QIODevice::WriteOnly)) {
        // These early returns close the source by hand because they never reach the common close
        // below.
        src.close();
        if (!m_destinationName.isEmpty())
            return fail(tr("Failed to open file \"%1\" for writing: %2.").arg(m_destinationName, dst.errorString()));
        return fail(tr("Failed to open source data buffer for writing: %1.").arg(dst.errorString()));
    }
    // An output file carries the source's permission bits from its first byte
    // on, so a private file's plaintext or ciphertext never becomes readable
    // by others.
    if (auto* input = qobject_cast<QFile*>(&src)) {
        // QSaveFile derives from QFileDevice, not from QFile, hence the different cast. For byte
        // arrays the outer cast gives null and the permission step is left out.
        auto* output = qobject_cast<QFileDevice*>(&dst);
        struct stat st;
        // The order of the two calls matters: fchmod uses st only after fstat has filled it. The
        // mask keeps the nine permission bits and drops set-user-ID, set-group-ID and sticky, so a
        // mode of 0104755 becomes 0755. Working on the open descriptor changes the temporary file,
        // not the destination's name.
        if (output && (::fstat(input->handle(), &st) != 0 || ::fchmod(output->handle(), st.st_mode & 0777) != 0)) {
            // Taken before src.close(), which may make system calls that overwrite errno.
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            src.close();
            return fail(tr("Failed to open file \"%1\" for writing: %2.").arg(m_destinationName, reason));
        }
    }

    bool ok = false;
    bool known = true;
    switch (keyType) {
    case RandomKey:
        ok = encrypt ? randomEncrypt(device, pin, src, dst) : randomDecrypt(device, pin, src, dst);
        break;
    case SynchroKey:
        ok = synchroTransform(device, pin, src, dst, keyId, encrypt);
        break;
    case CorporateKey:
        ok = encrypt ? corporateEncrypt(device, pin, src, dst, keyId) : corporateDecrypt(device, pin, src, dst, keyId);
        break;
    // A value outside the enum can arrive through a cast from an integer. No stream is begun then,
    // and the call ends with the generic error text.
    default:
        known = false;
        break;
    }
    // The output is left open on purpose: QSaveFile must be finished with commit() or
    // cancelWriting() rather than close(), and transformData closes its own buffer.
    src.close();
    if (known && ok)
        return true;
    if (m_errorMessage.isEmpty())
        m_errorMessage = tr("Unknown error");
    return false;
}

// Expects a stream already begun on the token, src positioned at `done`, and dst positioned where
// the first output byte belongs. `done` is the header length when decrypting a container with a
// header and 0 otherwise, so reported progress includes the header bytes. Whatever happens in the
// loop, `end` is called once.
template <typename Block, typename End>
bool CryptographicTransformationData::blockLoop(
    Device& device, QIODevice& src, QIODevice& dst, qint64 done, Routine routine, Block block, End end)
{
    // Read once, so bytes appended to the source during the run are not processed, while a source
    // that gets shorter is noticed as an early end.
    const qint64 total = src.size();
    // Version 146 still gets 4096-byte blocks, 147 gets 32768.
    const int blockSize = device.firmwareVersion() > kLastSmallBlockFirmware ? kLargeBlock : kSmallBlock;
    // One chunk buffer for the whole operation, no larger than the source
    // needs (a tree of small files pays for no megabyte each); it holds
    // plaintext, so it is scrubbed before it goes.
    const int bufferSize = int(qMin<qint64>(kChunkSize, qMax<qint64>(blockSize, total - done)));
    QByteArray buffer(bufferSize, '\0');
    auto* data = reinterpret_cast<uint8_t*>(buffer.data());
    // Null when the output is a QBuffer, which turns off the disk hints below.
    auto* output = qobject_cast<QFileDevice*>(&dst);
    // Counting starts at the current position, which an encryption with a header has already moved
    // past the gap, for example to 12 for a random key.
    qint64 handedToDisk = dst.pos();
    // The output is as long as what is left to read. Its blocks reserved at
    // once, the writes only fill them, which costs less than allocating as
    // they go and keeps the file in one piece; the size still grows with the
    // writes. Only a hint: where it fails, the writes report any real lack
    // of space.
    if (output && total - done > kChunkSize)
        ::fallocate(output->handle(), FALLOC_FL_KEEP_SIZE, handedToDisk, total - done);
    bool ok = true;
    // A source with nothing left to read skips the loop altogether, but the stream is still ended
    // below.
    while (ok && !isCanceled() && done < total) {
        const qint64 n = src.read(buffer.data(), qMin<qint64>(bufferSize, total - done));
        if (n < 0) {
            ok = fail(readFailedMessage(src.errorString()));
            break;
        }
        if (n == 0) {
            // The source shrank while it was read.
            ok = fail(readFailedMessage(tr("it ended before its size was reached")));
            break;
        }
        // The chunk's blocks through the token; what the token transformed is
        // written even when a later block fails, as a block at a time would.
        qint64 transformed = 0;
        QString blockFailure;
        // A chunk of 10000 bytes with small blocks goes to the token as 4096, 4096 and 1808 bytes.
        // The tail is passed with its real length and no padding, which keeps the output as long
        // as the input.
        while (transformed < n && !isCanceled()) {
            const uint32_t length = uint32_t(qMin<qint64>(blockSize, n - transformed));
            // The block is transformed in place: the same buffer is written out afterwards, so the
            // input bytes are gone once this succeeds.
            const int rc = block(data + transformed, length);
            if (rc != TAVRIX_OK) {
                // Only remembered here, because the blocks before it still have to be written. If
                // that write fails as well, its message is the one reported.
                blockFailure = streamMessage(routine, BlockFailed, rc);
                break;
            }
            transformed += length;
            // Counts bytes the token has transformed; the chunk they belong to is written only
            // after the inner loop.
            emit progressChanged(done + transformed);
        }
        // After a cancel this may write part of a chunk, or nothing when transformed is 0. The
        // callers throw that output away.
        if (!writeAll(dst, buffer.constData(), transformed)) {
            ok = false;
            break;
        }
        if (!blockFailure.isEmpty()) {
            ok = fail(blockFailure);
            break;
        }
        // After a cancel this can lag behind the source's read position. That does no harm, as the
        // flag is never reset and the outer loop stops at its next test.
        done += transformed;
        if (output) {
            // Starts the disk writing what is there, without waiting for it.
            const qint64 at = dst.pos();
            // With full 1 MiB chunks this fires after each eighth one. For 20 MiB of output it
            // fires twice and leaves the last 4 MiB to the sync in commit(). The result is ignored
            // because this is only a hint.
            if (at - handedToDisk >= kWritebackStep) {
                ::sync_file_range(output->handle(), handedToDisk, at - handedToDisk, SYNC_FILE_RANGE_WRITE);
                handedToDisk = at;
            }
        }
    }
    // Failures inside the loop leave it with break, not return, so that this line and the end of
    // the stream are always reached.
    scrubBytes(data, bufferSize);
    if (!ok) {
        // The stream must be ended even now, but its code is dropped so the message of the first
        // failure stays.
        end();
        return false;
    }
    // The end command is sent for a canceled stream too; its code is then ignored, as the output
    // is not used.
    const int rc = end();
    if (isCanceled())
        return true;
    if (rc != TAVRIX_OK)
        return fail(streamMessage(routine, CompletionFailed, rc));
    return true;
}

bool CryptographicTransformationData::randomEncrypt(Device& device, const uint8_t* pin, QIODevice& src, QIODevice& dst)
{
    // The lambda below holds this by reference and passes it with each block, so its values go
    // into the header only after the stream has ended.
    StreamContext context;
    int rc;
    {
        // The inner block scrubs the copy as soon as the begin command returns, instead of keeping
        // it for the whole length of the stream.
        PinCopy copy(pin);
        rc = random_encrypt_begin(device.slot(), copy.data(), &context);
    }
    if (rc != TAVRIX_OK)
        return fail(streamMessage(RandomEncrypt, StartFailed, rc));
    // The header is written last; the gap stays zero until then.
    if (!seekOutput(dst, kRandomHeaderSize)) {
        // blockLoop, which normally ends the stream, is not reached on this path.
        random_encrypt_end(device.slot());
        return false;
    }
    const bool ok = blockLoop(
        device, src, dst, 0, RandomEncrypt,
        [&](uint8_t* data, uint32_t n) { return random_encrypt_block(device.slot(), &context, data, n); },
        [&] { return random_encrypt_end(device.slot()); });
    // Covers both early exits: false after a failure, true after a cancellation. No header is
    // written in either case, since the output is discarded.
    if (!ok || isCanceled())
        return ok;
    char header[kRandomHeaderSize];
    std::memcpy(header, context.magic, 4);
    // Big-endian whatever the host's byte order: a reference of 0x00000102 is stored as 00 00 01
    // 02.
    put_be32(reinterpret_cast<uint8_t*>(header + 4), context.keyReference);
    put_be32(reinterpret_cast<uint8_t*>(header + 8), context.crc);
    // Goes back to the start and fills the 12 bytes skipped earlier.
    return writeAt(dst, 0, header, kRandomHeaderSize);
}

bool CryptographicTransformationData::randomDecrypt(Device& device, const uint8_t* pin, QIODevice& src, QIODevice& dst)
{
    // Exactly 12 bytes is accepted: it is a container with an empty ciphertext, for which
    // blockLoop sends no block and only ends the stream.
    if (src.size() < kRandomHeaderSize)
        return fail(wrongSizeMessage());
    char header[kRandomHeaderSize];
    if (!readHeader(src, header, kRandomHeaderSize))
        return false;
    if (std::memcmp(header, TAVRIX_STREAM_MAGIC, 4) != 0)
        return fail(wrongMagicMessage());
    // Rebuilt from the header in the layout randomEncrypt writes: magic at 0, key reference at 4,
    // register at 8.
    StreamContext context;
    std::memcpy(context.magic, header, 4);
    context.keyReference = get_be32(reinterpret_cast<const uint8_t*>(header + 4));
    context.crc = get_be32(reinterpret_cast<const uint8_t*>(header + 8));
    // A register of this stream's own, so decryptions on other threads never
    // fold into it.
    RandomDecryptState state;
    int rc;
    {
        PinCopy copy(pin);
        rc = random_decrypt_begin(device.slot(), copy.data(), &context, &state);
    }
    if (rc != TAVRIX_OK)
        return fail(streamMessage(RandomDecrypt, StartFailed, rc));
    // The end command receives both the running state and the header's values. If it returns an
    // error, the plaintext has already been written to the output, and it is the caller's missing
    // commit, or its scrub, that keeps it from being handed out.
    return blockLoop(
        device, src, dst, kRandomHeaderSize, RandomDecrypt,
        [&](uint8_t* data, uint32_t n) { return random_decrypt_block(device.slot(), &state, data, n); },
        [&] { return random_decrypt_end(device.slot(), &state, &context); });
}

// Both directions share this routine because there is no header to write or check. The output does
// not record which key made it, so the caller has to supply the same key number for decryption.
bool CryptographicTransformationData::synchroTransform(
    Device& device, const uint8_t* pin, QIODevice& src, QIODevice& dst, int keyId, bool encrypt)
{
    const Routine routine = encrypt ? SynchroEncrypt : SynchroDecrypt;
    int rc;
    {
        PinCopy copy(pin);
        // The cast expects a key number that is not negative; -1 would reach the token as
        // 4294967295.
        rc = encrypt ? synchro_encrypt_begin(device.slot(), copy.data(), uint32_t(keyId))
                     : synchro_decrypt_begin(device.slot(), copy.data(), uint32_t(keyId));
    }
    if (rc != TAVRIX_OK)
        return fail(streamMessage(routine, StartFailed, rc));
    return blockLoop(
        device, src, dst, 0, routine,
        [&](uint8_t* data, uint32_t n) {
            return encrypt ? synchro_encrypt_block(device.slot(), data, n)
                           : synchro_decrypt_block(device.slot(), data, n);
        },
        [&] { return encrypt ? synchro_encrypt_end(device.slot()) : synchro_decrypt_end(device.slot()); });
}

// Reads the group's record, then goes through the token's key slots and collects those that belong
// to the group. Needs a user PIN. The result is built in a local object and stored only when
// complete, so after a failure m_corporateGroup is empty and the next call tries again.
bool CryptographicTransformationData::loadCorporateGroup(Device& device, const uint8_t* pin, int keyId)
{
    m_corporateGroup.reset();

    uint8_t group[TAVRIX_LIST_SIZE_CORPORATE_GROUP];
    int rc;
    {
        PinCopy copy(pin);
        // Asks for one record, starting at the group's own number.
        rc = corporate_group_list(device.slot(), copy.data(), TAVRIX_PIN_KIND_USER, uint32_t(keyId), 1, group);
    }
    if (rc != TAVRIX_OK)
        return fail(tr("Failed to get corporate key group: %1.").arg(codeText(rc)));
    const char* nameField = reinterpret_cast<const char*>(group + 2);
    // strnlen stops at the field's end, because a name that fills the whole field has no
    // terminating zero.
    const QString name = QString::fromUtf8(nameField, int(strnlen(nameField, TAVRIX_CORPORATE_GROUP_NAME_SIZE)));

    auto context = std::make_unique<CorporateGroupContext>();
    context->groupId = keyId;
    context->device = &device;

    QString listFailure;
    uint8_t list[kCorporateListChunk * TAVRIX_LIST_SIZE_CORPORATE_KEY];
    for (int first = 0; first < kCorporateKeySlots; first += kCorporateListChunk) {
        // The last request is cut to the slots that remain: with 600 slots, for example, the
        // counts would be 255, 255 and 90.
        const int count = qMin(kCorporateListChunk, kCorporateKeySlots - first);
        {
            PinCopy copy(pin);
            rc = corporate_key_list(
                device.slot(), copy.data(), TAVRIX_PIN_KIND_USER, uint32_t(first), uint8_t(count), list);
        }
        if (rc != TAVRIX_OK) {
            listFailure = tr("Failed to get corporate key list: %1.").arg(codeText(rc));
            // Keys found so far are dropped, since a partial list would narrow the choice when
            // encrypting and could miss the needed key when decrypting. The empty list then leads
            // to the failure below.
            context->keys.clear();
            break;
        }
        for (int i = 0; i < count; ++i) {
            const uint8_t* entry = list + i * TAVRIX_LIST_SIZE_CORPORATE_KEY;
            if (get_le16(entry) == kFreeRecord)
                continue;
            // A key record holds two bytes, the 28-byte digest and then the group number, which
            // puts the latter at offset 30.
            const int groupId = get_le16(entry + 2 + kDigestSize);
            if (groupId != keyId)
                continue;
            // The slot is counted over the whole token, not within the chunk: entry 3 of the chunk
            // that starts at 255 is slot 258. The digest is copied because the next request reuses
            // the list buffer.
            context->keys.append(CorporateKeyEntry {
                first + i, groupId, QByteArray(reinterpret_cast<const char*>(entry + 2), kDigestSize) });
        }
    }
    // The list is empty either because a request failed or because no slot belongs to the group;
    // the saved message tells which.
    if (context->keys.isEmpty()) {
        if (!listFailure.isEmpty())
            return fail(listFailure);
        return fail(tr("Corporate key group \"%1\" doesn't contain keys.").arg(name));
    }
    // In the group record the digest follows the two leading bytes and the fixed-size name field.
    context->groupDigest
        = QByteArray(reinterpret_cast<const char*>(group + 2 + TAVRIX_CORPORATE_GROUP_NAME_SIZE), kDigestSize);
    m_corporateGroup = std::move(context);
    return true;
}

bool CryptographicTransformationData::corporateEncrypt(
    Device& device, const uint8_t* pin, QIODevice& src, QIODevice& dst, int keyId)
{
    // The loaded group is reused while both the group number and the device object match. Keys
    // changed on the token in the meantime are not seen until another group or device forces a
    // reload.
    if (!m_corporateGroup || m_corporateGroup->groupId != keyId || m_corporateGroup->device != &device) {
        if (!loadCorporateGroup(device, pin, keyId))
            return false;
    }
    const CorporateGroupContext& group = *m_corporateGroup;
    // The bound is at least 1, as loadCorporateGroup refuses a group without keys. The key is
    // picked anew for each call, so files of one run may use different keys of the group.
    const CorporateKeyEntry& key = group.keys.at(int(processRandomBounded(quint32(group.keys.size()))));
    int rc;
    {
        PinCopy copy(pin);
        // The token is addressed by slot; the group number served only to find it.
        rc = corporate_encrypt_begin(device.slot(), copy.data(), uint32_t(key.slot));
    }
    if (rc != TAVRIX_OK)
        return fail(streamMessage(CorporateEncrypt, StartFailed, rc));
    if (!seekOutput(dst, kCorporateHeaderSize)) {
        // The stream has begun but blockLoop will not run to end it.
        corporate_encrypt_end(device.slot());
        return false;
    }
    const bool ok = blockLoop(
        device, src, dst, 0, CorporateEncrypt,
        [&](uint8_t* data, uint32_t n) { return corporate_encrypt_block(device.slot(), data, n); },
        [&] { return corporate_encrypt_end(device.slot()); });
    if (!ok || isCanceled())
        return ok;
    // 5 bytes of magic, 28 of group digest and 28 of key digest make the 61 bytes skipped above.
    // The key digest lets a decryption find the randomly picked key again, even when it sits in
    // another slot.
    char header[kCorporateHeaderSize];
    std::memcpy(header, kCorporateMagic, sizeof kCorporateMagic);
    std::memcpy(header + 5, group.groupDigest.constData(), kDigestSize);
    std::memcpy(header + 5 + kDigestSize, key.digest.constData(), kDigestSize);
    return writeAt(dst, 0, header, kCorporateHeaderSize);
}

bool CryptographicTransformationData::corporateDecrypt(
    Device& device, const uint8_t* pin, QIODevice& src, QIODevice& dst, int keyId)
{
    if (src.size() < kCorporateHeaderSize)
        return fail(wrongSizeMessage());
    char header[kCorporateHeaderSize];
    if (!readHeader(src, header, kCorporateHeaderSize))
        return false;
    // The zero byte is compared too, so the first four characters alone are not enough.
    if (std::memcmp(header, kCorporateMagic, sizeof kCorporateMagic) != 0)
        return fail(wrongMagicMessage());
    // The group is read from the token once for all the files of a run.
    if (!m_corporateGroup || m_corporateGroup->device != &device || m_corporateGroup->groupId != keyId) {
        if (!loadCorporateGroup(device, pin, keyId))
            return false;
    }
    const CorporateGroupContext& group = *m_corporateGroup;
    // Checked for every file, not only the one that loaded the group, so a
    // container of another group is refused whatever came before it.
    if (std::memcmp(header + 5, group.groupDigest.constData(), kDigestSize) != 0)
        return fail(tr("Corporate key group for source data is wrong."));
    // Group digest at bytes 5 to 32, key digest at 33 to 60.
    const QByteArray keyDigest(header + 5 + kDigestSize, kDigestSize);
    const CorporateKeyEntry* key = nullptr;
    for (const CorporateKeyEntry& entry : group.keys) {
        if (entry.digest == keyDigest) {
            // Pointing into the list is fine here because the group is not reloaded before this
            // call returns.
            key = &entry;
            break;
        }
    }
    // The group can match while this particular key is absent from the slots that were listed.
    if (!key)
        return fail(tr("Corporate key for source data not found."));
    int rc;
    {
        PinCopy copy(pin);
        rc = corporate_decrypt_begin(device.slot(), copy.data(), uint32_t(key->slot));
    }
    if (rc != TAVRIX_OK)
        return fail(streamMessage(CorporateDecrypt, StartFailed, rc));
    // Starts at 61, where readHeader left the source.
    return blockLoop(
        device, src, dst, kCorporateHeaderSize, CorporateDecrypt,
        [&](uint8_t* data, uint32_t n) { return corporate_decrypt_block(device.slot(), data, n); },
        [&] { return corporate_decrypt_end(device.slot()); });
}

bool CryptographicTransformationData::readHeader(QIODevice& src, char* header, int size)
{
    const qint64 n = src.read(header, size);
    if (n < 0)
        return fail(readFailedMessage(src.errorString()));
    // The callers have already checked the size, so a short read means that the source shrank in
    // between. On success src stands right behind the header, as blockLoop expects.
    if (n != size)
        return fail(readFailedMessage(tr("it ended before its size was reached")));
    return true;
}

// Moving beyond the current end is allowed for both kinds of output; the skipped bytes read as
// zeros until the header is written over them.
bool CryptographicTransformationData::seekOutput(QIODevice& dst, qint64 offset)
{
    if (!dst.seek(offset))
        return fail(writeFailedMessage(dst.errorString()));
    return true;
}

bool CryptographicTransformationData::writeAt(QIODevice& dst, qint64 offset, const char* data, int size)
{
    if (!seekOutput(dst, offset))
        return false;
    return writeAll(dst, data, size);
}

bool CryptographicTransformationData::writeAll(QIODevice& dst, const char* data, qint64 size)
{
    // A write cut short (the disk filled up) sets no error; the next one
    // fails with the reason.
    for (qint64 written = 0; written < size;) {
        const qint64 n = dst.write(data + written, size - written);
        // Zero counts as a failure too; otherwise a device that accepts nothing would keep this
        // loop running forever.
        if (n <= 0)
            return fail(writeFailedMessage(dst.errorString()));
        written += n;
    }
    return true;
}

// The enum values index kStreamMessages directly, so the order of Routine and Phase has to match
// the table. RandomDecrypt with BlockFailed, for instance, is row 1, column 1.
QString CryptographicTransformationData::streamMessage(Routine routine, Phase phase, int code) const
{
    // Both values go into one arg() call, so a "%2" inside a file name is not mistaken for a
    // placeholder.
    if (!m_sourceName.isEmpty())
        return tr(kStreamMessages[routine][phase][0]).arg(m_sourceName, codeText(code));
    return tr(kStreamMessages[routine][phase][1]).arg(codeText(code));
}

QString CryptographicTransformationData::wrongSizeMessage() const
{
    if (!m_sourceName.isEmpty())
        return tr("File \"%1\" is not a valid encrypted file: wrong size.").arg(m_sourceName);
    return tr("Invalid source data: wrong size.");
}

QString CryptographicTransformationData::wrongMagicMessage() const
{
    if (!m_sourceName.isEmpty())
        return tr("File \"%1\" is not a valid encrypted file: wrong magic number.").arg(m_sourceName);
    return tr("Invalid source data: wrong magic number.");
}

QString CryptographicTransformationData::readFailedMessage(const QString& reason) const
{
    if (!m_sourceName.isEmpty())
        return tr("Failed to read data from file \"%1\": %2.").arg(m_sourceName, reason);
    return tr("Failed to read data from source data buffer: %1.").arg(reason);
}

QString CryptographicTransformationData::writeFailedMessage(const QString& reason) const
{
    // Tests the destination's name, unlike the read message, since here the output is at fault.
    if (!m_destinationName.isEmpty())
        return tr("Failed to write data into file \"%1\": %2.").arg(m_destinationName, reason);
    return tr("Failed to write data into output buffer: %1.").arg(reason);
}

// Returns false so that callers can store the message and leave in one statement. A later call
// replaces the earlier text.
bool CryptographicTransformationData::fail(const QString& message)
{
    m_errorMessage = message;
    return false;
}
