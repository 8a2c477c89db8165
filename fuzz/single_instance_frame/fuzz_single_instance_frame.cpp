// libFuzzer target: the frame reader of the single-instance channel. Input:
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
            const SingleInstanceFrame::Result result = SingleInstanceFrame::take(buffer, &message);
            if (result == SingleInstanceFrame::TooLong)
                return 0; // the connection is dropped
            if (result == SingleInstanceFrame::NeedMore) {
                if (buffer != before)
                    abort(); // waiting for more must not consume anything
                break;
            }
            // A frame was taken: exactly its header and text, within the limit.
            const int taken = before.size() - buffer.size();
            if (taken < 4 || quint32(taken - 4) > SingleInstanceFrame::maxMessageBytes || !before.endsWith(buffer)
                || message != QString::fromUtf8(before.constData() + 4, taken - 4))
                abort();
        }
    }
    return 0;
}
