// Test support: the four drive sockets of a token that takes every
// connection and every request and never answers, as a token whose firmware
// hangs. Counts what it is sent.
#ifndef TAVRIX_TESTS_SILENTTOKEN_H
#define TAVRIX_TESTS_SILENTTOKEN_H

#include <QString>

#include <atomic>
#include <thread>
#include <vector>

class SilentToken
{
public:
    // Listens on FOLDER/SERIAL-0.sock .. SERIAL-3.sock (SERIAL: 24 hex digits).
    SilentToken(const QString& folder, const QString& serialHex);
    // Stops listening and removes the sockets.
    ~SilentToken();
    SilentToken(const SilentToken&) = delete;
    SilentToken& operator=(const SilentToken&) = delete;

    bool listening() const { return !m_listeners.empty(); }
    // Connections that carried at least one byte (the scan's probes carry none).
    int requests() const { return m_requests; }
    // Of those, the ones the client has not given up yet: a command waiting
    // for its reply.
    int waiting() const { return m_waiting; }

private:
    void run();

    std::vector<int> m_listeners;
    std::vector<QString> m_paths;
    int m_wake[2] = {-1, -1};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_waiting{0};
    std::thread m_thread;
};

#endif
