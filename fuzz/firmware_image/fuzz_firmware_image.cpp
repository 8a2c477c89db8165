// Firmware image files: whatever a user picks is read and checked before a
// byte of it goes to a token.
#include "firmware/FirmwareImage.h"

#include <QByteArray>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

uint32_t le32(const QByteArray& b)
{
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData());
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void check(const QByteArray& bytes)
{
    const FirmwareImage image = FirmwareImage::fromData(bytes);
    if (bytes.size() == FirmwareImage::ImageSize) {
        if (image.version() != le32(bytes) || image.isValid() != (image.version() != 0) || image.pieceCount() != 12)
            std::abort();
    } else if (image.isValid() || image.errorText().isEmpty()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    check(input);

    // The first byte may ask for an input spread over a whole image (or one
    // byte less or more), so that the size rule's both sides are reached.
    QByteArray spread;
    if (size >= 2 && (data[0] & 1)) {
        const int length = FirmwareImage::ImageSize + int((data[0] >> 1) % 3) - 1;
        spread.resize(length);
        char* out = spread.data();
        const size_t piece = size - 1;
        for (size_t at = 0; at < size_t(length); at += piece)
            std::memcpy(out + at, data + 1, std::min(piece, size_t(length) - at));
        check(spread);
    }

    // The same bytes through the file reader.
    static QTemporaryFile file;
    if (!file.isOpen() && !file.open())
        return 0;
    const QByteArray& content = spread.isEmpty() ? input : spread;
    file.resize(0);
    file.seek(0);
    file.write(content);
    file.flush();
    QString error;
    const FirmwareImage loaded = FirmwareImage::load(file.fileName(), &error);
    if (loaded.isValid() != FirmwareImage::fromData(content).isValid() || (!loaded.isValid() && error.isEmpty()))
        std::abort();
    return 0;
}
