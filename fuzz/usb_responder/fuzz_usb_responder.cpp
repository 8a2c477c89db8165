// Feeds the Bulk-Only responder a host's bulk-out stream: a 31-byte command
// wrapper, then as much data-out as the wrapper announces (cut at what is
// left), again and again on one token.
#include "BulkOnlyResponder.h"
#include "TokenDevice.h"
#include "TokenState.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace TavrixEmu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TokenState state = TokenState::fresh();
    TokenDevice device(state, TokenDevice::Config());
    BulkOnlyResponder responder(device);
    responder.setSave([] { return true; });
    size_t at = 0;
    while (size - at >= BulkOnlyResponder::CbwSize) {
        BulkOnlyResponder::Command command;
        const bool valid = BulkOnlyResponder::parseCbw(data + at, BulkOnlyResponder::CbwSize, command);
        at += BulkOnlyResponder::CbwSize;
        if (!valid)
            continue;
        size_t out = 0;
        if (!command.dataIn)
            out = std::min<size_t>({command.length, size - at, BulkOnlyResponder::MaxDataOut});
        const BulkOnlyResponder::Reply& reply = responder.execute(command, data + at, out);
        at += out;
        // A data-in phase is exactly what the host announced, or nothing, or
        // a bounded answer followed by a halt.
        if (!reply.data.empty() && reply.data.size() != command.length
            && !(reply.haltIn && reply.data.size() <= BulkOnlyResponder::MaxPaddedIn))
            __builtin_trap();
        if (const int mode = device.takeRestartRequest())
            responder.setLunCount(BulkOnlyResponder::lunsForMode(device.completeRestart(mode)));
        responder.wipeReply();
    }
    return 0;
}
