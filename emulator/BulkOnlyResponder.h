/*
 * The USB face of the virtual token: the Bulk-Only Transport of USB mass
 * storage (31-byte command wrappers in, data, 13-byte status wrappers out)
 * and the SCSI commands a host's storage driver sends on its own. Vendor
 * opcodes go to the same TokenDevice the socket emulator drives; a refusal's
 * sense data is kept per logical unit and handed out by the REQUEST SENSE
 * the host's driver sends after a failed command, which is where the
 * application's SG_IO transport finds the token's status.
 *
 * Pure byte handling: the FunctionFS gadget around it owns the endpoints,
 * so everything here can be checked on byte strings.
 */
#ifndef TAVRIX_EMULATOR_BULKONLYRESPONDER_H
#define TAVRIX_EMULATOR_BULKONLYRESPONDER_H

#include "TokenDevice.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace TavrixEmu {

class BulkOnlyResponder {
public:
    enum : uint32_t {
        CbwSignature = 0x43425355,   // "USBC"
        CswSignature = 0x53425355,   // "USBS"
    };
    enum : size_t { CbwSize = 31, CswSize = 13, SenseSize = 18, MaxLuns = 4 };
    // The most a data-out phase is taken in; a host's driver sends no more
    // than 120 KiB at once, and a token command no more than 64 KiB.
    enum : uint32_t { MaxDataOut = 128 * 1024 };
    // A data-in phase is padded up to the host's length only up to this; a
    // host that asks for more gets the answer and a halted bulk-in pipe.
    enum : uint32_t { MaxPaddedIn = 128 * 1024 };
    enum CswStatus : uint8_t { Passed = 0, Failed = 1, PhaseError = 2 };

    struct Command {
        uint32_t tag = 0;
        uint32_t length = 0;      // dCBWDataTransferLength
        bool dataIn = false;      // direction bit; meaningful when length > 0
        uint8_t lun = 0;
        uint8_t cdbLength = 0;
        uint8_t cdb[16] = {};     // zero beyond cdbLength
    };

    struct Reply {
        // The data phase towards the host: exactly the host's length for a
        // data-in command (short answers padded, the residue says so), empty
        // otherwise.
        std::vector<uint8_t> data;
        // The host asked for more than MaxPaddedIn: `data` is the answer
        // alone, and the bulk-in pipe is halted after it, so the host stops
        // its data phase and fetches the status.
        bool haltIn = false;
        uint8_t csw[CswSize] = {};
    };

    explicit BulkOnlyResponder(TokenDevice& device);

    // False unless `bytes` is a well-formed command wrapper (signature, size,
    // a command block of 1 to 16 bytes).
    static bool parseCbw(const uint8_t* bytes, size_t size, Command& command);

    // Logical units shown: 4 in firmware mode, 1 in loader mode.
    static int lunsForMode(int mode);
    void setLunCount(int count);
    int lunCount() const { return m_luns; }

    // Called after every token command that changed the persistent state;
    // false when the change could not be kept, and the command is then
    // answered "error" instead.
    void setSave(std::function<bool()> save) { m_save = std::move(save); }

    // Runs one command. `out` holds the data the host sent (data-out), at
    // most MaxDataOut bytes of the `outLength` it sent.
    const Reply& execute(const Command& command, const uint8_t* out, size_t outLength);

    // The reply's data phase is wiped once it has gone out.
    void wipeReply();

private:
    // Sense key / additional sense code of a standard refusal.
    void check(uint8_t lun, uint8_t key, uint8_t asc);
    void finish(const Command& command, CswStatus status, uint32_t residue);
    void sendIn(const Command& command, const uint8_t* data, size_t length, CswStatus status);
    void runVendor(const Command& command, const uint8_t* out, size_t outLength);
    void inquiry(const Command& command);

    TokenDevice& m_device;
    std::function<bool()> m_save;
    int m_luns = MaxLuns;
    Reply m_reply;
    size_t m_replyUsed = 0;
    std::array<std::array<uint8_t, SenseSize>, MaxLuns> m_sense{};
    std::array<bool, MaxLuns> m_sensePending{};
};

} // namespace TavrixEmu

#endif
