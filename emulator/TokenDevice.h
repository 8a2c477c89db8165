/*
 * The virtual token's command processor: one vendor SCSI command (16-byte
 * command block plus outgoing data) in, SCSI status, sense data and incoming
 * data out. It owns no sockets and no files, so any front end (the socket
 * link of this program, a USB gadget responder, a fuzzer) can drive it.
 *
 * Everything that is not persistent lives here: the challenge nonce, the
 * running cipher stream, the firmware image being written, the busy
 * simulation of long commands and the injected faults.
 */
#ifndef TAVRIX_EMULATOR_TOKENDEVICE_H
#define TAVRIX_EMULATOR_TOKENDEVICE_H

#include "StreamCipher.h"
#include "TokenState.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace TavrixEmu {

class TokenDevice {
public:
    struct Config {
        uint32_t busyMs = 0;        // "processing" time after stream blocks and long commands
        uint32_t longPolls = 1;     // polls a long command answers "processing" at least
    };

    struct Request {
        const uint8_t* cdb = nullptr;     // 16 bytes
        uint8_t direction = 0;            // 0 no data, 1 data out, 2 data in
        const uint8_t* data = nullptr;    // outgoing data (direction 1)
        uint32_t length = 0;              // outgoing length, or the length asked for
    };

    struct Response {
        uint8_t scsiStatus = 0;
        uint8_t sense[18] = {};
        uint8_t senseLength = 0;
        const uint8_t* data = nullptr;    // `dataLength` bytes, valid until the next call
        uint32_t dataLength = 0;
        // The leading bytes of `data` that are the token's answer; the rest,
        // up to `dataLength`, is zero padding to the length asked.
        uint32_t answerLength = 0;
        bool drop = false;                // close the connection without a reply
    };

    enum { FaultDrop = -1 };

    using Clock = std::chrono::steady_clock;

    TokenDevice(TokenState& state, const Config& config);
    ~TokenDevice();
    TokenDevice(const TokenDevice&) = delete;
    TokenDevice& operator=(const TokenDevice&) = delete;

    Response execute(const Request& request);
    // Work a command left for after its reply (the cipher of a stream
    // block, as a token answers the write at once and is "processing"
    // meanwhile), and the wipe of the block a read sent. A front end may
    // call it once the reply's bytes have been handed on (the response's
    // data is not read again); execute() runs whatever is left first, so
    // results never change.
    void runDeferredWork();
    // The CHECK CONDITION answer that carries `status`.
    static Response refusal(int status);

    // True once after any change of the persistent state.
    bool takeStateChanged();
    // The mode a switch command asked for (1 or 2), or 0; cleared by the call.
    int takeRestartRequest();
    // The token comes back after a restart: in `requestedMode`, or in loader
    // mode when no valid firmware is installed. Returns the mode it came up in.
    int completeRestart(int requestedMode);
    // Forget everything that does not survive a power cycle.
    void resetVolatile();

    Config& config() { return m_config; }
    const Config& config() const { return m_config; }
    TokenState& state() { return m_state; }
    bool streamActive() const { return m_stream.active(); }
    bool busy() const;

    // Makes the persistent state durable at once; false when it cannot (a
    // full disk). The token calls it where a change must be kept before it
    // may go on: a PIN attempt is spent before the PIN is judged. Without
    // one, the state lives in memory only.
    void setPersist(std::function<bool()> persist) { m_persist = std::move(persist); }

    // Control interface.
    void setBusyMs(uint32_t ms) { m_config.busyMs = ms; }
    // PIN attempts before a PIN blocks; kept in the state.
    void setMaxAttempts(uint8_t attempts);
    void addFault(int opcode, uint32_t count, int status);
    void clearFaults() { m_faults.clear(); }
    // `mib` 0 keeps the size; `announce` sets the "new card connected" flag.
    void insertStorage(int storage, uint32_t mib, bool announce = true);
    void removeStorage(int storage);
    void logEvent(uint32_t type);
    // Initializes the token directly: keys (given, generated, or none), PINs
    // and name. PIN buffers are 16 bytes; `alarm` may be null.
    bool provision(const uint8_t user[16], const uint8_t admin[16], const uint8_t* alarm, const std::string& name,
                   bool withKeys, const std::vector<uint8_t>* keyBlock, std::string& error);

    static std::vector<uint8_t> generateKeyBlock();
    static uint32_t wallTime();

private:
    struct Fault {
        uint32_t count = 0;
        int status = 0;
    };

    using Handler = Response (TokenDevice::*)(const Request&);
    // Whether a command's transfer must ask for data (FromToken) or may
    // only send it or none (ToToken).
    enum Flow : uint8_t { ToToken, FromToken };
    enum : uint8_t { InLoader = 1, InFirmware = 2, AnyMode = InLoader | InFirmware };
    // One row of the opcode table (token_commands.cpp): everything the
    // dispatcher checks before a handler runs.
    struct Command {
        uint8_t opcode;
        Handler handler;
        Flow flow;
        uint8_t modes;       // the modes that know the command
        bool whileBusy;      // answered while a long command runs
    };
    static const Command kCommands[];
    static const Command* findCommand(int opcode);

    Response dispatch(const Request& rq);
    Response good();
    Response refuse(int status);
    Response reply(const Request& rq, const uint8_t* data, uint32_t length);
    // The reply area for an answer of `length` bytes built in place; they
    // are wiped before the next command whether the handler answers with
    // them or refuses. Nothing else is written into m_out.
    uint8_t* outArea(uint32_t length);
    Response poll(const Request& rq, bool progress);
    Response switchMode(const Request& rq, int mode);

    // 0 when the digest proves the PIN, else the status to refuse with.
    int verifyPin(int kind, uint32_t digest);
    uint32_t expectedDigest(int kind, const uint8_t pin[16]) const;
    int needKeys() const;

    void startLongCommand(uint32_t polls);
    void changed() { m_changed = true; }
    bool persist();

    // Handlers, by family.
    // Information and clock (token_commands_device.cpp).
    Response cmdDeviceInfo(const Request& rq);
    Response cmdStorageInfo(const Request& rq);
    Response cmdSecurityInfo(const Request& rq);
    Response cmdGetStatus(const Request& rq);
    Response cmdGetProgress(const Request& rq);
    Response cmdChallenge(const Request& rq);
    Response cmdPing(const Request& rq);
    Response cmdSetConnectionTime(const Request& rq);
    Response cmdLastDisconnectionTime(const Request& rq);
    Response cmdReservedE2(const Request& rq);
    // PINs, keys, name, read-only mode (token_commands_security.cpp).
    Response cmdCheckPin(const Request& rq);
    Response cmdSetUserPin(const Request& rq);
    Response cmdSetAdminPin(const Request& rq);
    Response cmdSetAlarmPin(const Request& rq);
    Response cmdResetSecurity(const Request& rq);
    Response cmdLoadKeys(const Request& rq);
    Response cmdGetName(const Request& rq);
    Response cmdSetName(const Request& rq);
    Response cmdReadOnlyInfo(const Request& rq);
    Response cmdSetReadOnly(const Request& rq);
    // Storages and private disks (token_commands_storage.cpp).
    Response cmdMount(const Request& rq);
    Response cmdUnmount(const Request& rq);
    Response cmdInitStorage(const Request& rq);
    Response cmdResetStorageFlags(const Request& rq);
    // Record stores (token_commands_records.cpp).
    Response cmdRecordAdd(const Request& rq);
    Response cmdRecordAddResult(const Request& rq);
    Response cmdRecordDelete(const Request& rq);
    Response cmdRecordList(const Request& rq);
    Response cmdGroupMembers(const Request& rq);
    Response cmdCorporateGroupUpdate(const Request& rq);
    // Cipher streams (token_commands_streams.cpp).
    Response cmdRandomEncryptBegin(const Request& rq);
    Response cmdRandomDecryptBegin(const Request& rq);
    Response cmdStoredBegin(const Request& rq);
    Response cmdBlockWrite(const Request& rq);
    Response cmdBlockRead(const Request& rq);
    Response cmdStreamEnd(const Request& rq);
    // Modes and the loader (token_commands_loader.cpp).
    Response cmdSwitchToFirmware(const Request& rq);
    Response cmdSwitchToLoader(const Request& rq);
    Response cmdFirmwareErase(const Request& rq);
    Response cmdFirmwareWrite(const Request& rq);
    Response cmdFirmwareFinish(const Request& rq);

    bool startRandomStream(uint32_t keyReference);

    TokenState& m_state;
    Config m_config;
    std::vector<uint8_t> m_out;
    // Bytes of m_out the last command wrote; wiped before the next one, so
    // between commands the whole area is zero.
    uint32_t m_outUsed = 0;

    bool m_changed = false;
    std::function<bool()> m_persist;
    int m_restartRequest = 0;

    // The nonce of the latest challenge; it serves the very next command only.
    uint8_t m_nonce[16] = {};
    bool m_nonceValid = false;
    bool m_commandNonceValid = false;
    uint8_t m_commandNonce[16] = {};

    // Long command simulation.
    bool m_pending = false;
    uint32_t m_pollsLeft = 0;
    Clock::time_point m_busyUntil{};
    uint32_t m_progress = 0;
    bool m_justFinished = false;

    StreamCipher m_stream;
    std::vector<uint8_t> m_block;  // transformed block waiting for its read
    bool m_blockPending = false;
    bool m_blockUntransformed = false;  // m_block still holds the block as written
    bool m_blockToWipe = false;         // m_block went out as a reply; wiped by the next runDeferredWork()

    bool m_lastAddValid = false;
    uint32_t m_lastAddSlot = 0;
    uint8_t m_lastAddStore = 0;

    bool m_firmwareErased = false;
    std::vector<uint8_t> m_firmware;

    std::map<int, Fault> m_faults;
};

} // namespace TavrixEmu

#endif
