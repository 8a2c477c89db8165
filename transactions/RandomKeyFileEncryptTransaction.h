#ifndef TAVRIX_RANDOM_KEY_FILE_ENCRYPT_TRANSACTION_H
#define TAVRIX_RANDOM_KEY_FILE_ENCRYPT_TRANSACTION_H

#include "transactions/CryptographicTransformationTransaction.h"

// Encrypts the listed files by the token's new random key; each output gets "." + extension appended.
class RandomKeyFileEncryptTransaction : public CryptographicTransformationTransaction
{
    Q_OBJECT
public:
    RandomKeyFileEncryptTransaction(
        const uint8_t pin[TAVRIX_PIN_SIZE], const QString& outputDirectory, const QString& extension);

    QString title() const override;
    QString startMessage() const override;

protected:
    bool transformFile(Device& device, const FileEntry& entry) override;
    QString finalDestination(const FileEntry& entry) const override;

private:
    QString m_extension;
};

#endif
