/*
 * Plugs corporate-key encryption into the base transaction: the hooks supply the texts, pass each
 * entry on to encryptFile, and build the output name with the extension given at construction.
 */
#include "transactions/CorporKeyFileEncryptTransaction.h"

CorporKeyFileEncryptTransaction::CorporKeyFileEncryptTransaction(
    const uint8_t pin[TAVRIX_PIN_SIZE], const QString& outputDirectory, const QString& extension, int groupId)
    : CryptographicTransformationTransaction(pin, outputDirectory)
    , m_extension(extension)
    , m_keyId(groupId)
{
}

QString CorporKeyFileEncryptTransaction::title() const
{
    return tr("Encrypting file(s) by corporate key");
}

QString CorporKeyFileEncryptTransaction::startMessage() const
{
    return tr("Start encrypting file(s) by corporate key");
}

bool CorporKeyFileEncryptTransaction::transformFile(Device& device, const FileEntry& entry)
{
    // m_keyId carries the constructor's groupId, so no single key is named here.
    return encryptFile(device, entry, CorporateKey, m_keyId);
}

QString CorporKeyFileEncryptTransaction::finalDestination(const FileEntry& entry) const
{
    return appendExtension(entry.destinationPath, m_extension);
}
