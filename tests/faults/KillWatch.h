#ifndef TAVRIX_TESTS_KILL_WATCH_H
#define TAVRIX_TESTS_KILL_WATCH_H

// Kills an emulator with SIGKILL once its --trace log shows that it has
// answered a given number of commands of one opcode. The watch runs on its
// own thread, so the command under test may block the test's thread (as the
// dialogs' commands block the GUI thread) while the token dies under it.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <sys/types.h>

namespace FaultTest {

class KillWatch
{
public:
    // `log`: the emulator's standard error file; only what is written after
    // this point counts.
    KillWatch(const std::string& log, pid_t pid, int opcode, int count)
    {
        char needle[32];
        std::snprintf(needle, sizeof needle, "opcode 0x%02X,", opcode & 0xFF);
        const std::string text(needle);
        std::ifstream start(log, std::ios::binary | std::ios::ate);
        const std::streamoff from = start ? std::streamoff(start.tellg()) : 0;
        m_thread = std::thread([this, log, pid, text, count, from] {
            // A generous limit: a test that never gets there fails on
            // killed() instead of hanging.
            const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
            while (!m_stop && std::chrono::steady_clock::now() < end) {
                std::ifstream in(log, std::ios::binary);
                in.seekg(from);
                const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                int found = 0;
                for (std::string::size_type at = seen.find(text); at != std::string::npos;
                     at = seen.find(text, at + 1))
                    ++found;
                if (found >= count) {
                    ::kill(pid, SIGKILL);
                    m_killed = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~KillWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    KillWatch(const KillWatch&) = delete;
    KillWatch& operator=(const KillWatch&) = delete;

    bool killed() const { return m_killed; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_killed{false};
    std::thread m_thread;
};

} // namespace FaultTest

#endif
