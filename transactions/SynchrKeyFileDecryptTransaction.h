#ifndef TAVRIX_SYNCHR_KEY_FILE_DECRYPT_TRANSACTION_H
#define TAVRIX_SYNCHR_KEY_FILE_DECRYPT_TRANSACTION_H

#include "transactions/CryptographicTransformationTransaction.h"

// Decrypts the listed containers by a synchro key stored in the token; the last extension of each output is cut when
// asked.
class SynchrKeyFileDecryptTransaction : public CryptographicTransformationTransaction
{
    Q_OBJECT
public:
    SynchrKeyFileDecryptTransaction(
        const uint8_t pin[TAVRIX_PIN_SIZE], const QString& outputDirectory, bool removeLastExtension, int keyNumber);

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
