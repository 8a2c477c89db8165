/*
 * Supplies the random key type and the output naming rule for a decrypting run; the base class
 * does the listing, the engine calls and the reporting.
 */
#include "transactions/RandomKeyFileDecryptTransaction.h"

RandomKeyFileDecryptTransaction::RandomKeyFileDecryptTransaction(
    const uint8_t pin[TAVRIX_PIN_SIZE], const QString& outputDirectory, bool removeLastExtension)
    : CryptographicTransformationTransaction(pin, outputDirectory)
    , m_removeLastExtension(removeLastExtension)
{
}

QString RandomKeyFileDecryptTransaction::title() const
{
    return tr("Decrypting file(s) by random key");
}

QString RandomKeyFileDecryptTransaction::startMessage() const
{
    return tr("Start decrypting file(s) by random key");
}

bool RandomKeyFileDecryptTransaction::transformFile(Device& device, const FileEntry& entry)
{
    return decryptFile(device, entry, RandomKey, 0);
}

// Called while listing and again when decrypting, so m_removeLastExtension must not change in
// between; the overwrite check would otherwise have tested another path.
QString RandomKeyFileDecryptTransaction::finalDestination(const FileEntry& entry) const
{
    return m_removeLastExtension ? removeLastExtension(entry.destinationPath) : entry.destinationPath;
}
