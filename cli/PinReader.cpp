#include "PinReader.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Longest line taken from the terminal or descriptor; the PIN uses 16 bytes.
constexpr size_t kLineSize = 256;
// No PIN of the token is shorter.
constexpr size_t kMinPinLength = 4;

// Terminal and settings to put back if a signal ends the program while the
// echo is off (Ctrl-C at the prompt); set only while an EchoOff is active.
volatile sig_atomic_t g_echoFd = -1;
termios g_echoSaved;
const int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

void restoreEchoAndEnd(int signalNumber)
{
    if (g_echoFd >= 0)
        tcsetattr(g_echoFd, TCSANOW, &g_echoSaved);
    // SA_RESETHAND has put the default action back; it ends the program
    // once this handler returns.
    raise(signalNumber);
}

// Restores the terminal's echo however the read ends, a signal included.
class EchoOff
{
public:
    explicit EchoOff(int fd) : m_fd(fd)
    {
        if (tcgetattr(m_fd, &m_saved) != 0)
            return;
        g_echoSaved = m_saved;
        g_echoFd = m_fd;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = restoreEchoAndEnd;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < sizeof kEndingSignals / sizeof *kEndingSignals; ++i) {
            sigaction(kEndingSignals[i], &action, &m_previous[i]);
            if (m_previous[i].sa_handler == SIG_IGN) // e.g. SIGHUP under nohup stays ignored
                sigaction(kEndingSignals[i], &m_previous[i], nullptr);
        }
        termios quiet = m_saved;
        quiet.c_lflag &= ~(tcflag_t)(ECHO | ECHONL);
        quiet.c_lflag |= ICANON;
        m_active = tcsetattr(m_fd, TCSAFLUSH, &quiet) == 0;
        if (!m_active)
            restoreSignals();
    }
    ~EchoOff()
    {
        if (!m_active)
            return;
        tcsetattr(m_fd, TCSAFLUSH, &m_saved);
        restoreSignals();
    }
    bool active() const { return m_active; }

private:
    void restoreSignals()
    {
        for (size_t i = 0; i < sizeof kEndingSignals / sizeof *kEndingSignals; ++i)
            sigaction(kEndingSignals[i], &m_previous[i], nullptr);
        g_echoFd = -1;
    }

    int m_fd;
    termios m_saved{};
    struct sigaction m_previous[sizeof kEndingSignals / sizeof *kEndingSignals];
    bool m_active = false;
};

} // namespace

PinBuffer::PinBuffer()
    : m_memory(TAVRIX_PIN_SIZE)
    , m_bytes(m_memory.array<TAVRIX_PIN_SIZE>(0))
{
    std::memset(m_bytes, 0, sizeof m_bytes);
}

PinBuffer::~PinBuffer()
{
    wipe();
}

void PinBuffer::set(const char* text, size_t length)
{
    std::memset(m_bytes, 0, sizeof m_bytes);
    std::memcpy(m_bytes, text, length < sizeof m_bytes ? length : sizeof m_bytes);
}

void PinBuffer::wipe()
{
    explicit_bzero(m_bytes, sizeof m_bytes);
}

bool PinReader::readLine(int fd, char* line, size_t size, size_t* length, QString* error) const
{
    // Byte by byte, so that nothing after the first line is consumed from a
    // descriptor the caller may still use.
    size_t used = 0;
    for (;;) {
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = tr("cannot read the PIN: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        if (n == 0 || c == '\n')
            break;
        if (used + 1 < size)
            line[used++] = c;
    }
    if (used > 0 && line[used - 1] == '\r')
        --used;
    *length = used;
    return true;
}

bool PinReader::read(const QString& prompt, PinBuffer& pin, QString* error) const
{
    char line[kLineSize];
    size_t length = 0;
    bool ok = false;
    if (m_fd >= 0) {
        ok = readLine(m_fd, line, sizeof line, &length, error);
    } else {
        const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty < 0) {
            *error = tr("no terminal to read the PIN from; pass it with --pin-fd");
            return false;
        }
        {
            EchoOff quiet(tty);
            if (!quiet.active()) {
                *error = tr("cannot switch off the terminal echo; pass the PIN with --pin-fd");
                ::close(tty);
                return false;
            }
            // Prompt only once the echo is off: whoever answers the prompt at
            // once (a person or a script driving the terminal) is not echoed.
            const QByteArray text = prompt.toLocal8Bit();
            if (::write(tty, text.constData(), (size_t)text.size()) < 0) {
                // The prompt is a courtesy; the PIN can still be read.
            }
            ok = readLine(tty, line, sizeof line, &length, error);
        }
        if (::write(tty, "\n", 1) < 0) {
            // Only cosmetic.
        }
        ::close(tty);
    }
    if (ok && length == 0) {
        *error = tr("no PIN given");
        ok = false;
    } else if (ok && (length < kMinPinLength || length > TAVRIX_PIN_SIZE)) {
        // The token can never accept it, and trying would spend an attempt.
        *error = tr("a PIN has %1 to %2 characters; this one was not sent to the token")
                     .arg(kMinPinLength)
                     .arg(TAVRIX_PIN_SIZE);
        ok = false;
    }
    if (ok)
        pin.set(line, length);
    explicit_bzero(line, sizeof line);
    return ok;
}
