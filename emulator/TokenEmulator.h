/*
 * The running emulator: owns the state file, the command processor, the
 * drive sockets of the virtual token link and the control socket, and runs
 * them all in one poll loop on one thread, so commands are processed one
 * after the other exactly as a device would.
 */
#ifndef TAVRIX_EMULATOR_TOKENEMULATOR_H
#define TAVRIX_EMULATOR_TOKENEMULATOR_H

#include "ControlCommands.h"
#include "StateFile.h"
#include "TokenDevice.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace TavrixEmu {

class TokenEmulator : private ControlCommands::Host {
public:
    struct Options {
        std::string statePath;
        std::string runtimeDir;     // parent of "tavrix-tokens"
        int mode = 0;               // 0: as the state says
        int64_t firmwareVersion = -1;
        int64_t usbMib = -1;
        int64_t sdMib = -1;
        bool noSd = false;
        int attempts = 0;           // 0: as the state says (3 for a new token)
        uint32_t restartMs = 1000;
        uint32_t busyMs = 0;
        uint32_t longPolls = 1;
        bool trace = false;         // one stderr line per command (opcode and answer, no data)
    };

    // Exit codes of the program.
    enum ExitCode { ExitOk = 0, ExitFailure = 1, ExitUsage = 2, ExitStateRefused = 3, ExitStateBusy = 4, ExitNotRunning = 5 };

    explicit TokenEmulator(Options options);
    ~TokenEmulator();
    TokenEmulator(const TokenEmulator&) = delete;
    TokenEmulator& operator=(const TokenEmulator&) = delete;

    // Runs until SIGTERM/SIGINT; returns an exit code.
    int run();

    // Handles one control request; `code` is an exit code, the return value
    // the text for the client.
    std::string control(const std::vector<std::string>& words, int& code);

private:
    struct Connection {
        int fd = -1;
        int drive = 0;
        // Bytes the peer sent that no request has taken yet, received
        // straight into one buffer (made at the first read) that holds the
        // largest request and a read more.
        std::unique_ptr<uint8_t[]> in;
        size_t inUsed = 0;
        // The part of a reply the socket did not take at once.
        std::vector<uint8_t> out;
        size_t outOffset = 0;
        bool closeAfterFlush = false;
        // When a request last arrived or a reply last left (or the accept).
        std::chrono::steady_clock::time_point lastActive{};
        // A request begun and not complete, since when.
        bool partial = false;
        std::chrono::steady_clock::time_point partialSince{};
        // When the waiting reply was queued or last sent a piece.
        std::chrono::steady_clock::time_point replyProgress{};
        // The events the poll set waits for on `fd`.
        uint32_t watched = 0;
    };
    static bool replyPending(const Connection& c) { return c.outOffset < c.out.size(); }
    // When the peer must have finished its request or taken its reply;
    // time_point::max() when it owes nothing.
    static std::chrono::steady_clock::time_point peerDeadline(const Connection& c);

    // A control client whose request is still arriving; served by the poll
    // loop like the drives, so a slow one holds no one back.
    struct ControlClient {
        int fd = -1;
        std::vector<uint8_t> in;
        std::chrono::steady_clock::time_point deadline{};
    };

    // ControlCommands::Host
    TokenDevice& device() override { return *m_device; }
    std::string status() const override;
    bool plugged() const override { return m_plugged; }
    void unplug() override;
    bool plug() override;
    bool commit(std::string& error) override;

    bool setUp(int& code);
    void tearDown();
    bool openDrives();
    void closeDrives(bool keepConnectionsForFlush);
    bool openControl();
    void handleDriveReadable(Connection& c);
    // Receives what the connection has (the first receive may wait for the
    // linger time when `firstReceiveFlags` is 0) and answers the whole
    // requests; true when anything was received.
    bool serveDrive(Connection& c, int firstReceiveFlags);
    bool mayAwaitNextRequest(const Connection& c) const;
    bool flush(Connection& c);
    // Sends a reply frame, what the socket does not take now queued in
    // `out`; false when the connection failed.
    bool sendReply(Connection& c, const TokenDevice::Response& rs);
    // Drops (and wipes) the first `count` bytes of the connection's input.
    static void consumeInput(Connection& c, size_t count);
    void closeConnection(size_t index);
    void acceptDrive(int listenFd, int drive);
    void acceptControl();
    // accept4 on a listener; -1 when nothing (more) is to be taken now. Out
    // of descriptors, an idle drive connection makes room when `mayDropIdle`
    // allows; otherwise the newcomer is taken with the spare descriptor and
    // hung up on, so it neither waits in the backlog nor wakes the poll loop
    // over and over.
    int acceptClient(int listenFd, bool mayDropIdle);
    // Closes the drive connection that has been idle longest; false if none is.
    bool dropLongestIdleConnection();
    // False once the client is done with (answered, gone, or broke the format).
    bool serveControl(ControlClient& client);
    void closeControlClient(size_t index);
    // What a descriptor in the poll set is; kept with it in the set.
    enum class Watch : uint8_t { Signal, Control, Listener, Drive, ControlClient };
    // Adds `fd` to the poll set (`index`: the drive of a listener); false
    // when the set cannot take it.
    bool watch(int fd, Watch kind, uint32_t events, int index = 0);
    // The events a drive connection waits for: requests while it owes no
    // reply, room for the rest of the reply while one waits.
    static uint32_t wantedEvents(const Connection& c);
    void afterCommand();
    bool save();
    int driveCount() const;
    std::string drivePath(int drive) const;

    Options m_options;
    StateFile m_file;
    TokenState m_state;
    std::unique_ptr<TokenDevice> m_device;

    std::string m_folder;
    std::vector<int> m_listeners;       // index = drive
    std::vector<std::string> m_socketPaths;
    std::vector<Connection> m_connections;
    int m_controlFd = -1;
    std::vector<ControlClient> m_controlClients;
    int m_pollFd = -1;              // epoll set of every descriptor served
    int m_signalFd = -1;
    int m_spareFd = -1;             // kept free for refusing clients when out of descriptors
    size_t m_maxConnections = 0;    // drive connections served at once

    bool m_plugged = false;
    bool m_restarting = false;
    int m_restartMode = 0;
    std::chrono::steady_clock::time_point m_restartAt{};
    bool m_stop = false;
    bool m_unsaved = false;         // a change is in memory only
    std::string m_saveError;        // why the last save failed
};

} // namespace TavrixEmu

#endif
