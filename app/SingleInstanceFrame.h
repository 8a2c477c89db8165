#ifndef TAVRIX_SINGLE_INSTANCE_FRAME_H
#define TAVRIX_SINGLE_INSTANCE_FRAME_H

#include <QByteArray>
#include <QString>

// The frame a later start sends to the running instance: a 32-bit big-endian
// length, then that many bytes of payload. The payload is the UTF-8 text,
// optionally followed by fields, each a NUL byte and "name=value":
//   activation-token=<token>   the activation token the later start was
//                              launched with (XDG_ACTIVATION_TOKEN)
// An older instance takes the whole payload as its text and still wakes up;
// a frame from an older start has no fields. Unknown fields are skipped.
class SingleInstanceFrame
{
public:
    // Longest payload accepted; a longer frame ends the connection.
    static constexpr quint32 maxMessageBytes = 64 * 1024;
    // Longest activation token carried.
    static constexpr int maxActivationTokenBytes = 1024;

    enum Result { NeedMore, Complete, TooLong };

    // Takes one frame from the front of `buffer` (the bytes received so
    // far). Complete: `message` holds the text, `activationToken` the
    // token field (empty when absent or not a valid token) and the frame is
    // removed from the buffer. NeedMore: nothing changes. TooLong: the
    // announced length exceeds maxMessageBytes.
    static Result take(QByteArray& buffer, QString* message, QString* activationToken = nullptr);

    // The whole frame for `message` and, when it is a valid token,
    // `activationToken`; empty when the text holds a NUL or the payload
    // would exceed maxMessageBytes.
    static QByteArray encode(const QString& message, const QString& activationToken = QString());

    // A token is 1 to maxActivationTokenBytes printable ASCII characters
    // without spaces: it is put into the environment as it stands.
    static bool isValidActivationToken(const QString& token);
};

#endif
