// A small token side of the virtual link for the transport tests: listens on
// one Unix-domain socket and answers request frames through a handler.
#ifndef TAVRIX_TESTS_LINKPEER_H
#define TAVRIX_TESTS_LINKPEER_H

#include <stdint.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LinkPeer
{
public:
    struct Request {
        uint8_t version = 0;
        uint8_t direction = 0;
        uint32_t length = 0;
        std::vector<uint8_t> cdb;
        std::vector<uint8_t> data;
    };
    // Raw reply bytes; an empty answer closes the connection without reply.
    using Handler = std::function<std::vector<uint8_t>(const Request&)>;

    explicit LinkPeer(const std::string& path, Handler handler = answer);
    ~LinkPeer();
    LinkPeer(const LinkPeer&) = delete;
    LinkPeer& operator=(const LinkPeer&) = delete;

    // Hang up after every reply (a frame cut short stays cut).
    void setCloseAfterReply(bool close) { m_closeAfterReply = close; }
    // Write each reply one byte at a time, this long apart (0: at once).
    void setDripMs(int ms) { m_dripMs = ms; }
    // Hang up after the reply to the request with this number (from 1).
    void setCloseAfterRequest(int number) { m_closeAfterRequest = number; }

    bool listening() const { return m_listenFd >= 0; }
    const std::string& path() const { return m_path; }
    int requestCount() const { return m_count; }
    // Connections that carried at least one request (scan probes do not).
    int connectionCount() const { return m_connections; }
    // Of those, the ones the client (or the peer itself) has ended.
    int closedCount() const { return m_closed; }
    std::vector<Request> requests() const;

    // Frames as the token writes them.
    static std::vector<uint8_t> frame(uint8_t version, uint8_t status, uint8_t senseLength, uint8_t reserved,
                                      uint32_t dataLength, const std::vector<uint8_t>& payload);
    static std::vector<uint8_t> good(const Request& request, const std::vector<uint8_t>& data = {});
    static std::vector<uint8_t> checkCondition(uint8_t senseKey, uint8_t status);
    // GOOD to everything; get_status answers type 4, status 1.
    static std::vector<uint8_t> answer(const Request& request);

private:
    void run();
    bool serve(int fd);

    std::string m_path;
    Handler m_handler;
    int m_listenFd = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_closeAfterReply{false};
    std::atomic<int> m_closeAfterRequest{0};
    std::atomic<int> m_dripMs{0};
    std::atomic<int> m_count{0};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_closed{0};
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

#endif
