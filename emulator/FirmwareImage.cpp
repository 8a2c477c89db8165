/*
 * Builds, recognises and stores firmware images. make() writes the version where versionOf() reads
 * it back; write() stores any bytes it is given without checking them.
 */
#include "FirmwareImage.h"

#include "tavrix_bytes.h"
#include "tavrix_constants.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace TavrixEmu {

std::vector<uint8_t> FirmwareImage::make(uint32_t version)
{
    std::vector<uint8_t> image(TAVRIX_FIRMWARE_IMAGE_SIZE);
    put_le32(image.data(), version);
    // xorshift filler: looks like a binary, and is the same for one version.
    uint32_t x = version * 2654435761u + 1;
    for (size_t i = 4; i < image.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the low byte of each 32-bit state is kept, while the full state feeds the next
        // round.
        image[i] = uint8_t(x);
    }
    return image;
}

uint32_t FirmwareImage::versionOf(const uint8_t* data, size_t size)
{
    if (!data || size != TAVRIX_FIRMWARE_IMAGE_SIZE)
        return 0;
    // A stored version of 0 gives the same result as a wrong size: no valid image.
    return get_le32(data);
}

bool FirmwareImage::write(const std::string& path, const std::vector<uint8_t>& image, std::string& error)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = "cannot open " + path + " for writing: " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    // fclose() comes first so the file is closed even after a short write, and its result counts
    // because buffered data may fail only then.
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        error = "cannot write " + path + ": " + std::strerror(errno);
    return ok;
}

} // namespace TavrixEmu
