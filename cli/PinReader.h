#ifndef TAVRIXCTL_PIN_READER_H
#define TAVRIXCTL_PIN_READER_H

#include "device/LockedBuffer.h"
#include "protocol/tavrix_constants.h"

#include <QCoreApplication>
#include <QString>

#include <cstdint>

// A 16-byte PIN buffer (the PIN's bytes cut at 16, zero-filled) that wipes
// itself when it goes out of scope. A command may keep it for a long job (a
// file tree), so it is on a locked page that core dumps leave out.
class PinBuffer
{
public:
    PinBuffer();
    ~PinBuffer();
    PinBuffer(const PinBuffer&) = delete;
    PinBuffer& operator=(const PinBuffer&) = delete;

    const uint8_t* data() const { return m_bytes; }
    void set(const char* text, size_t length);
    void wipe();

private:
    LockedBuffer m_memory;
    uint8_t (&m_bytes)[TAVRIX_PIN_SIZE];
};

// Reads a PIN either from the controlling terminal with echo switched off or,
// for scripts, as the first line of an inherited file descriptor. PINs are
// never taken from the command line or the environment.
class PinReader
{
    Q_DECLARE_TR_FUNCTIONS(PinReader)

public:
    // fd < 0: the terminal.
    explicit PinReader(int fd) : m_fd(fd) {}

    // Fills `pin`; false with `error` set when nothing could be read.
    bool read(const QString& prompt, PinBuffer& pin, QString* error) const;

private:
    bool readLine(int fd, char* line, size_t size, size_t* length, QString* error) const;

    int m_fd;
};

#endif
