/*
 * Installs the translations of a language, writes filler files and keeps the event loop running
 * for a bounded time. settle() passes settleUntil() a condition that never holds, so both waits
 * share one loop.
 */
#include "PreviewSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <utility>

namespace TavrixTest {

Catalogues::Catalogues(const QString& language)
{
    const QString folder = QStringLiteral(":/translations");
    const std::pair<QTranslator*, QString> catalogues[] = {
        {&m_qt, QStringLiteral("qt_")},
        {&m_help, QStringLiteral("qt_help_")},
        {&m_program, QStringLiteral("Tavrix_manager_")},
    };
    // Qt searches the translator installed last first, so the program's texts come before Qt's
    // own.
    for (const auto& [translator, prefix] : catalogues)
        if (translator->load(prefix + language, folder))
            QCoreApplication::installTranslator(translator);
}

bool writeFiller(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(1 << 20, 'x');
    // The last block is cut to what remains: 1.5 MiB gives writes of 1048576 and 524288 bytes.
    for (qint64 done = 0; done < size; done += block.size())
        if (f.write(block.constData(), qMin<qint64>(block.size(), size - done)) < 0)
            return false;
    return f.flush();
}

void settle(int ms)
{
    settleUntil([] { return false; }, ms);
}

bool settleUntil(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Gives the token processes and the device list's threads the CPU
        // rather than spinning while nothing is queued.
        QThread::msleep(5);
    }
    // Asked again, since the condition may have come true in the last pass.
    return condition();
}

} // namespace TavrixTest
