#ifndef TAVRIX_RANDOM_KEY_FILE_DECRYPT_TRANSACTION_H
#define TAVRIX_RANDOM_KEY_FILE_DECRYPT_TRANSACTION_H

#include "transactions/CryptographicTransformationTransaction.h"

// Decrypts the listed containers by the random key their header names; the last extension of each output is cut when
// asked.
class RandomKeyFileDecryptTransaction : public CryptographicTransformationTransaction
{
    Q_OBJECT
public:
    RandomKeyFileDecryptTransaction(
        const uint8_t pin[TAVRIX_PIN_SIZE], const QString& outputDirectory, bool removeLastExtension);

    QString title() const override;
    QString startMessage() const override;

protected:
    bool transformFile(Device& device, const FileEntry& entry) override;
    QString finalDestination(const FileEntry& entry) const override;

private:
    bool m_removeLastExtension;
};

#endif
