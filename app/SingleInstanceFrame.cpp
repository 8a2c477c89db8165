#include "SingleInstanceFrame.h"

#include <QtEndian>

SingleInstanceFrame::Result SingleInstanceFrame::take(QByteArray& buffer, QString* message)
{
    if (buffer.size() < 4)
        return NeedMore;
    const quint32 length = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(buffer.constData()));
    if (length > maxMessageBytes)
        return TooLong;
    if (quint32(buffer.size()) - 4 < length)
        return NeedMore;
    if (message)
        *message = QString::fromUtf8(buffer.constData() + 4, int(length));
    buffer.remove(0, int(4 + length));
    return Complete;
}
