// Fuzzes the emulator's frame decoder and command processor together: the
// input is a byte stream as a drive socket would receive it. Every complete
// frame is executed on a provisioned token; a token whose state changed must still
// serialize and load back.

#include "LinkFrame.h"
#include "TokenDevice.h"
#include "TokenState.h"
#include "tavrix_constants.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace TavrixEmu;

namespace {

const TokenState& templateState()
{
    static TokenState* state = [] {
        auto* s = new TokenState(TokenState::fresh());
        TokenDevice device(*s, TokenDevice::Config());
        uint8_t user[16] = {'1', '2', '3', '4'}, admin[16] = {'8', '7', '6', '5', '4', '3', '2', '1'};
        uint8_t alarm[16] = {'5', '5', '5', '5'};
        std::string error;
        if (!device.provision(user, admin, alarm, "fuzz", true, nullptr, error))
            std::abort();
        return s;
    }();
    return *state;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    TokenState state = templateState();
    // The first byte picks the token's starting mode and long-command polls.
    state.mode = (data[0] & 1) ? TAVRIX_MODE_LOADER : TAVRIX_MODE_FIRMWARE;
    TokenDevice::Config config;
    config.longPolls = (data[0] >> 1) & 3;
    TokenDevice device(state, config);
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
        TokenDevice::Request rq;
        rq.cdb = frame.cdb;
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
        replies.clear();
        LinkFrame::appendReply(replies, rs.scsiStatus, rs.sense, rs.senseLength, rs.data, rs.dataLength);
        if (int mode = device.takeRestartRequest())
            device.completeRestart(mode);
        offset += frameSize;
    }

    if (!device.takeStateChanged())
        return 0;
    std::vector<uint8_t> bytes = state.serialize();
    TokenState back;
    std::string error;
    if (!TokenState::deserialize(bytes.data(), bytes.size(), back, error))
        std::abort();
    return 0;
}
