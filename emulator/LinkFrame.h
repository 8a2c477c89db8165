/*
 * Frames of the virtual token link (docs/virtual-token-link.md): decoding of
 * request frames read from a drive socket and encoding of reply frames.
 * Pure functions over byte buffers, so the decoder can be fuzzed alone.
 */
#ifndef TAVRIX_EMULATOR_LINKFRAME_H
#define TAVRIX_EMULATOR_LINKFRAME_H

#include "tavrix_link.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TavrixEmu {

class LinkFrame {
public:
    enum : uint8_t { Version = LINK_VERSION };
    enum Direction : uint8_t { NoData = LINK_DIR_NONE, DataOut = LINK_DIR_OUT, DataIn = LINK_DIR_IN };
    enum : size_t {
        RequestHeaderSize = LINK_REQUEST_HEADER_SIZE,
        ReplyHeaderSize = LINK_REPLY_HEADER_SIZE,
        MaxTransfer = LINK_MAX_TRANSFER,
        MaxSense = LINK_MAX_SENSE
    };

    struct Request {
        uint8_t direction = NoData;
        uint32_t length = 0;         // data that follows (out) or asked for (in)
        const uint8_t* cdb = nullptr;
        const uint8_t* data = nullptr; // outgoing data, `length` bytes for DataOut
    };

    enum class Parse { NeedMore, Malformed, Complete };

    // Looks at the start of `buffer`. Complete: `request` points into the
    // buffer and `frameSize` is the number of bytes the frame takes.
    // Malformed: the peer broke a rule; the connection must be closed.
    static Parse parseRequest(const uint8_t* buffer, size_t size, Request& request, size_t& frameSize);

    // The 8-byte header of a reply frame; the lengths must be within the
    // limits (appendReply cuts them first).
    static void encodeReplyHeader(uint8_t header[ReplyHeaderSize], uint8_t scsiStatus, size_t senseLength,
                                  size_t dataLength);

    // Appends one reply frame. Sense is cut at 128 bytes and data at 65536.
    static void appendReply(std::vector<uint8_t>& out, uint8_t scsiStatus, const uint8_t* sense, size_t senseLength,
                            const uint8_t* data, size_t dataLength);
};

} // namespace TavrixEmu

#endif
