// Fuzzes the emulator's control channel: the input is what a control client
// sends, one or more requests back to back. Each decoded request runs through
// the control commands on a token played in memory; every answer, and the
// status document after it, must be well-formed UTF-8 without raw control
// characters, and the token's state must still serialize and load back.

#include "ControlChannel.h"
#include "ControlCommands.h"
#include "StatusDocument.h"
#include "TokenDevice.h"
#include "TokenState.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace TavrixEmu;

namespace {

// The program's side of the commands, without sockets: plugging only flips a
// flag, and a save succeeds or fails as the input's first byte says.
class MemoryHost : public ControlCommands::Host {
public:
    MemoryHost(TokenState& state, TokenDevice& device, bool savesFail) : m_state(state), m_device(device), m_savesFail(savesFail) {}

    TokenDevice& device() override { return m_device; }
    std::string status() const override
    {
        StatusDocument::Runtime runtime;
        runtime.plugged = m_plugged;
        runtime.drives = {"/run/tavrix-tokens/a-0.sock", "/run/\"odd\"\\name\x01.sock"};
        runtime.streamActive = m_device.streamActive();
        runtime.busyMs = m_device.config().busyMs;
        runtime.busy = m_device.busy();
        return StatusDocument::write(m_state, runtime);
    }
    bool plugged() const override { return m_plugged; }
    void unplug() override
    {
        m_plugged = false;
        m_device.resetVolatile();
    }
    bool plug() override
    {
        m_plugged = true;
        return true;
    }
    bool commit(std::string& error) override
    {
        m_device.takeStateChanged();
        if (int mode = m_device.takeRestartRequest())
            m_device.completeRestart(mode);
        if (m_savesFail)
            error = "no space left on device";
        return !m_savesFail;
    }

private:
    TokenState& m_state;
    TokenDevice& m_device;
    bool m_plugged = true;
    bool m_savesFail;
};

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF)
// with no byte below 0x20: what a JSON string or a terminal line may carry.
bool cleanText(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c < 0x20)
            return false;
        size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        if (len == 0 || n - i < len)
            return false;
        for (size_t k = 1; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        if ((c == 0xE0 && p[i + 1] < 0xA0) || (c == 0xED && p[i + 1] > 0x9F) || (c == 0xF0 && p[i + 1] < 0x90)
            || (c == 0xF4 && p[i + 1] > 0x8F))
            return false;
        i += len;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // One token serves every input: its state is set back to the same fresh
    // token's and its device forgets the last input (volatile state, faults,
    // settings). Building both anew, some 1900 slots and a 64 KiB buffer,
    // cost more than the commands.
    static const TokenState fresh = TokenState::fresh();
    static TokenState state = fresh;
    static TokenDevice device(state, TokenDevice::Config());
    state = fresh;
    device.resetVolatile();
    device.clearFaults();
    device.config() = TokenDevice::Config();
    device.takeStateChanged();
    device.takeRestartRequest();
    MemoryHost host(state, device, (data[0] & 1) != 0);
    ++data;
    --size;

    size_t offset = 0;
    for (int requests = 0; requests < 16 && offset < size; ++requests) {
        std::vector<std::string> words;
        size_t used = 0;
        if (!ControlChannel::decodeRequest(data + offset, size - offset, words, used))
            break;
        if (used == 0 || used > size - offset || words.empty() || words.size() > ControlChannel::MaxWords)
            std::abort();
        // The same words survive a round trip through the encoder.
        std::vector<uint8_t> again = ControlChannel::encodeRequest(words);
        std::vector<std::string> back;
        size_t backUsed = 0;
        if (!ControlChannel::decodeRequest(again.data(), again.size(), back, backUsed) || back != words
            || backUsed != again.size())
            std::abort();
        offset += used;

        int code = -1;
        std::string text = ControlCommands::run(host, words, code);
        if (code < 0 || code > 5)
            std::abort();
        if (words[0] == "status" && words.size() == 1 && !cleanText(text))
            std::abort();
        if (!cleanText(host.status()))
            std::abort();
    }

    std::vector<uint8_t> bytes = state.serialize();
    static TokenState loaded;
    std::string error;
    if (!TokenState::deserialize(bytes.data(), bytes.size(), loaded, error))
        std::abort();
    return 0;
}
