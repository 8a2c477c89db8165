#ifndef TAVRIX_SYNCHR_KEY_FILE_ENCRYPT_TRANSACTION_H
#define TAVRIX_SYNCHR_KEY_FILE_ENCRYPT_TRANSACTION_H

#include "transactions/CryptographicTransformationTransaction.h"

// Encrypts the listed files by a synchro key stored in the token; each output gets "." + extension appended.
class SynchrKeyFileEncryptTransaction : public CryptographicTransformationTransaction
{
    Q_OBJECT
public:
    SynchrKeyFileEncryptTransaction(
        const uint8_t pin[TAVRIX_PIN_SIZE], const QString& outputDirectory, const QString& extension, int keyNumber);

    QString title() const override;
    QString startMessage() const override;

protected:
    bool transformFile(Device& device, const FileEntry& entry) override;
    QString finalDestination(const FileEntry& entry) const override;

private:
    QString m_extension;
    int m_keyId;
};

#endif
