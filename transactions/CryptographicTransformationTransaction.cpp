/*
 * Lists all files first and then runs them through the engine one at a time, so the total size is
 * known before work starts. execute() drives both stages: listSource() walks a source and mirrors
 * its folders, listFile() records each file, and the derived class's transformFile() calls back
 * into encryptFile() or decryptFile(). Both stages ask the virtual finalDestination() where an
 * output goes. Each exit of execute() passes through finish(), which scrubs the PIN, so an object
 * serves one run.
 */
#include "transactions/CryptographicTransformationTransaction.h"

#include "transactions/CryptographicTransformationData.h"

#include "device/ByteHelpers.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

// Copies the PIN, so the caller's array need not outlive this call. m_pin is a reference into
// m_pinMemory, which must therefore stay declared before it.
CryptographicTransformationTransaction::CryptographicTransformationTransaction(
    const uint8_t pin[TAVRIX_PIN_SIZE], const QString& outputDirectory)
    : m_pinMemory(TAVRIX_PIN_SIZE)
    , m_pin(m_pinMemory.array<TAVRIX_PIN_SIZE>(0))
    , m_engine(std::make_unique<CryptographicTransformationData>())
    , m_outputDirectory(outputDirectory)
{
    copyBytes(m_pin, pin, TAVRIX_PIN_SIZE);
    // Direct: the engine runs on the worker, and its reports must reach the
    // page in order with this transaction's own signals, which are emitted
    // there too.
    connect(m_engine.get(), &CryptographicTransformationData::started, this,
        &CryptographicTransformationTransaction::actionStarted, Qt::DirectConnection);
    connect(m_engine.get(), &CryptographicTransformationData::progressChanged, this,
        &CryptographicTransformationTransaction::actionProgress, Qt::DirectConnection);
}

CryptographicTransformationTransaction::~CryptographicTransformationTransaction()
{
    // A transaction skipped or dropped unexecuted still held the PIN.
    scrubBytes(m_pin, TAVRIX_PIN_SIZE);
}

void CryptographicTransformationTransaction::addSource(const SourceEntry& entry)
{
    m_sources.append(entry);
}

// Tells the engine too, because execute() itself looks at the base flag only between listing steps
// and between files.
void CryptographicTransformationTransaction::cancel()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_engine->cancel();
    Transaction::cancel();
}

bool CryptographicTransformationTransaction::isCanceled() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_engine->isCanceled() && Transaction::isCanceled();
}

bool CryptographicTransformationTransaction::execute(SPDevice spDevice)
{
    clearErrorString();
    emit executionStarted(tr("The creation of a list of files for cryptographic transformation"));
    m_files.clear();
    m_totalSize = 0;

    if (!QDir().mkpath(m_outputDirectory)) {
        setErrorString(tr("Failed to create output directory \"%1\"").arg(m_outputDirectory));
        return finish(false);
    }
    const QFileInfo output(m_outputDirectory);
    const QString outDir = output.absoluteFilePath();
    if (!output.isDir() || !output.isExecutable()) {
        setErrorString(tr("Failed to enter output directory \"%1\"").arg(outDir));
        return finish(false);
    }

    for (const SourceEntry& source : qAsConst(m_sources)) {
        if (cancelRequested())
            break;
        if (!listSource(source.path, source.filePattern, source.recursive, outDir))
            return finish(false);
    }
    // On a cancel listSource() returns true with a partial list, so this check keeps that list's
    // total from being announced.
    if (cancelRequested())
        return finish(true);
    emit readyForExecution(m_totalSize);

    for (const FileEntry& entry : qAsConst(m_files)) {
        if (cancelRequested())
            break;
        emit actionStarted(entry.sourcePath, entry.size);
        if (!spDevice || !transformFile(*spDevice, entry))
            return finish(false);
    }
    return finish(true);
}

// Failure is tested first, so its message wins over a cancel. A cancel still returns true, even
// one that arrives after the last file was done.
bool CryptographicTransformationTransaction::finish(bool ok)
{
    scrubBytes(m_pin, TAVRIX_PIN_SIZE);
    QString message;
    if (!ok)
        message = errorString();
    else if (cancelRequested())
        message = tr("Canceled by user");
    else
        message = tr("Completed successfully");
    emit executionFinished(message, ok);
    return ok;
}

bool CryptographicTransformationTransaction::listSource(
    const QString& path, const QString& pattern, bool recursive, const QString& outDir)
{
    // cleanPath() drops a trailing slash; with it, fileName() of "/home/docs/" would be empty. For
    // outDir "/out" that folder is mirrored to "/out/docs", and its a.txt goes to
    // "/out/docs/a.txt".
    const QFileInfo source(QDir::cleanPath(path));
    if (!source.isDir())
        return listFile(source.absoluteFilePath(), outDir + QLatin1Char('/') + source.fileName(), source.size());

    const QString current = outDir + QLatin1Char('/') + source.fileName();
    // An existing folder is reused. mkdir() makes one level only, which is enough because
    // execute() or the calling level has already made outDir.
    if (!QFileInfo::exists(current) && !QDir(outDir).mkdir(source.fileName())) {
        setErrorString(tr("Failed to create output directory \"%1\"").arg(current));
        return false;
    }
    const QFileInfo currentInfo(current);
    if (!currentInfo.isDir() || !currentInfo.isExecutable()) {
        setErrorString(tr("Failed to enter output directory \"%1\"").arg(current));
        return false;
    }

    const QRegularExpression matcher(
        QRegularExpression::wildcardToRegularExpression(pattern.isEmpty() ? QStringLiteral("*") : pattern));
    // Hidden and special entries (sockets, pipes, devices, broken links) are
    // left out, and entries come in the file system's order.
    QDirIterator entries(source.filePath(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext() && !cancelRequested()) {
        entries.next();
        const QFileInfo entry = entries.fileInfo();
        // The pattern is not applied to folders: with "*.txt" a recursive run still enters and
        // mirrors a subfolder "old", even if nothing in it matches.
        if (entry.isDir()) {
            // A linked folder is not followed: a link to a parent would make
            // the listing endless.
            if (recursive && !entry.isSymLink() && !listSource(entry.filePath(), pattern, true, current))
                return false;
            continue;
        }
        if (matcher.match(entry.fileName()).hasMatch()
            && !listFile(entry.filePath(), current + QLatin1Char('/') + entry.fileName(), entry.size()))
            return false;
    }
    return true;
}

// Tests the destination after the class's rule but stores it before the rule, because
// encryptFile() and decryptFile() apply the rule themselves.
bool CryptographicTransformationTransaction::listFile(
    const QString& sourcePath, const QString& destinationPath, qint64 size)
{
    const FileEntry entry { sourcePath, destinationPath, size };
    // Decrypting into the source's folder without the extension rule, or a
    // file without extension, would write a file's output over the file.
    const QString canonicalSource = QFileInfo(sourcePath).canonicalFilePath();
    // Canonical paths resolve links, so an output that reaches the source through a link is caught
    // too. An output that does not exist yet has an empty canonical path and cannot match.
    if (!canonicalSource.isEmpty() && canonicalSource == QFileInfo(finalDestination(entry)).canonicalFilePath()) {
        setErrorString(tr("File \"%1\" would be overwritten by its own output.").arg(sourcePath));
        return false;
    }
    m_totalSize += size;
    m_files.append(entry);
    return true;
}

bool CryptographicTransformationTransaction::encryptFile(
    Device& device, const FileEntry& entry, CryptographicKeyType keyType, int keyId)
{
    if (m_engine->encryptFile(device, m_pin, entry.sourcePath, finalDestination(entry), keyType, keyId))
        return true;
    setErrorString(m_engine->errorString());
    return false;
}

bool CryptographicTransformationTransaction::decryptFile(
    Device& device, const FileEntry& entry, CryptographicKeyType keyType, int keyId)
{
    if (m_engine->decryptFile(device, m_pin, entry.sourcePath, finalDestination(entry), keyType, keyId))
        return true;
    setErrorString(m_engine->errorString());
    return false;
}

// The dot is added here, so the extension is passed without one: "a.txt" with "enc" gives
// "a.txt.enc".
QString CryptographicTransformationTransaction::appendExtension(const QString& path, const QString& extension)
{
    if (extension.isEmpty())
        return path;
    return path + QLatin1Char('.') + extension;
}

// For "/out/a.txt.enc" the name starts at 5 and the last dot is at 10, which leaves "/out/a.txt".
// In "/out/.profile" both are 5, and in "/out.d/file" the dot at 4 lies before the name at 7, so
// both paths come back unchanged.
QString CryptographicTransformationTransaction::removeLastExtension(const QString& path)
{
    const int nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot > nameStart)
        return path.left(dot);
    return path;
}
