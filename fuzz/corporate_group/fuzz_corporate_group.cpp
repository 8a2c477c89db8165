// libFuzzer target: the cipher engine reading the token's corporate key
// group before it encrypts with one of its keys: the group's slot, then the
// key slots in requests of 255, through the protocol library's list
// commands; then the container it wrote is decrypted with the group it
// keeps. Input: the refusal of fuzz/support/ReplyTransport.h (two bytes),
// the group's slot (254 bytes: a 16-bit status, the name field, the
// digest), then used key slots of 34 bytes each: the slot number (two
// bytes, little-endian, taken modulo 512) and the slot's 32 bytes (a 16-bit
// status, the digest, the group number). Every other key slot is free; the
// stream commands that follow read free bytes.
#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "fuzz/support/ReplyTransport.h"
#include "protocol/tavrix_bytes.h"
#include "protocol/tavrix_constants.h"
#include "transactions/CryptographicTransformationData.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const uint8_t kPin[16] = {'1', '2', '3', '4'};
// The group asked for; key slots name it in their last two bytes.
constexpr int kGroup = 1;
constexpr size_t kHeader = 2;
constexpr size_t kGroupBytes = TAVRIX_LIST_SIZE_CORPORATE_GROUP;
constexpr size_t kKeyBytes = size_t(TAVRIX_SLOTS_CORPORATE_KEYS) * TAVRIX_LIST_SIZE_CORPORATE_KEY;
constexpr size_t kSlotInput = 2 + TAVRIX_LIST_SIZE_CORPORATE_KEY;
constexpr int kDigest = CryptographicTransformationData::kDigestSize;

Device* g_device = nullptr;

// Not inlined, so that a report names the line of the failed check.
__attribute__((noinline)) void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static int argc = 1;
    static char name[] = "fuzz_corporate_group";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    ReplyTransport::install();
    // One token for every input, in firmware mode; its connection time is
    // written without a reply to read.
    uint8_t info[kHeader + TAVRIX_DEVICE_INFO_REPLY_SIZE] = {0xFF, 0};
    info[kHeader] = TAVRIX_REPLY_DEVICE_INFO;
    put_le32(info + kHeader + 8, TAVRIX_MODE_FIRMWARE);
    ReplyTransport::start(info, sizeof info);
    g_device = new Device(0);
    check(g_device->isOk());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeader + kGroupBytes)
        return 0;
    static uint8_t stream[kHeader + kGroupBytes + kKeyBytes];
    uint8_t* group = stream + kHeader;
    uint8_t* keys = group + kGroupBytes;
    std::memcpy(stream, data, kHeader + kGroupBytes);
    std::memset(keys, 0xFF, kKeyBytes);
    for (size_t at = kHeader + kGroupBytes; at + kSlotInput <= size; at += kSlotInput) {
        const size_t slot = get_le16(data + at) % TAVRIX_SLOTS_CORPORATE_KEYS;
        std::memcpy(keys + slot * TAVRIX_LIST_SIZE_CORPORATE_KEY, data + at + 2, TAVRIX_LIST_SIZE_CORPORATE_KEY);
    }
    // The digests of the group's used keys, as the token lists them.
    QSet<QByteArray> digests;
    for (size_t slot = 0; slot < size_t(TAVRIX_SLOTS_CORPORATE_KEYS); ++slot) {
        const uint8_t* key = keys + slot * TAVRIX_LIST_SIZE_CORPORATE_KEY;
        if (get_le16(key) != TAVRIX_RECORD_EMPTY && get_le16(key + 2 + kDigest) == kGroup)
            digests.insert(QByteArray(reinterpret_cast<const char*>(key + 2), kDigest));
    }
    const QByteArray groupDigest(reinterpret_cast<const char*>(group + 2 + TAVRIX_CORPORATE_GROUP_NAME_SIZE), kDigest);
    // Which key of the group encrypts is drawn from this generator.
    seedProcessRandom(quint32(size));
    ReplyTransport::start(stream, sizeof stream);

    const QByteArray plain("corporate data to encrypt, 40 bytes long");
    CryptographicTransformationData engine;
    QByteArray container("stale");
    const bool encrypted = engine.encryptData(*g_device, kPin, plain, container, CorporateKey, kGroup);
    check(encrypted == engine.errorString().isEmpty());
    if (!encrypted) {
        check(container.isEmpty());
        // A group without a key of its own is never used.
        const QString error = engine.errorString();
        if (error.startsWith(QLatin1String("Corporate key group \"")))
            check(digests.isEmpty() && error.endsWith(QLatin1String("\" doesn't contain keys."))
                  && !error.contains(QChar(0)));
        return 0;
    }
    // The container names the group's digest and one of its keys.
    check(!digests.isEmpty());
    check(container.size() == CryptographicTransformationData::kCorporateHeaderSize + plain.size());
    check(std::memcmp(container.constData(), "tvxs", 5) == 0);
    check(container.mid(5, kDigest) == groupDigest);
    check(digests.contains(container.mid(5 + kDigest, kDigest)));

    // The same engine finds the group and the key again for decryption; the
    // token may still refuse the stream.
    QByteArray back("stale");
    const bool decrypted = engine.decryptData(*g_device, kPin, container, back, CorporateKey, kGroup);
    check(decrypted == engine.errorString().isEmpty());
    check(decrypted ? back.size() == plain.size() : back.isEmpty());
    check(engine.errorString() != QLatin1String("Corporate key group for source data is wrong.")
          && engine.errorString() != QLatin1String("Corporate key for source data not found."));

    // A container of another group is refused before the token is asked.
    QByteArray other = container;
    other[5] = char(other[5] ^ 1);
    check(!engine.decryptData(*g_device, kPin, other, back, CorporateKey, kGroup) && back.isEmpty()
          && engine.errorString() == QLatin1String("Corporate key group for source data is wrong."));
    return 0;
}
