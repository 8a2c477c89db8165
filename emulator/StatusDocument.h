/*
 * The status document of `ctl status`: one JSON object with the token's
 * state and the emulator's runtime facts, never a PIN, key or record content.
 */
#ifndef TAVRIX_EMULATOR_STATUSDOCUMENT_H
#define TAVRIX_EMULATOR_STATUSDOCUMENT_H

#include "TokenState.h"

#include <cstdint>
#include <string>
#include <vector>

namespace TavrixEmu {

class StatusDocument {
public:
    // What the running program adds to the persistent state.
    struct Runtime {
        bool plugged = false;
        bool restarting = false;
        std::vector<std::string> drives;  // drive socket paths that exist now
        bool streamActive = false;
        uint32_t busyMs = 0;
        bool busy = false;
    };

    static std::string write(const TokenState& state, const Runtime& runtime);
};

} // namespace TavrixEmu

#endif
