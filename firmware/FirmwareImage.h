#ifndef TAVRIX_FIRMWARE_IMAGE_H
#define TAVRIX_FIRMWARE_IMAGE_H

#include "protocol/tavrix_constants.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <cstdint>

// A firmware image for the token's loader: exactly 786432 bytes, the version
// as a 32-bit little-endian number in bytes 0 to 3 (0 is no version); the
// rest is opaque and goes to the token unchanged.
class FirmwareImage
{
    Q_DECLARE_TR_FUNCTIONS(FirmwareImage)

public:
    enum { ImageSize = TAVRIX_FIRMWARE_IMAGE_SIZE, PieceSize = 65536 };

    FirmwareImage() = default;

    // Takes `data` as an image. An image of the wrong size has version 0
    // and the error text "invalid firmware size"; a zero version has version
    // 0 and no error text.
    static FirmwareImage fromData(const QByteArray& data);

    // Reads and checks the image file `fileName`. On failure `error` gets
    // the sentence to show the user and the result is invalid.
    static FirmwareImage load(const QString& fileName, QString* error);

    bool isValid() const { return m_version != 0; }
    uint32_t version() const { return m_version; }
    QString errorText() const { return m_errorText; }
    const QByteArray& data() const { return m_data; }
    // Lower-case hex SHA-256 of the image, to compare with a published digest.
    QString sha256Hex() const;
    // Pieces of PieceSize bytes (the last may be shorter) the loader is given.
    int pieceCount() const { return int((m_data.size() + PieceSize - 1) / PieceSize); }

private:
    QByteArray m_data;
    uint32_t m_version = 0;
    QString m_errorText;
};

#endif
