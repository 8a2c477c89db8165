#ifndef TAVRIX_CORPOR_KEY_FILE_DECRYPT_TRANSACTION_H
#define TAVRIX_CORPOR_KEY_FILE_DECRYPT_TRANSACTION_H

#include "transactions/CryptographicTransformationTransaction.h"

// Decrypts the listed containers by a key of the corporate group their header names; the last extension of each output
// is cut when asked.
class CorporKeyFileDecryptTransaction : public CryptographicTransformationTransaction
{
    Q_OBJECT
public:
    CorporKeyFileDecryptTransaction(
        const uint8_t pin[TAVRIX_PIN_SIZE], const QString& outputDirectory, bool removeLastExtension, int groupId);

    QString title() const override;
    QString startMessage() const override;

protected:
    bool transformFile(Device& device, const FileEntry& entry) override;
    QString finalDestination(const FileEntry& entry) const override;

private:
    bool m_removeLastExtension;
    int m_keyId;
};

#endif
