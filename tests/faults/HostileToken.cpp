/*
 * Stands in for tokens on Unix stream sockets and answers requests properly, wrongly or not at
 * all, so that client code can be tested against bad replies. One background thread polls the
 * listening sockets and the open connections, cuts the incoming bytes into requests and picks an
 * answer by opcode, falling back to a default. Proper answers are either built locally or fetched
 * from an upstream socket that the drive relays to. The list of drives is complete before the
 * thread starts, while the rules and counts are shared with the test's thread under a mutex.
 * Destruction wakes and joins the thread before any listening socket is closed.
 */
#include "HostileToken.h"

#include "protocol/tavrix_bytes.h"
#include "protocol/tavrix_constants.h"
#include "protocol/tavrix_io.h"
#include "protocol/tavrix_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace FaultTest {

namespace {

// Loops because a stream socket may take only part of the bytes. MSG_NOSIGNAL turns a peer that
// has hung up into an error return; without it SIGPIPE could end the whole test process.
bool sendAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// The length field counts the data only. Sense bytes are counted separately in byte 2, so a reader
// adds the two to know how much follows.
std::vector<uint8_t> header(uint8_t version, uint8_t status, uint8_t senseLength, uint32_t dataLength)
{
    std::vector<uint8_t> bytes(LINK_REPLY_HEADER_SIZE, 0);
    bytes[0] = version;
    bytes[1] = status;
    bytes[2] = senseLength;
    put_le32(bytes.data() + LINK_LENGTH_OFFSET, dataLength);
    return bytes;
}

} // namespace

HostileToken::HostileToken(const std::string& folder, const std::string& serialHex, Answer answer)
    : m_path(folder + "/" + serialHex + "-0.sock")
    , m_default(answer)
{
    // Two hex digits make one byte: "0A1F" becomes 0x0A, 0x1F. Writing the bound as i + 1 keeps an
    // empty string from underflowing and leaves out an odd last digit. A pair that does not begin
    // with a hex digit makes stoi throw.
    for (size_t i = 0; i + 1 < serialHex.size(); i += 2)
        m_serial.push_back(uint8_t(std::stoi(serialHex.substr(i, 2), nullptr, 16)));
    ::mkdir(folder.c_str(), 0700);
    // An empty upstream marks a drive whose proper answers are made up here and not relayed.
    if (listen(m_path, std::string()))
        start();
}

HostileToken::HostileToken(const std::string& folder, const std::vector<std::string>& drives, Answer answer)
    : m_default(answer)
{
    ::mkdir(folder.c_str(), 0700);
    for (const std::string& upstream : drives) {
        // Keeps the upstream's file name including its slash: "/a/x.sock" becomes folder +
        // "/x.sock". An upstream path without a slash makes substr throw. If one drive cannot
        // listen, the thread is not started at all.
        const std::string path = folder + upstream.substr(upstream.rfind('/'));
        if (!listen(path, upstream))
            return;
    }
    if (!m_drives.empty())
        m_path = m_drives.front().path;
    start();
}

bool HostileToken::listen(const std::string& path, const std::string& upstream)
{
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path and its terminating zero must both fit into sun_path, hence >= and not >.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return false;
    }
    ::chmod(path.c_str(), 0600);
    m_drives.push_back(Drive{fd, path, upstream});
    return true;
}

// Call only after the last drive has been added: the thread reads m_drives without a lock.
void HostileToken::start()
{
    if (::pipe2(m_wake, O_CLOEXEC) == 0)
        m_thread = std::thread([this] { run(); });
}

HostileToken::~HostileToken()
{
    // The thread waits in poll without a timeout, so only a byte in the pipe gets it out while no
    // client is active. It must be joined before the sockets it polls are closed.
    if (m_wake[1] >= 0) {
        const char byte = 1;
        (void)!::write(m_wake[1], &byte, 1);
    }
    if (m_thread.joinable())
        m_thread.join();
    for (const Drive& d : m_drives) {
        ::close(d.fd);
        ::unlink(d.path.c_str());
    }
    for (int fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
    }
}

// Replaces any earlier rule for the opcode. The rule holds from the from-th request on, counted
// since the token was created: with from = 3, the first two requests get the default answer.
// Requests seen before this call count too.
void HostileToken::setAnswer(uint8_t opcode, Answer answer, int from)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_answers[opcode] = Rule{answer, from};
}

int HostileToken::requestCount(uint8_t opcode) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = m_seen.find(opcode);
    // Looks the opcode up with find, since operator[] would insert an entry and is not available
    // in a const method.
    return it == m_seen.end() ? 0 : it->second;
}

void HostileToken::run()
{
    std::vector<Connection> connections;
    auto drop = [](Connection& c) {
        ::close(c.fd);
        if (c.upstream >= 0)
            ::close(c.upstream);
    };
    for (;;) {
        // The list is rebuilt each round as wake pipe, drives, connections. With two drives
        // connBase is 3, so connection 0 is at fds[3]; the index arithmetic below depends on this
        // order.
        std::vector<pollfd> fds = {{m_wake[0], POLLIN, 0}};
        for (const Drive& d : m_drives)
            fds.push_back({d.fd, POLLIN, 0});
        const size_t connBase = fds.size();
        for (const Connection& c : connections)
            fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            break;
        // Served before new ones are taken: the vector may grow below.
        for (size_t i = connections.size(); i-- > 0;) {
            // Going backwards keeps the indices matched to fds: erasing connection i moves only
            // later ones, which have already been handled.
            if (!fds[connBase + i].revents)
                continue;
            if (!serve(connections[i])) {
                drop(connections[i]);
                connections.erase(connections.begin() + long(i));
            }
        }
        for (size_t d = 0; d < m_drives.size(); ++d) {
            if (!(fds[1 + d].revents & POLLIN))
                continue;
            const int fd = ::accept4(m_drives[d].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                Connection c;
                c.fd = fd;
                c.drive = d;
                // A new connection has no entry in this round's fds and is first served after the
                // next poll.
                connections.push_back(std::move(c));
            }
        }
    }
    for (Connection& c : connections)
        drop(c);
}

// Sends one request to the real socket and returns its complete reply. An empty vector means
// failure, which cannot be mistaken for a reply because even the shortest one has a header.
std::vector<uint8_t> HostileToken::forward(Connection& c, const std::vector<uint8_t>& request)
{
    // Connected on the first relayed request and then kept, so each client connection has its own
    // upstream connection. On failure the caller drops the client, which closes this descriptor as
    // well.
    if (c.upstream < 0) {
        sockaddr_un address;
        std::memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        const std::string& path = m_drives[c.drive].upstream;
        std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path - 1));
        c.upstream = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (c.upstream < 0 || ::connect(c.upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return {};
    }
    if (!sendAll(c.upstream, request))
        return {};
    std::vector<uint8_t> reply(LINK_REPLY_HEADER_SIZE);
    if (tavrix_read_exact(c.upstream, reply.data(), reply.size()) != 0)
        return {};
    // Sense and data follow the header back to back. Their sum is checked before the buffer grows,
    // so a bad length cannot cause a huge allocation or a long wait for bytes.
    const size_t rest = size_t(reply[2]) + get_le32(reply.data() + LINK_LENGTH_OFFSET);
    if (rest > LINK_MAX_SENSE + LINK_MAX_TRANSFER)
        return {};
    reply.resize(LINK_REPLY_HEADER_SIZE + rest);
    if (rest && tavrix_read_exact(c.upstream, reply.data() + LINK_REPLY_HEADER_SIZE, rest) != 0)
        return {};
    return reply;
}

// Reads once and answers every request that is complete by then. False tells run to close the
// connection; true keeps it open, also when a request is still incomplete.
bool HostileToken::serve(Connection& c)
{
    uint8_t buffer[8192];
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0)
        return false;
    // A silent token keeps reading (and dropping) whatever comes after.
    if (c.silent)
        return true;
    c.input.insert(c.input.end(), buffer, buffer + n);
    // Stream reads do not respect request boundaries: one read may bring half a request or
    // several. Leftover bytes stay in c.input for the next call.
    while (c.input.size() >= LINK_REQUEST_HEADER_SIZE) {
        const uint8_t direction = c.input[1];
        const uint32_t length = get_le32(c.input.data() + LINK_LENGTH_OFFSET);
        if (length > LINK_MAX_TRANSFER)
            return false;
        // Only outgoing transfers carry data behind the header. For other directions the length is
        // just the amount asked for, and waiting for that many bytes would stall.
        const size_t total = LINK_REQUEST_HEADER_SIZE + (direction == LINK_DIR_OUT ? length : 0);
        if (c.input.size() < total)
            return true;
        uint8_t cdb[TAVRIX_CDB_SIZE];
        std::memcpy(cdb, c.input.data() + LINK_CDB_OFFSET, sizeof cdb);
        const std::vector<uint8_t> request(c.input.begin(), c.input.begin() + long(total));
        c.input.erase(c.input.begin(), c.input.begin() + long(total));
        ++m_requests;
        Answer answer = m_default;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // Counted before the rule is looked up, so the first request has number 1 and from = 1
            // applies at once.
            const int seen = ++m_seen[cdb[0]];
            const auto it = m_answers.find(cdb[0]);
            if (it != m_answers.end() && seen >= it->second.from)
                answer = it->second.answer;
        }
        if (answer == Answer::HangUp)
            return false;
        // The socket stays open without an answer, so the client runs into its own timeout and
        // does not see a closed connection.
        if (answer == Answer::Silence) {
            c.silent = true;
            return true;
        }
        if (answer == Answer::Proper && !m_drives[c.drive].upstream.empty()) {
            const std::vector<uint8_t> answered = forward(c, request);
            if (answered.empty() || !sendAll(c.fd, answered))
                return false;
        } else if (!sendAll(c.fd, reply(answer, direction, length, cdb))) {
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> HostileToken::reply(Answer answer, uint8_t direction, uint32_t length, const uint8_t* cdb) const
{
    switch (answer) {
    case Answer::Garbage:
        return std::vector<uint8_t>(64, 0xA5);
    case Answer::WrongLength: {
        // More than was asked (an answer shorter than asked is valid: the
        // rest reads as zeros), or data nobody asked for.
        const uint32_t d = direction == LINK_DIR_IN ? length + 16 : 16;
        // The header announces exactly the bytes that follow, so the framing is consistent and
        // only the amount is wrong: a read of 36 bytes gets 52, a write gets 16.
        std::vector<uint8_t> bytes = header(LINK_VERSION, 0x00, 0, d);
        bytes.resize(bytes.size() + d, 0x5A);
        return bytes;
    }
    case Answer::OversizedSense: {
        // Header and body agree on 200 sense bytes and no data, so a client that copies by the
        // announced length meets all 200 of them.
        std::vector<uint8_t> bytes = header(LINK_VERSION, 0x02, 200, 0);
        std::vector<uint8_t> sense(200, 0);
        sense[0] = 0x70;
        sense[2] = 9;
        sense[7] = 10;
        sense[13] = TAVRIX_ST_ERROR;
        bytes.insert(bytes.end(), sense.begin(), sense.end());
        return bytes;
    }
    case Answer::Nonsense: {
        if (direction != LINK_DIR_IN)
            return header(LINK_VERSION, 0x00, 0, 0);
        // Typed replies keep their type, so that their fields are read.
        std::vector<uint8_t> bytes = header(LINK_VERSION, 0x00, 0, length);
        // Texts that would drive a terminal printed raw: retitle, clear,
        // a C1 CSI in UTF-8; 0xA5 fills the rest.
        static const uint8_t escapes[] = {0x1B, ']', '0', ';', 'x', 0x07, 0x1B, '[', '2', 'J', 0xC2, 0x9B, 0xA5};
        // The 13-byte pattern repeats over the whole reply, so wherever a text field lies, it is
        // filled from the same sequence: data[13] is 0x1B again.
        std::vector<uint8_t> data(length);
        for (uint32_t i = 0; i < length; ++i)
            data[i] = escapes[i % sizeof escapes];
        if (cdb[0] == TAVRIX_OP_GET_DEVICE_INFO)
            data[0] = TAVRIX_REPLY_DEVICE_INFO;
        else if (cdb[0] == TAVRIX_OP_GET_STATUS)
            data[0] = TAVRIX_REPLY_STATUS;
        else if (cdb[0] == TAVRIX_OP_GET_SECURITY_INFO)
            data[0] = TAVRIX_REPLY_SECURITY_INFO;
        else if (cdb[0] == TAVRIX_OP_GET_STORAGE_INFO)
            data[0] = TAVRIX_REPLY_STORAGE_INFO;
        bytes.insert(bytes.end(), data.begin(), data.end());
        return bytes;
    }
    // Silence and HangUp are dealt with in serve before this method is called. They are named here
    // so that the switch covers them without a default.
    case Answer::Proper:
    case Answer::Silence:
    case Answer::HangUp:
        break;
    }
    if (direction != LINK_DIR_IN)
        return header(LINK_VERSION, 0x00, 0, 0);
    std::vector<uint8_t> bytes = header(LINK_VERSION, 0x00, 0, length);
    std::vector<uint8_t> data(length, 0);
    // The fields are written only if the requested length has room for them; a shorter request, or
    // another opcode, gets plain zeros of the length it asked for.
    if (cdb[0] == TAVRIX_OP_GET_DEVICE_INFO && length >= TAVRIX_DEVICE_INFO_REPLY_SIZE) {
        data[0] = TAVRIX_REPLY_DEVICE_INFO;
        put_le32(data.data() + 4, 1);
        put_le32(data.data() + 8, TAVRIX_MODE_FIRMWARE);
        put_le32(data.data() + 16, 200);
        std::copy(m_serial.begin(), m_serial.end(), data.begin() + 20);
    } else if (cdb[0] == TAVRIX_OP_GET_STATUS && length >= 2) {
        data[0] = TAVRIX_REPLY_STATUS;
        data[1] = TAVRIX_ST_SUCCESS;
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

} // namespace FaultTest
