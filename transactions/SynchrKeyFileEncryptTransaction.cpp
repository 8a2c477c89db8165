/*
 * Supplies the synchro key type, the key number and the output naming rule for an encrypting run
 * that the base class carries out.
 */
#include "transactions/SynchrKeyFileEncryptTransaction.h"

SynchrKeyFileEncryptTransaction::SynchrKeyFileEncryptTransaction(
    const uint8_t pin[TAVRIX_PIN_SIZE], const QString& outputDirectory, const QString& extension, int keyNumber)
    : CryptographicTransformationTransaction(pin, outputDirectory)
    , m_extension(extension)
    , m_keyId(keyNumber)
{
}

QString SynchrKeyFileEncryptTransaction::title() const
{
    return tr("Encrypting file(s) by synchro key");
}

QString SynchrKeyFileEncryptTransaction::startMessage() const
{
    return tr("Start encrypting file(s) by synchro key");
}

bool SynchrKeyFileEncryptTransaction::transformFile(Device& device, const FileEntry& entry)
{
    return encryptFile(device, entry, SynchroKey, m_keyId);
}

// Depends only on the entry and the fixed extension, so the path checked during listing is the one
// written later.
QString SynchrKeyFileEncryptTransaction::finalDestination(const FileEntry& entry) const
{
    return appendExtension(entry.destinationPath, m_extension);
}
