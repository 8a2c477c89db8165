#include "FirmwareImage.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

FirmwareImage FirmwareImage::fromData(const QByteArray& data)
{
    FirmwareImage image;
    image.m_data = data;
    if (data.size() != ImageSize) {
        image.m_errorText = QStringLiteral("invalid firmware size");
        return image;
    }
    const auto* b = reinterpret_cast<const uint8_t*>(data.constData());
    image.m_version = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return image;
}

FirmwareImage FirmwareImage::load(const QString& fileName, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return FirmwareImage();
    };
    const QFileInfo info(fileName);
    if (!info.exists())
        return fail(tr("File \"%1\" dosen't exist. Please select another firmware file.").arg(fileName));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return fail(tr("Couldn't open file \"%1\" for reading.").arg(fileName));

    // The format's own error text goes into the sentence as it is (English,
    // like the protocol's error texts).
    auto invalid = [&](const QString& reason) {
        return fail(tr("Tavrix firmware error: %1. Please select another firmware file.").arg(reason));
    };
    // Only a file of the image's size can be an image: anything else (a huge
    // file picked by mistake) is refused without reading it into memory.
    if (!file.isSequential() && file.size() != ImageSize)
        return invalid(fromData(QByteArray()).errorText());
    const QByteArray data = file.read(ImageSize + 1);
    if (!file.isSequential() && data.size() != file.size())
        return fail(tr("Couldn't read data from file \"%1\".").arg(fileName));
    FirmwareImage image = fromData(data);
    if (!image.isValid())
        return invalid(image.errorText());
    return image;
}

QString FirmwareImage::sha256Hex() const
{
    return QString::fromLatin1(QCryptographicHash::hash(m_data, QCryptographicHash::Sha256).toHex());
}
