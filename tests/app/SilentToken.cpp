/*
 * Plays an unresponsive token: one thread polls four listening Unix sockets and their connections,
 * reads whatever arrives and sends nothing back. The constructor sets up every socket before it
 * starts the thread, and the destructor ends the thread through a pipe before it closes anything.
 * The two counters are atomic because the thread writes them while the owner reads them.
 */
#include "SilentToken.h"

#include <QFile>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

SilentToken::SilentToken(const QString& folder, const QString& serialHex)
{
    if (::pipe(m_wake) != 0)
        return;
    for (int drive = 0; drive < 4; ++drive) {
        const QString path = QStringLiteral("%1/%2-%3.sock").arg(folder, serialHex).arg(drive);
        const QByteArray encoded = QFile::encodeName(path);
        sockaddr_un address;
        std::memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        // The path must leave room for its terminating null, which the copy below takes along with
        // the extra byte.
        if (size_t(encoded.size()) >= sizeof address.sun_path)
            break;
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()) + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
            ::close(fd);
            break;
        }
        m_listeners.push_back(fd);
        m_paths.push_back(path);
    }
    // All four sockets or none: if the third bind fails, the first two are closed and their files
    // removed, and listening() gives false. The path that failed to bind is not in m_paths, so a
    // file that already sat there stays.
    if (m_listeners.size() != 4) {
        for (int fd : m_listeners)
            ::close(fd);
        for (const QString& path : m_paths)
            QFile::remove(path);
        m_listeners.clear();
        m_paths.clear();
        return;
    }
    m_thread = std::thread([this] { run(); });
}

SilentToken::~SilentToken()
{
    // Not joinable when the constructor returned early. Otherwise the byte wakes the endless poll,
    // and the join comes first because run() uses the descriptors closed below.
    if (m_thread.joinable()) {
        const char byte = 1;
        (void)!::write(m_wake[1], &byte, 1);
        m_thread.join();
    }
    for (int fd : m_listeners)
        ::close(fd);
    for (const QString& path : m_paths)
        QFile::remove(path);
    for (int fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
    }
}

void SilentToken::run()
{
    struct Connection {
        int fd;
        bool asked;
    };
    std::vector<Connection> connections;
    for (;;) {
        // Rebuilt on each round in a fixed order: the wake pipe at 0, the listeners from 1, then
        // the connections.
        std::vector<pollfd> watched;
        watched.push_back({m_wake[0], POLLIN, 0});
        for (int fd : m_listeners)
            watched.push_back({fd, POLLIN, 0});
        for (const Connection& c : connections)
            watched.push_back({c.fd, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0)
            continue;
        if (watched[0].revents)
            break;
        for (size_t i = 0; i < m_listeners.size(); ++i) {
            if (watched[1 + i].revents & POLLIN) {
                const int fd = ::accept4(m_listeners[i], nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    connections.push_back({fd, false});
            }
        }
        // Reads what comes and keeps it; an end of stream is the client
        // giving up.
        const size_t first = 1 + m_listeners.size();
        // Connections accepted just above sit past the end of watched, so they wait for the next
        // round and the indexes still match.
        for (size_t i = first; i < watched.size(); ++i) {
            if (!watched[i].revents)
                continue;
            Connection& c = connections[i - first];
            char buffer[4096];
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            // Only the first bytes count: a request that comes in three pieces adds one to each
            // counter, and its end of stream takes one off m_waiting. A connection closed without
            // data changes neither.
            if (n > 0 && !c.asked) {
                c.asked = true;
                ++m_requests;
                ++m_waiting;
            } else if (n <= 0) {
                if (c.asked)
                    --m_waiting;
                ::close(c.fd);
                c.fd = -1;
            }
        }
        // Closed entries are dropped only after the loop, since removing one inside it would shift
        // the indexes.
        std::vector<Connection> open;
        for (const Connection& c : connections) {
            if (c.fd >= 0)
                open.push_back(c);
        }
        connections.swap(open);
    }
    for (const Connection& c : connections)
        ::close(c.fd);
}
