/*
 * The virtual token as a USB device: a FunctionFS function (one interface,
 * one bulk-in and one bulk-out endpoint, mass-storage Bulk-Only class) whose
 * commands a BulkOnlyResponder answers. The gadget itself (vendor and
 * product IDs, configuration, the UDC it is bound to) is set up in configfs
 * by whoever starts this; the program only needs to know the gadget's UDC
 * file to unplug and plug itself for a mode restart.
 *
 * Two threads: the control endpoint (class requests, enable/disable events,
 * signals) on the caller's, the bulk pipe on its own. One mutex keeps the
 * token to one of them at a time.
 */
#ifndef TAVRIX_EMULATOR_FUNCTIONFSGADGET_H
#define TAVRIX_EMULATOR_FUNCTIONFSGADGET_H

#include "BulkOnlyResponder.h"
#include "StateFile.h"
#include "TokenDevice.h"
#include "TokenState.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TavrixEmu {

class FunctionFsGadget {
public:
    struct Options {
        std::string statePath;
        std::string ffsDir;     // the mounted FunctionFS instance
        std::string udcFile;    // the gadget's UDC file in configfs
        std::string udcName;    // what to write there to plug the gadget
        uint32_t restartMs = 1000;
        bool trace = false;
    };

    explicit FunctionFsGadget(Options options);
    ~FunctionFsGadget();
    FunctionFsGadget(const FunctionFsGadget&) = delete;
    FunctionFsGadget& operator=(const FunctionFsGadget&) = delete;

    // Serves until SIGTERM/SIGINT; returns the program's exit code.
    int run();

    // The descriptor and string blocks written to ep0.
    static std::string descriptors();
    static std::string strings();

private:
    bool setUp(int& code);
    void bulkLoop();
    // One command wrapper read, run and answered; false when the pipe went
    // away (the host unplugged or the function was disabled).
    bool serveOne();
    void handleEvent(const void* event);
    void answerSetup(const void* request);
    void restart(int mode);
    bool writeUdc(const std::string& text);
    bool save();
    void log(const std::string& line) const;

    Options m_options;
    StateFile m_file;
    TokenState m_state;
    std::unique_ptr<TokenDevice> m_device;
    std::unique_ptr<BulkOnlyResponder> m_responder;
    std::vector<uint8_t> m_dataOut;     // the data-out phase of the command being served
    std::mutex m_tokenMutex;
    std::atomic<int> m_luns{BulkOnlyResponder::MaxLuns};
    std::atomic<bool> m_enabled{false};
    int m_ep0 = -1;
    int m_in = -1;
    int m_out = -1;
    int m_signalFd = -1;
};

} // namespace TavrixEmu

#endif
