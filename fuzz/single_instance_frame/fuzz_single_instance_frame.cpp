// libFuzzer target: the frame reader of the single-instance channel, with its
// fields (the activation token) and the writer for what it read. Input:
// chunks, each a length byte and that many bytes, appended to the receive
// buffer one at a time as readyRead would, with a take after each.
#include "SingleInstanceFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray buffer;
    size_t at = 0;
    while (at < size) {
        const size_t chunk = data[at++];
        const size_t n = chunk < size - at ? chunk : size - at;
        buffer.append(reinterpret_cast<const char*>(data + at), int(n));
        at += n;
        for (;;) {
            const QByteArray before = buffer;
            QString message;
            QString token;
            const SingleInstanceFrame::Result result = SingleInstanceFrame::take(buffer, &message, &token);
            if (result == SingleInstanceFrame::TooLong)
                return 0; // the connection is dropped
            if (result == SingleInstanceFrame::NeedMore) {
                if (buffer != before)
                    abort(); // waiting for more must not consume anything
                break;
            }
            // A frame was taken: exactly its header and payload, within the
            // limit; the text is the payload up to its first NUL, a token is
            // one the environment can hold, taken from the payload's fields.
            const int taken = before.size() - buffer.size();
            if (taken < 4 || quint32(taken - 4) > SingleInstanceFrame::maxMessageBytes || !before.endsWith(buffer))
                abort();
            const QByteArray payload = before.mid(4, taken - 4);
            const int nul = payload.indexOf('\0');
            if (message != QString::fromUtf8(payload.left(nul < 0 ? payload.size() : nul)))
                abort();
            if (!token.isEmpty()
                && (nul < 0 || !SingleInstanceFrame::isValidActivationToken(token)
                    || !payload.mid(nul).contains(QByteArray(1, '\0') + "activation-token=" + token.toLatin1())))
                abort();
            // What the sender writes for them is read back the same.
            if (!token.isEmpty()) {
                QByteArray again = SingleInstanceFrame::encode(message, token);
                QString againMessage;
                QString againToken;
                if (!again.isEmpty()
                    && (SingleInstanceFrame::take(again, &againMessage, &againToken) != SingleInstanceFrame::Complete
                        || againMessage != message || againToken != token || !again.isEmpty()))
                    abort();
            }
        }
    }
    return 0;
}
