#include "LinkFrame.h"

#include "tavrix_bytes.h"

namespace TavrixEmu {

LinkFrame::Parse LinkFrame::parseRequest(const uint8_t* buffer, size_t size, Request& request, size_t& frameSize)
{
    frameSize = 0;
    // The fixed fields can be judged as soon as they arrive, so a bad peer is
    // dropped without waiting for a whole header.
    if (size >= 1 && buffer[0] != Version)
        return Parse::Malformed;
    if (size >= 2 && buffer[1] > DataIn)
        return Parse::Malformed;
    if (size >= 3 && buffer[2] != 0)
        return Parse::Malformed;
    if (size >= 4 && buffer[3] != 0)
        return Parse::Malformed;
    if (size < RequestHeaderSize)
        return Parse::NeedMore;
    uint8_t direction = buffer[1];
    uint32_t length = get_le32(buffer + LINK_LENGTH_OFFSET);
    if (length > MaxTransfer)
        return Parse::Malformed;
    if ((direction == NoData) != (length == 0))
        return Parse::Malformed;
    size_t total = RequestHeaderSize + (direction == DataOut ? length : 0);
    if (size < total)
        return Parse::NeedMore;
    request.direction = direction;
    request.length = length;
    request.cdb = buffer + LINK_CDB_OFFSET;
    request.data = direction == DataOut ? buffer + RequestHeaderSize : nullptr;
    frameSize = total;
    return Parse::Complete;
}

void LinkFrame::encodeReplyHeader(uint8_t header[ReplyHeaderSize], uint8_t scsiStatus, size_t senseLength,
                                  size_t dataLength)
{
    header[0] = Version;
    header[1] = scsiStatus;
    header[2] = uint8_t(senseLength);
    header[3] = 0;
    put_le32(header + LINK_LENGTH_OFFSET, uint32_t(dataLength));
}

void LinkFrame::appendReply(std::vector<uint8_t>& out, uint8_t scsiStatus, const uint8_t* sense, size_t senseLength,
                            const uint8_t* data, size_t dataLength)
{
    if (!sense)
        senseLength = 0;
    if (!data)
        dataLength = 0;
    if (senseLength > MaxSense)
        senseLength = MaxSense;
    if (dataLength > MaxTransfer)
        dataLength = MaxTransfer;
    size_t start = out.size();
    out.resize(start + ReplyHeaderSize);
    encodeReplyHeader(out.data() + start, scsiStatus, senseLength, dataLength);
    out.insert(out.end(), sense, sense + senseLength);
    out.insert(out.end(), data, data + dataLength);
}

} // namespace TavrixEmu
