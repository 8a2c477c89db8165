/*
 * Packs a text and an optional activation token into a length-prefixed frame, and unpacks one from
 * a buffer that may still be incomplete. Both directions apply the same token check, so a bad
 * token is dropped while the text still gets through. Progress between calls lives only in the
 * caller's buffer.
 */
#include "SingleInstanceFrame.h"

#include <QList>
#include <QtEndian>

namespace {

const QByteArray activationTokenField("activation-token=");

} // namespace

bool SingleInstanceFrame::isValidActivationToken(const QString& token)
{
    if (token.isEmpty() || token.size() > maxActivationTokenBytes)
        return false;
    for (const QChar c : token) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    }
    return true;
}

SingleInstanceFrame::Result SingleInstanceFrame::take(QByteArray& buffer, QString* message, QString* activationToken)
{
    if (buffer.size() < 4)
        return NeedMore;
    const quint32 length = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(buffer.constData()));
    // Checked before waiting for the payload, so an oversized announcement is refused from its
    // four header bytes alone.
    if (length > maxMessageBytes)
        return TooLong;
    // At least 4 bytes are present, so the unsigned subtraction cannot wrap: for length 5, 8
    // buffered bytes wait and 9 proceed.
    if (quint32(buffer.size()) - 4 < length)
        return NeedMore;
    const QByteArray payload = buffer.mid(4, int(length));
    buffer.remove(0, int(4 + length));

    // Splitting an empty payload still yields one empty part, so first() is valid.
    const QList<QByteArray> parts = payload.split('\0');
    if (message)
        *message = QString::fromUtf8(parts.first());
    if (activationToken) {
        activationToken->clear();
        for (int i = 1; i < parts.size(); ++i) {
            if (!parts.at(i).startsWith(activationTokenField))
                continue;
            const QString token = QString::fromLatin1(parts.at(i).mid(activationTokenField.size()));
            if (isValidActivationToken(token))
                *activationToken = token;
            // Only the first token field counts, even when its value is invalid.
            break;
        }
    }
    return Complete;
}

QByteArray SingleInstanceFrame::encode(const QString& message, const QString& activationToken)
{
    // take() would cut the text at a NUL.
    if (message.contains(QChar(0)))
        return QByteArray();
    QByteArray payload = message.toUtf8();
    if (isValidActivationToken(activationToken))
        payload += '\0' + activationTokenField + activationToken.toLatin1();
    if (quint32(payload.size()) > maxMessageBytes)
        return QByteArray();
    uchar header[4];
    qToBigEndian<quint32>(quint32(payload.size()), header);
    return QByteArray(reinterpret_cast<const char*>(header), sizeof(header)) + payload;
}
