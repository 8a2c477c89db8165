/*
 * Supplies the synchro key type, the key number and the output naming rule for a decrypting run
 * that the base class carries out.
 */
#include "transactions/SynchrKeyFileDecryptTransaction.h"

SynchrKeyFileDecryptTransaction::SynchrKeyFileDecryptTransaction(
    const uint8_t pin[TAVRIX_PIN_SIZE], const QString& outputDirectory, bool removeLastExtension, int keyNumber)
    : CryptographicTransformationTransaction(pin, outputDirectory)
    , m_removeLastExtension(removeLastExtension)
    , m_keyId(keyNumber)
{
}

QString SynchrKeyFileDecryptTransaction::title() const
{
    return tr("Decrypting file(s) by synchro key");
}

QString SynchrKeyFileDecryptTransaction::startMessage() const
{
    return tr("Start decrypting file(s) by synchro key");
}

// The one key number given to the constructor serves the whole run. It is passed on as it came,
// without a range check in this class.
bool SynchrKeyFileDecryptTransaction::transformFile(Device& device, const FileEntry& entry)
{
    return decryptFile(device, entry, SynchroKey, m_keyId);
}

QString SynchrKeyFileDecryptTransaction::finalDestination(const FileEntry& entry) const
{
    return m_removeLastExtension ? removeLastExtension(entry.destinationPath) : entry.destinationPath;
}
