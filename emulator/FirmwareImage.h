/*
 * Firmware images as the token's loader takes them: exactly 786432 bytes,
 * the version as a 32-bit little-endian number in bytes 0 to 3 (0 is not a
 * version), the rest opaque.
 */
#ifndef TAVRIX_EMULATOR_FIRMWAREIMAGE_H
#define TAVRIX_EMULATOR_FIRMWAREIMAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace TavrixEmu {

class FirmwareImage {
public:
    // A valid test image of `version`, with filler derived from the version.
    static std::vector<uint8_t> make(uint32_t version);
    // The version of a valid image, or 0.
    static uint32_t versionOf(const uint8_t* data, size_t size);
    static bool write(const std::string& path, const std::vector<uint8_t>& image, std::string& error);
};

} // namespace TavrixEmu

#endif
