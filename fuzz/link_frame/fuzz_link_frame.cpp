// libFuzzer target: the reply-frame decoder of the virtual link, fed from
// memory as a socket would feed it. Input: direction byte, two bytes of
// (asked - 1), then the peer's bytes.
#include "protocol/link_frame.h"
#include "protocol/tavrix_bytes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
};

int readFrom(void* context, uint8_t* buffer, size_t length)
{
    Source* source = static_cast<Source*>(context);
    if (source->size < length)
        return -1;
    std::memcpy(buffer, source->data, length);
    source->data += length;
    source->size -= length;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const int direction = data[0] % 3;
    const uint32_t asked = direction == LINK_DIR_IN ? uint32_t(get_le16(data + 1)) + 1u : 0u;
    Source source{data + 3, size - 3};
    // Exactly sized buffers: any write past the allowed lengths is caught.
    std::vector<uint8_t> sense(LINK_MAX_SENSE);
    std::vector<uint8_t> reply(asked ? asked : 1);
    LinkReply result;
    const int outcome = link_read_reply(readFrom, &source, direction, asked, sense.data(), reply.data(), asked, &result);
    if (outcome == LINK_OK) {
        const bool good = result.scsiStatus == 0x00 && result.senseLength == 0
            && (direction == LINK_DIR_IN ? result.dataLength <= asked : result.dataLength == 0u);
        const bool check = result.scsiStatus == 0x02 && result.senseLength >= LINK_MIN_CHECK_SENSE
            && result.senseLength <= LINK_MAX_SENSE && result.dataLength == 0;
        if (!good && !check)
            __builtin_trap();
    } else if (outcome != LINK_E_IO && outcome != LINK_E_MALFORMED) {
        __builtin_trap();
    }
    return 0;
}
