/*
 * Runs one encrypt or decrypt job on a worker thread while the main thread's event loop handles
 * signals and progress. run() opens the token, installs the signal handlers, builds the
 * transaction and blocks in exec() until the worker reports that all is done. The transaction's
 * signals feed the counters that drawProgress() turns into a bar on stderr, and onFinished()
 * records the outcome that run() converts to an exit status. An interrupt travels from the handler
 * through a pipe to onSignal(), which cancels the transaction.
 */
#include "FileTransformation.h"

#include "TerminalText.h"

#include "CommandLine.h"

#include "device/Device.h"
#include "transactions/CorporKeyFileDecryptTransaction.h"
#include "transactions/CorporKeyFileEncryptTransaction.h"
#include "transactions/RandomKeyFileDecryptTransaction.h"
#include "transactions/RandomKeyFileEncryptTransaction.h"
#include "transactions/SynchrKeyFileDecryptTransaction.h"
#include "transactions/SynchrKeyFileEncryptTransaction.h"
#include "transactions/TransactionThread.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <unistd.h>

namespace {

// Self-pipe: the signal handler only writes a byte, the event loop reads it.
int g_signalPipe[2] = {-1, -1};

void onInterrupt(int)
{
    // The handler can interrupt code that is about to look at errno, and write() may change it.
    const int saved = errno;
    const char byte = 1;
    (void)!::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

// Progress goes redrawn onto one line of a terminal; nowhere otherwise.
constexpr qint64 kRedrawMs = 200;

} // namespace

FileTransformation::FileTransformation(const CommandLine& args)
    : m_args(args)
    , m_terminal(::isatty(STDERR_FILENO) == 1)
{
}

FileTransformation::~FileTransformation()
{
    // -1 means run() never got as far as the pipe. The default handlers come back before the
    // descriptors close, so a late signal cannot write to a closed one.
    if (g_signalPipe[0] >= 0) {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        ::close(g_signalPipe[0]);
        ::close(g_signalPipe[1]);
        g_signalPipe[0] = g_signalPipe[1] = -1;
    }
}

// A key kind other than RandomKey and SynchroKey takes the corporate pair, and the random pair
// gets no key id. All operands go into one transaction, so they share the PIN, the output
// directory and the outcome.
Transaction* FileTransformation::makeTransaction(const uint8_t pin[16]) const
{
    const QString out = m_args.outputDirectory();
    const bool encrypt = m_args.command() == QLatin1String("encrypt");
    const bool cut = !m_args.keepExtension();
    const int id = m_args.keyId();
    CryptographicTransformationTransaction* t = nullptr;
    switch (m_args.keyKind()) {
    case RandomKey:
        t = encrypt ? static_cast<CryptographicTransformationTransaction*>(
                          new RandomKeyFileEncryptTransaction(pin, out, m_args.extension()))
                    : new RandomKeyFileDecryptTransaction(pin, out, cut);
        break;
    case SynchroKey:
        t = encrypt ? static_cast<CryptographicTransformationTransaction*>(
                          new SynchrKeyFileEncryptTransaction(pin, out, m_args.extension(), id))
                    : new SynchrKeyFileDecryptTransaction(pin, out, cut, id);
        break;
    default:
        t = encrypt ? static_cast<CryptographicTransformationTransaction*>(
                          new CorporKeyFileEncryptTransaction(pin, out, m_args.extension(), id))
                    : new CorporKeyFileDecryptTransaction(pin, out, cut, id);
        break;
    }
    for (const QString& source : m_args.operands())
        t->addSource(SourceEntry{source, m_args.pattern(), m_args.recursive()});
    return t;
}

int FileTransformation::run(const ScannedToken& token, const uint8_t pin[16])
{
    SPDevice device = makeSPDevice(new Device(token.firstSlot()));
    if (!device->readDeviceInfo()) {
        m_errors = device->errorString();
        return 1;
    }
    for (int slot : token.slotNumbers) {
        if (slot != token.firstSlot())
            device->addSlot(slot);
    }

    // Ctrl-C (and a plain kill) cancel the job the way the window's cancel
    // button does: the file in progress leaves nothing behind.
    if (::pipe(g_signalPipe) != 0) {
        m_errors = QString::fromLocal8Bit(std::strerror(errno));
        return 1;
    }
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &FileTransformation::onSignal);
    // The pipe has to exist before the handlers do, since onInterrupt() writes to it. A signal
    // that comes before exec() waits there as an unread byte.
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    m_transaction = makeTransaction(pin);
    // Connected before enqueue(), so that no signal from the worker is missed.
    connect(m_transaction, &Transaction::readyForExecution, this, &FileTransformation::onReady);
    connect(m_transaction, &Transaction::actionStarted, this, &FileTransformation::onActionStarted);
    connect(m_transaction, &Transaction::actionProgress, this, &FileTransformation::onActionProgress);
    connect(m_transaction, &Transaction::executionFinished, this, &FileTransformation::onFinished);
    // The worker deletes the transaction once it is done with it.
    connect(m_transaction, &QObject::destroyed, this, [this] { m_transaction = nullptr; });

    m_clock.start();
    {
        TransactionThread worker(device);
        // quit() does nothing while no event loop runs; the queued call is delivered inside exec()
        // even if the worker finishes first.
        connect(&worker, &TransactionThread::allTransactionsDone, qApp, &QCoreApplication::quit,
                Qt::QueuedConnection);
        worker.enqueue(m_transaction);
        QCoreApplication::exec();
    }
    clearProgressLine();
    if (m_canceled)
        return 1;
    return m_ok ? 0 : 1;
}

void FileTransformation::onSignal()
{
    char byte;
    (void)!::read(g_signalPipe[0], &byte, 1);
    m_canceled = true;
    if (m_transaction)
        m_transaction->cancel();
}

void FileTransformation::onReady(qint64 total)
{
    m_total = total;
    m_done = 0;
    drawProgress(true);
}

void FileTransformation::onActionStarted(const QString&, qint64)
{
    m_fileValue = 0;
}

void FileTransformation::onActionProgress(qint64 value)
{
    // The value counts from the start of the current file, so only its growth is added: 10 and
    // then 30 add 10 and 20. onActionStarted() resets the base for the next file.
    m_done += value - m_fileValue;
    m_fileValue = value;
    drawProgress(false);
}

void FileTransformation::onFinished(const QString& msg, bool isOk)
{
    m_ok = isOk;
    if (isOk && m_total > 0)
        drawProgress(true);
    clearProgressLine();
    if (!isOk)
        m_errors = msg;
    else if (m_canceled || (m_transaction && m_transaction->isCanceled()))
        m_errors = tr("canceled: no partial output was left");
}

void FileTransformation::drawProgress(bool force)
{
    if (!m_terminal)
        return;
    const qint64 now = m_clock.elapsed();
    // -1 in m_lastDraw lets the first draw through at once.
    if (!force && m_lastDraw >= 0 && now - m_lastDraw < kRedrawMs)
        return;
    m_lastDraw = now;
    const int percent = m_total > 0 ? int(100.0 * double(m_done) / double(m_total)) : 100;
    QString line = tr("%1%").arg(percent, 3);
    if (m_done > 0 && now > 0) {
        // With 50,000,000 of 200,000,000 bytes done after 5000 ms the rate is 10,000 bytes per ms,
        // shown as 10.0 MB/s, and 15 seconds remain, shown as 0:15. The guard above keeps both
        // divisions away from zero.
        const double bytesPerMs = double(m_done) / double(now);
        const auto seconds = qint64(double(m_total - m_done) / bytesPerMs / 1000.0);
        line += tr("  %1 MB/s  %2 left")
                    .arg(bytesPerMs * 1000.0 / 1e6, 0, 'f', 1)
                    .arg(QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0')));
    }
    const int width = 30;
    // 25 percent fills 30 * 25 / 100 = 7 cells. The bound keeps both string lengths from going
    // negative when the counts overshoot the total.
    const int filled = width * qBound(0, percent, 100) / 100;
    line = QStringLiteral("[%1%2] ").arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')))
           + line;
    fprintf(stderr, "\r%s\033[K", TerminalText::safe(line).toLocal8Bit().constData());
    fflush(stderr);
    m_lineShown = true;
}

void FileTransformation::clearProgressLine()
{
    // The last bar stays visible and the cursor moves below it; the flag makes the call from run()
    // do nothing when onFinished() has already ended the line.
    if (!m_lineShown)
        return;
    fprintf(stderr, "\n");
    fflush(stderr);
    m_lineShown = false;
}
