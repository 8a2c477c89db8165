/*
 * The commands of the control socket (`ctl status`, `unplug`, `fail`, ...):
 * words in, an exit code and a text out. They act on the token and on the
 * program that plays it through `Host`, so the interpreter owns no sockets
 * and can be driven alone.
 */
#ifndef TAVRIX_EMULATOR_CONTROLCOMMANDS_H
#define TAVRIX_EMULATOR_CONTROLCOMMANDS_H

#include "TokenDevice.h"

#include <string>
#include <vector>

namespace TavrixEmu {

class ControlCommands {
public:
    // What the commands need of the running program besides the token.
    class Host {
    public:
        virtual TokenDevice& device() = 0;
        // The status document.
        virtual std::string status() const = 0;
        virtual bool plugged() const = 0;
        // Takes the drives away and forgets what does not outlive an unplug.
        virtual void unplug() = 0;
        // Brings the drives back; false when their sockets cannot be made.
        virtual bool plug() = 0;
        // Saves what changed and starts a restart the token asked for; false
        // with the reason when the state could not be saved.
        virtual bool commit(std::string& error) = 0;

    protected:
        ~Host() = default;
    };

    // Runs one request; `code` is an exit code of the program.
    static std::string run(Host& host, const std::vector<std::string>& words, int& code);

    // Provisioning words ("provision", options, PINs) applied to a token;
    // shared by the control socket and the stopped-token path.
    static std::string provision(TokenDevice& device, const std::vector<std::string>& words, int& code);
};

} // namespace TavrixEmu

#endif
