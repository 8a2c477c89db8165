// Firmware image files: whatever a user picks is read and checked before a
// byte of it goes to a token.
#include "firmware/FirmwareImage.h"

#include <QByteArray>
#include <QString>

#include <sys/mman.h>
#include <unistd.h>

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

// The files the reader is given: memory files named through /proc, so that
// each input is a real open, stat and read without a disk write.
int g_image = -1;
int g_other = -1;
QString g_imageName;
QString g_otherName;

int memoryFile(const char* name, QString* path)
{
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    *path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    return fd;
}

QByteArray& spread()
{
    static QByteArray buffer;
    return buffer;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_image = memoryFile("fuzz-firmware-image", &g_imageName);
    g_other = memoryFile("fuzz-firmware-other", &g_otherName);
    spread().reserve(FirmwareImage::ImageSize + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    check(input);

    // The first byte may ask for an input spread over a whole image (or one
    // byte less or more), so that the size rule's both sides are reached.
    // One input in eight: an image is 768 KiB to build, write and read back,
    // and its path does not depend on what the piece holds beyond the
    // version. The buffer is kept: an image-sized allocation per input cost
    // more than the checks.
    QByteArray& spread = ::spread();
    spread.resize(0);
    if (size >= 2 && (data[0] & 7) == 1) {
        const int length = FirmwareImage::ImageSize + int((data[0] >> 3) % 3) - 1;
        spread.resize(length);
        char* out = spread.data();
        // The piece repeated: copied once, then the filled part doubles (a
        // loop per piece ran 786432 times for a one-byte piece).
        size_t filled = std::min(size - 1, size_t(length));
        std::memcpy(out, data + 1, filled);
        while (filled < size_t(length)) {
            const size_t more = std::min(filled, size_t(length) - filled);
            std::memcpy(out + filled, out, more);
            filled += more;
        }
        check(spread);
    }

    // The same bytes through the file reader.
    const QByteArray& content = spread.isEmpty() ? input : spread;
    // The reader refuses a file of any other size than an image's before it
    // reads a byte: such a file only gets the size (a sparse memory file),
    // and an image-sized content is written over the last one, so neither
    // file takes or gives back pages from one input to the next.
    const bool imageSized = content.size() == FirmwareImage::ImageSize;
    const int file = imageSized ? g_image : g_other;
    if ((imageSized && pwrite(file, content.constData(), size_t(content.size()), 0) != ssize_t(content.size()))
        || (!imageSized && ftruncate(file, content.size()) != 0))
        std::abort();
    QString error;
    const FirmwareImage loaded = FirmwareImage::load(imageSized ? g_imageName : g_otherName, &error);
    if (loaded.isValid() != FirmwareImage::fromData(content).isValid() || (!loaded.isValid() && error.isEmpty()))
        std::abort();
    return 0;
}
