/*
 * Supplies the random key type and the output naming rule for an encrypting run, which the base
 * class calls back for each listed file.
 */
#include "transactions/RandomKeyFileEncryptTransaction.h"

RandomKeyFileEncryptTransaction::RandomKeyFileEncryptTransaction(
    const uint8_t pin[TAVRIX_PIN_SIZE], const QString& outputDirectory, const QString& extension)
    : CryptographicTransformationTransaction(pin, outputDirectory)
    , m_extension(extension)
{
}

QString RandomKeyFileEncryptTransaction::title() const
{
    return tr("Encrypting file(s) by random key");
}

QString RandomKeyFileEncryptTransaction::startMessage() const
{
    return tr("Start encrypting file(s) by random key");
}

bool RandomKeyFileEncryptTransaction::transformFile(Device& device, const FileEntry& entry)
{
    return encryptFile(device, entry, RandomKey, 0);
}

// With an empty extension the output keeps the source's name, so encrypting into the source's own
// folder is refused during listing.
QString RandomKeyFileEncryptTransaction::finalDestination(const FileEntry& entry) const
{
    return appendExtension(entry.destinationPath, m_extension);
}
