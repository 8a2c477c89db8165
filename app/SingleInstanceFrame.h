#ifndef TAVRIX_SINGLE_INSTANCE_FRAME_H
#define TAVRIX_SINGLE_INSTANCE_FRAME_H

#include <QByteArray>
#include <QString>

// The frame a later start sends to the running instance: a 32-bit big-endian
// length, then that many bytes of UTF-8 text.
class SingleInstanceFrame
{
public:
    // Longest text accepted; a longer frame ends the connection.
    static constexpr quint32 maxMessageBytes = 64 * 1024;

    enum Result { NeedMore, Complete, TooLong };

    // Takes one frame from the front of `buffer` (the bytes received so
    // far). Complete: `message` holds the text and the frame is removed from
    // the buffer. NeedMore: nothing changes. TooLong: the announced length
    // exceeds maxMessageBytes.
    static Result take(QByteArray& buffer, QString* message);
};

#endif
