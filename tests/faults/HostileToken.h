#ifndef TAVRIX_TESTS_HOSTILE_TOKEN_H
#define TAVRIX_TESTS_HOSTILE_TOKEN_H

// A virtual token that breaks the link's rules: drive sockets in the token
// folder that answer requests with garbage, wrong lengths, oversized sense
// data, nothing at all, or a hang-up. What it answers properly it makes up
// itself (the device information and the status polls; zeros otherwise), or
// it passes the request on to a real emulator whose drives are kept out of
// sight: then it is that token, misbehaving on the commands chosen.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace FaultTest {

class HostileToken
{
public:
    enum class Answer {
        Proper,         // what a well-behaved token sends (zero data where it knows no better)
        Garbage,        // bytes that are no reply frame at all
        WrongLength,    // a GOOD reply with more data than asked for, or data unasked
        OversizedSense, // a CHECK CONDITION with more sense bytes than a frame may carry
        Silence,        // the request is taken and never answered
        HangUp,         // the connection is closed without a reply
        Nonsense,       // well-framed replies of the right length and type: nonsense and terminal escapes
    };

    // `folder`: the token folder; the drive is <serial>-0.sock in it.
    HostileToken(const std::string& folder, const std::string& serialHex, Answer answer);
    // In front of the emulator whose drive sockets `drives` are: one drive
    // of the same name in `folder` for each; Proper passes a request on.
    HostileToken(const std::string& folder, const std::vector<std::string>& drives, Answer answer);
    ~HostileToken();
    HostileToken(const HostileToken&) = delete;
    HostileToken& operator=(const HostileToken&) = delete;

    // How requests of `opcode` are answered (instead of the default), from
    // the `from`th request of it this token sees (counted as requestCount()
    // does) on; the ones before get the default.
    void setAnswer(uint8_t opcode, Answer answer, int from = 1);

    bool listening() const { return !m_drives.empty() && m_thread.joinable(); }
    const std::string& path() const { return m_path; }
    int requestCount() const { return m_requests; }
    // Requests of `opcode` seen so far.
    int requestCount(uint8_t opcode) const;

private:
    struct Drive
    {
        int fd = -1;
        std::string path;
        std::string upstream; // empty: answers made up here
    };
    struct Connection
    {
        int fd = -1;
        size_t drive = 0;
        int upstream = -1;
        std::vector<uint8_t> input;
        bool silent = false; // took a request it will never answer
    };

    bool listen(const std::string& path, const std::string& upstream);
    void start();
    void run();
    // False when the connection is to be closed.
    bool serve(Connection& c);
    std::vector<uint8_t> reply(Answer answer, uint8_t direction, uint32_t length, const uint8_t* cdb) const;
    // The emulator's reply to `request`; empty when the exchange failed.
    std::vector<uint8_t> forward(Connection& c, const std::vector<uint8_t>& request);

    std::vector<Drive> m_drives;
    std::string m_path;
    std::vector<uint8_t> m_serial;
    Answer m_default;
    struct Rule
    {
        Answer answer;
        int from;
    };
    std::map<uint8_t, Rule> m_answers;
    std::map<uint8_t, int> m_seen;
    mutable std::mutex m_mutex;
    std::atomic<int> m_requests{0};
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

} // namespace FaultTest

#endif
