#include "BulkOnlyResponder.h"

#include "tavrix_bytes.h"
#include "tavrix_constants.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace TavrixEmu {

namespace {

// Standard SCSI opcodes a host's storage driver sends by itself.
enum : uint8_t {
    OpTestUnitReady = 0x00,
    OpRequestSense = 0x03,
    OpInquiry = 0x12,
    OpModeSense6 = 0x1A,
    OpStartStopUnit = 0x1B,
    OpPreventAllowRemoval = 0x1E,
    OpReadCapacity10 = 0x25,
    OpSynchronizeCache10 = 0x35,
    OpModeSense10 = 0x5A,
    OpServiceActionIn16 = 0x9E,   // READ CAPACITY (16)
    OpFirstVendor = 0xC0,
};

enum : uint8_t {
    SenseNoSense = 0x0,
    SenseNotReady = 0x2,
    SenseIllegalRequest = 0x5,
};

enum : uint8_t {
    AscInvalidOpcode = 0x20,
    AscInvalidFieldInCdb = 0x24,
    AscLunNotSupported = 0x25,
    AscMediumNotPresent = 0x3A,
};

const uint8_t kCbwDirectionIn = 0x80;

} // namespace

BulkOnlyResponder::BulkOnlyResponder(TokenDevice& device) : m_device(device)
{
    m_reply.data.reserve(MaxDataOut);
}

bool BulkOnlyResponder::parseCbw(const uint8_t* bytes, size_t size, Command& command)
{
    if (!bytes || size != CbwSize || get_le32(bytes) != CbwSignature)
        return false;
    const uint8_t cdbLength = bytes[14] & 0x1F;
    if (cdbLength < 1 || cdbLength > 16)
        return false;
    command = Command();
    command.tag = get_le32(bytes + 4);
    command.length = get_le32(bytes + 8);
    command.dataIn = (bytes[12] & kCbwDirectionIn) != 0;
    command.lun = bytes[13] & 0x0F;
    command.cdbLength = cdbLength;
    std::memcpy(command.cdb, bytes + 15, cdbLength);
    return true;
}

int BulkOnlyResponder::lunsForMode(int mode)
{
    return mode == TAVRIX_MODE_LOADER ? 1 : int(MaxLuns);
}

void BulkOnlyResponder::setLunCount(int count)
{
    m_luns = std::max(1, std::min(count, int(MaxLuns)));
    m_sensePending.fill(false);
}

void BulkOnlyResponder::wipeReply()
{
    if (m_replyUsed)
        OPENSSL_cleanse(m_reply.data.data(), m_replyUsed);
    m_replyUsed = 0;
    m_reply.data.clear();
    m_reply.haltIn = false;
}

void BulkOnlyResponder::finish(const Command& command, CswStatus status, uint32_t residue)
{
    put_le32(m_reply.csw, CswSignature);
    put_le32(m_reply.csw + 4, command.tag);
    put_le32(m_reply.csw + 8, residue);
    m_reply.csw[12] = status;
}

void BulkOnlyResponder::check(uint8_t lun, uint8_t key, uint8_t asc)
{
    if (lun >= MaxLuns)
        return;
    std::array<uint8_t, SenseSize>& s = m_sense[lun];
    s.fill(0);
    s[0] = 0x70;  // current error, fixed format
    s[2] = key;
    s[7] = SenseSize - 8;
    s[12] = asc;
    m_sensePending[lun] = true;
}

// A data-in answer: `length` bytes of it go out, padded with zeros to the
// host's length (the residue tells the host how much was real). A host that
// did not ask for data gets none: the command's data is not what it expects.
void BulkOnlyResponder::sendIn(const Command& command, const uint8_t* data, size_t length, CswStatus status)
{
    if (command.length == 0) {
        finish(command, status, 0);
        return;
    }
    if (!command.dataIn) {
        // The host sent data where the command answers with some: a refusal
        // stays a refusal, anything else is a phase error.
        finish(command, status == Failed ? Failed : PhaseError, command.length);
        return;
    }
    const size_t n = std::min<size_t>(length, command.length);
    m_reply.haltIn = command.length > MaxPaddedIn;
    m_reply.data.assign(m_reply.haltIn ? n : command.length, 0);
    if (n)
        std::memcpy(m_reply.data.data(), data, n);
    m_replyUsed = n;
    finish(command, status, uint32_t(command.length - n));
}

void BulkOnlyResponder::inquiry(const Command& command)
{
    uint8_t d[36] = {};
    if (command.lun >= m_luns) {
        d[0] = 0x7F;  // no logical unit here
    } else {
        d[0] = 0x00;  // direct-access block device: the host attaches its disk and generic nodes
        d[1] = 0x80;  // removable medium
    }
    d[2] = 0x04;  // SPC-2: the host leaves the command block's LUN bits alone
    d[3] = 0x02;  // standard response format
    d[4] = sizeof d - 5;
    std::memcpy(d + 8, "Tavrix  ", 8);
    std::memcpy(d + 16, "Token           ", 16);
    char revision[5];
    std::snprintf(revision, sizeof revision, "%04u", unsigned(m_device.state().firmwareVersion % 10000));
    std::memcpy(d + 32, revision, 4);
    const size_t allocation = (size_t(command.cdb[3]) << 8) | command.cdb[4];
    sendIn(command, d, std::min(sizeof d, allocation), Passed);
}

void BulkOnlyResponder::runVendor(const Command& command, const uint8_t* out, size_t outLength)
{
    TokenDevice::Request rq;
    rq.cdb = command.cdb;
    if (command.length == 0) {
        rq.direction = 0;
    } else if (command.dataIn) {
        rq.direction = 2;
        rq.length = command.length;
    } else {
        rq.direction = 1;
        rq.data = out;
        rq.length = uint32_t(std::min<size_t>(outLength, command.length));
    }
    TokenDevice::Response rs = m_device.execute(rq);
    if (rs.drop) {
        // No reply at all: the host's driver recovers with a reset.
        finish(command, PhaseError, command.length);
        return;
    }
    // The answer goes out only once its change is kept.
    if (m_device.takeStateChanged() && m_save && !m_save())
        rs = TokenDevice::refusal(TAVRIX_ST_ERROR);
    const bool failed = rs.scsiStatus != TAVRIX_SCSI_GOOD;
    if (failed && command.lun < MaxLuns) {
        std::array<uint8_t, SenseSize>& s = m_sense[command.lun];
        s.fill(0);
        std::memcpy(s.data(), rs.sense, std::min<size_t>(rs.senseLength, SenseSize));
        m_sensePending[command.lun] = true;
    }
    const CswStatus status = failed ? Failed : Passed;
    if (rq.direction == 2)
        sendIn(command, failed ? nullptr : rs.data, failed ? 0 : rs.dataLength, status);
    else
        finish(command, status, command.length - uint32_t(rq.length));
}

const BulkOnlyResponder::Reply& BulkOnlyResponder::execute(const Command& command, const uint8_t* out,
                                                           size_t outLength)
{
    wipeReply();
    const uint8_t op = command.cdb[0];
    const uint8_t lun = command.lun;

    if (op == OpInquiry) {
        if (command.cdb[1] & 0x01) {  // vital product data: none kept
            check(lun, SenseIllegalRequest, AscInvalidFieldInCdb);
            sendIn(command, nullptr, 0, Failed);
        } else {
            inquiry(command);
        }
        return m_reply;
    }
    if (op == OpRequestSense) {
        uint8_t s[SenseSize] = {0x70, 0, SenseNoSense, 0, 0, 0, 0, SenseSize - 8};
        if (lun >= m_luns) {
            s[2] = SenseIllegalRequest;
            s[12] = AscLunNotSupported;
        } else if (m_sensePending[lun]) {
            std::memcpy(s, m_sense[lun].data(), SenseSize);
            m_sensePending[lun] = false;
        }
        sendIn(command, s, std::min<size_t>(SenseSize, command.cdb[4]), Passed);
        return m_reply;
    }
    if (lun >= m_luns) {
        check(lun, SenseIllegalRequest, AscLunNotSupported);
        sendIn(command, nullptr, 0, Failed);
        return m_reply;
    }
    // Any other command starts without a sense of an earlier one.
    m_sensePending[lun] = false;
    if (op >= OpFirstVendor) {
        runVendor(command, out, outLength);
        return m_reply;
    }
    switch (op) {
    case OpTestUnitReady:
    case OpReadCapacity10:
    case OpServiceActionIn16:
        // The token's drives carry no medium here: they are there for the
        // vendor commands, and a host with nothing to read leaves them be.
        check(lun, SenseNotReady, AscMediumNotPresent);
        sendIn(command, nullptr, 0, Failed);
        break;
    case OpModeSense6: {
        const uint8_t header[4] = {3, 0, 0, 0};  // no block descriptors, no pages
        sendIn(command, header, std::min<size_t>(sizeof header, command.cdb[4]), Passed);
        break;
    }
    case OpModeSense10: {
        const uint8_t header[8] = {0, 6, 0, 0, 0, 0, 0, 0};
        const size_t allocation = (size_t(command.cdb[7]) << 8) | command.cdb[8];
        sendIn(command, header, std::min(sizeof header, allocation), Passed);
        break;
    }
    case OpPreventAllowRemoval:
    case OpStartStopUnit:
    case OpSynchronizeCache10:
        finish(command, Passed, command.length);
        break;
    default:
        check(lun, SenseIllegalRequest, AscInvalidOpcode);
        sendIn(command, nullptr, 0, Failed);
        break;
    }
    return m_reply;
}

} // namespace TavrixEmu
