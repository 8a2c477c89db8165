// Fuzzes the emulator's frame decoder and command processor together: the
// input is a byte stream as a drive socket would receive it. Every complete
// frame is executed on a provisioned token; a token whose state changed must still
// serialize and load back.

#include "LinkFrame.h"
#include "TokenDevice.h"
#include "TokenState.h"
#include "tavrix_bytes.h"
#include "tavrix_constants.h"
#include "tavrix_hash.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace TavrixEmu;

namespace {

const uint8_t kUserPin[16] = {'1', '2', '3', '4'};
const uint8_t kAdminPin[16] = {'8', '7', '6', '5', '4', '3', '2', '1'};

const TokenState& templateState()
{
    static TokenState* state = [] {
        auto* s = new TokenState(TokenState::fresh());
        TokenDevice device(*s, TokenDevice::Config());
        uint8_t alarm[16] = {'5', '5', '5', '5'};
        std::string error;
        if (!device.provision(kUserPin, kAdminPin, alarm, "fuzz", true, nullptr, error))
            std::abort();
        return s;
    }();
    return *state;
}

// The PIN kind a command is checked against, so the harness can prove the
// right PIN and the fuzzer reaches what lies behind the PIN checks.
int pinKindOf(const uint8_t* cdb)
{
    switch (cdb[0]) {
    case TAVRIX_OP_CHECK_PIN:
    case TAVRIX_OP_SET_USER_PIN: return get_le32(cdb + 8) == 0 ? TAVRIX_PIN_KIND_ADMIN : TAVRIX_PIN_KIND_USER;
    case TAVRIX_OP_SET_READ_ONLY_MODE: return cdb[8] == 0 ? TAVRIX_PIN_KIND_ADMIN : TAVRIX_PIN_KIND_USER;
    case TAVRIX_OP_RECORD_LIST: return cdb[13] == 0 ? TAVRIX_PIN_KIND_ADMIN : TAVRIX_PIN_KIND_USER;
    case TAVRIX_OP_RECORD_ADD:
    case TAVRIX_OP_RECORD_DELETE:
        return (cdb[3] == TAVRIX_STORE_CORPORATE_KEYS || cdb[3] == TAVRIX_STORE_CORPORATE_GROUPS) ? TAVRIX_PIN_KIND_ADMIN
                                                                                                 : TAVRIX_PIN_KIND_USER;
    case TAVRIX_OP_SET_ADMIN_PIN:
    case TAVRIX_OP_SET_DEVICE_NAME:
    case TAVRIX_OP_CORPORATE_GROUP_UPDATE: return TAVRIX_PIN_KIND_ADMIN;
    default: return TAVRIX_PIN_KIND_USER;
    }
}

void proveOwnPin(uint8_t* cdb, const uint8_t nonce[16])
{
    int kind = pinKindOf(cdb);
    uint8_t buf[32];
    const uint8_t* pin = kind == TAVRIX_PIN_KIND_USER ? kUserPin : kAdminPin;
    std::memcpy(buf, kind == TAVRIX_PIN_KIND_USER ? pin : nonce, 16);
    std::memcpy(buf + 16, kind == TAVRIX_PIN_KIND_USER ? nonce : pin, 16);
    uint32_t d = tavrix_murmur3_32(buf, sizeof buf, 0);
    bool late = cdb[0] == TAVRIX_OP_RANDOM_DECRYPT_BEGIN || cdb[0] == TAVRIX_OP_STORED_ENCRYPT_BEGIN
        || cdb[0] == TAVRIX_OP_STORED_DECRYPT_BEGIN;
    put_le32(cdb + (late ? 8 : 4), d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // One token serves every input: its state is set back to the template's
    // and its device forgets the last input (volatile state, faults,
    // settings). Building both anew, some 1900 slots and a 64 KiB buffer,
    // cost more than the commands.
    static TokenState state = templateState();
    static TokenDevice device(state, TokenDevice::Config());
    state = templateState();
    device.resetVolatile();
    device.clearFaults();
    device.takeStateChanged();
    device.takeRestartRequest();
    // The first byte picks the token's starting mode, the long-command polls,
    // and whether the harness answers challenges with the right PIN digest.
    state.mode = (data[0] & 1) ? TAVRIX_MODE_LOADER : TAVRIX_MODE_FIRMWARE;
    TokenDevice::Config config;
    config.longPolls = (data[0] >> 1) & 3;
    device.config() = config;
    const bool provePins = (data[0] & 8) != 0;
    uint8_t nonce[16] = {};
    bool haveNonce = false;
    ++data;
    --size;

    size_t offset = 0;
    std::vector<uint8_t> replies;
    for (int frames = 0; frames < 256 && offset < size; ++frames) {
        LinkFrame::Request frame;
        size_t frameSize = 0;
        LinkFrame::Parse p = LinkFrame::parseRequest(data + offset, size - offset, frame, frameSize);
        if (p != LinkFrame::Parse::Complete)
            break;
        if (frameSize == 0 || frameSize > size - offset)
            std::abort();
        uint8_t cdb[16];
        std::memcpy(cdb, frame.cdb, 16);
        if (provePins && haveNonce)
            proveOwnPin(cdb, nonce);
        haveNonce = false;
        TokenDevice::Request rq;
        rq.cdb = cdb;
        rq.direction = frame.direction;
        rq.data = frame.data;
        rq.length = frame.length;
        TokenDevice::Response rs = device.execute(rq);
        if (rs.senseLength > sizeof rs.sense)
            std::abort();
        // A GOOD answer to a receive carries exactly what was asked.
        if (!rs.drop && rs.scsiStatus == TAVRIX_SCSI_GOOD && frame.direction == LinkFrame::DataIn
            && rs.dataLength != frame.length)
            std::abort();
        if (cdb[0] == TAVRIX_OP_GET_CHALLENGE && rs.scsiStatus == TAVRIX_SCSI_GOOD && rs.dataLength >= 17) {
            std::memcpy(nonce, rs.data + 1, 16);
            haveNonce = true;
        }
        replies.clear();
        LinkFrame::appendReply(replies, rs.scsiStatus, rs.sense, rs.senseLength, rs.data, rs.dataLength);
        if (int mode = device.takeRestartRequest())
            device.completeRestart(mode);
        offset += frameSize;
    }

    if (!device.takeStateChanged())
        return 0;
    std::vector<uint8_t> bytes = state.serialize();
    static TokenState back;
    std::string error;
    if (!TokenState::deserialize(bytes.data(), bytes.size(), back, error))
        std::abort();
    return 0;
}
