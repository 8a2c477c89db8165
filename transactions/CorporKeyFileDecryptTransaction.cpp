/*
 * Plugs corporate-key decryption into the base transaction: the hooks supply the texts, pass each
 * entry on to decryptFile, and choose the output path from the entry's own destination.
 */
#include "transactions/CorporKeyFileDecryptTransaction.h"

CorporKeyFileDecryptTransaction::CorporKeyFileDecryptTransaction(
    const uint8_t pin[TAVRIX_PIN_SIZE], const QString& outputDirectory, bool removeLastExtension, int groupId)
    : CryptographicTransformationTransaction(pin, outputDirectory)
    , m_removeLastExtension(removeLastExtension)
    , m_keyId(groupId)
{
}

QString CorporKeyFileDecryptTransaction::title() const
{
    return tr("Decrypting file(s) by corporate key");
}

QString CorporKeyFileDecryptTransaction::startMessage() const
{
    return tr("Start decrypting file(s) by corporate key");
}

bool CorporKeyFileDecryptTransaction::transformFile(Device& device, const FileEntry& entry)
{
    // m_keyId is the groupId given to the constructor, so it names a group of keys, not a single
    // key.
    return decryptFile(device, entry, CorporateKey, m_keyId);
}

QString CorporKeyFileDecryptTransaction::finalDestination(const FileEntry& entry) const
{
    return m_removeLastExtension ? removeLastExtension(entry.destinationPath) : entry.destinationPath;
}
