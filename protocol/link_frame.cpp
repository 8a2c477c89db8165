/*
 * Builds the request header and decodes the reply frame of a byte-stream link to a token. A
 * request whose direction and length do not fit together is refused before anything is encoded.
 * link_read_reply pulls header, sense and data in that order through the caller's reader, and has
 * link_check_reply_header judge the header before it reads on. Nothing is kept between calls, so
 * the caller must pass the direction and length of its request again when reading the answer.
 */
#include "link_frame.h"

#include "tavrix_bytes.h"
#include "tavrix_constants.h"

#include <cstring>

namespace {

// An unknown direction fails here, before the encoder narrows it to one byte.
bool requestValid(int direction, uint32_t length)
{
    switch (direction) {
    case LINK_DIR_NONE:
        return length == 0;
    case LINK_DIR_OUT:
    case LINK_DIR_IN:
        return length >= 1 && length <= LINK_MAX_TRANSFER;
    default:
        return false;
    }
}

} // namespace

extern "C" int link_encode_request_header(uint8_t header[LINK_REQUEST_HEADER_SIZE], int direction, uint32_t length,
                                          const uint8_t cdb[16])
{
    if (!header || !cdb || !requestValid(direction, length))
        return LINK_E_ARGUMENT;
    header[0] = LINK_VERSION;
    header[1] = uint8_t(direction);
    // Written explicitly because the caller's array may be uninitialised.
    header[2] = 0;
    header[3] = 0;
    put_le32(header + LINK_LENGTH_OFFSET, length);
    std::memcpy(header + LINK_CDB_OFFSET, cdb, TAVRIX_CDB_SIZE);
    return LINK_OK;
}

extern "C" int link_check_reply_header(const uint8_t header[LINK_REPLY_HEADER_SIZE], int direction, uint32_t asked,
                                       uint8_t* senseLength, uint32_t* dataLength)
{
    if (!header || !senseLength || !dataLength)
        return LINK_E_ARGUMENT;
    // The asked length counts only for LINK_DIR_IN; replies to the other directions may carry no
    // data.
    if (direction != LINK_DIR_NONE && direction != LINK_DIR_OUT && !(direction == LINK_DIR_IN && requestValid(direction, asked)))
        return LINK_E_ARGUMENT;
    const uint8_t version = header[0];
    const uint8_t status = header[1];
    const uint8_t sense = header[2];
    const uint32_t data = get_le32(header + LINK_LENGTH_OFFSET);
    if (version != LINK_VERSION || header[3] != 0)
        return LINK_E_MALFORMED;
    // With 512 bytes asked, a GOOD reply announcing 100 passes and one announcing 513 is
    // malformed.
    if (status == TAVRIX_SCSI_GOOD) {
        if (sense != 0)
            return LINK_E_MALFORMED;
        // An answer shorter than asked is the token's whole answer; the
        // caller treats the rest as zero bytes, as a device's residual.
        if (direction == LINK_DIR_IN ? data > asked : data != 0u)
            return LINK_E_MALFORMED;
    } else if (status == TAVRIX_SCSI_CHECK_CONDITION) {
        if (sense < LINK_MIN_CHECK_SENSE || sense > LINK_MAX_SENSE || data != 0)
            return LINK_E_MALFORMED;
    } else {
        return LINK_E_MALFORMED;
    }
    *senseLength = sense;
    *dataLength = data;
    return LINK_OK;
}

extern "C" int link_read_reply(LinkReadFn read, void* context, int direction, uint32_t asked, uint8_t* sense,
                               uint8_t* data, size_t dataCapacity, LinkReply* reply)
{
    // Outside LINK_DIR_IN the data buffer may be null, because the header check then forces the
    // data length to 0.
    if (!read || !sense || !reply || (direction == LINK_DIR_IN && (!data || dataCapacity < asked)))
        return LINK_E_ARGUMENT;
    uint8_t header[LINK_REPLY_HEADER_SIZE];
    if (read(context, header, sizeof header) != 0)
        return LINK_E_IO;
    uint8_t senseLength = 0;
    uint32_t dataLength = 0;
    const int checked = link_check_reply_header(header, direction, asked, &senseLength, &dataLength);
    if (checked != LINK_OK)
        return checked;
    // The header fixed both lengths within what the request allows; only now
    // do payload bytes reach the caller's buffers.
    if (senseLength && read(context, sense, senseLength) != 0)
        return LINK_E_IO;
    if (dataLength && read(context, data, dataLength) != 0)
        return LINK_E_IO;
    // Filled only once the whole frame has arrived; after LINK_E_IO the payload buffers may be
    // partly written.
    reply->scsiStatus = header[1];
    reply->senseLength = senseLength;
    reply->dataLength = dataLength;
    return LINK_OK;
}
