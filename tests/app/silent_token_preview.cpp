// Not a test: shows the main window with a virtual token that stops answering
// (its process is stopped, so its sockets still accept connections but no
// reply ever comes), reports how long the window's event loop stood still
// meanwhile, and saves pictures of the window: silent-token-preview OUT_DIR
#include "MainWindow.h"

#include "EmulatorProcess.h"
#include "PreviewSupport.h"
#include "QuestionDecliner.h"
#include "device/Device.h"
#include "device/DeviceList.h"
#include "protocol/tavrix_protocol.h"
#include "protocol/transport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <functional>

namespace {

// The longest pause between two runs of a 10 ms timer, and how many pauses
// were longer than a quarter of a second.
class StallMeter
{
public:
    StallMeter()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 gap = m_clock.restart();
            if (gap > m_longest)
                m_longest = gap;
            if (gap > 250) {
                ++m_stalls;
                std::printf("  stall of %lld ms\n", (long long)gap);
            }
        });
    }
    void start()
    {
        m_longest = 0;
        m_stalls = 0;
        m_clock.start();
        m_timer.start(10);
    }
    qint64 longest() const { return m_longest; }
    int stalls() const { return m_stalls; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
    int m_stalls = 0;
};

// The window's own picture, and under X the whole screen as well.
void save(QWidget* window, const QDir& out, const QString& name)
{
    TavrixTest::settle(300);
    window->grab().save(out.filePath(name + QStringLiteral(".png")));
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        QProcess::execute(QStringLiteral("import"),
                          {QStringLiteral("-window"), QStringLiteral("root"), out.filePath(name + QStringLiteral("-screen.png"))});
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: silent-token-preview OUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // In the language of the session, as the program starts (LANGUAGE=ru).
    const TavrixTest::Catalogues catalogues;
    if (protocol_init(DeviceList::callbacks()) != 0)
        return 1;
    // As the program does.
    transport_set_keep_connections(1);
    TavrixTest::QuestionDecliner decliner;
    StallMeter meter;

    // A token that is silent from the start.
    TavrixTest::EmulatorProcess silent;
    silent.provision(QStringLiteral("1234"), QStringLiteral("87654321"), QString(), QStringLiteral("Silent token"));
    if (!silent.start() || !silent.waitForDrives(4))
        return 1;
    ::kill(pid_t(silent.processId()), SIGSTOP);

    auto* window = new MainWindow(false);
    auto* combo = window->findChild<QComboBox*>(QStringLiteral("deviceComboBox"));
    auto* info = window->findChild<QLabel*>(QStringLiteral("infoLabel"));
    QElapsedTimer clock;
    clock.start();
    meter.start();
    window->show();
    TavrixTest::settleUntil([&] { return combo->count() == 1 && !window->currentDevice()->isOk(); }, 30000);
    std::printf("silent at start: listed after %lld ms, longest event-loop stall %lld ms, stalls over 250 ms: %d\n",
                (long long)clock.elapsed(), (long long)meter.longest(), meter.stalls());
    meter.start();
    TavrixTest::settle(12000);
    std::printf("silent at start, next 12 s of polls: longest stall %lld ms, stalls over 250 ms: %d; entries %d: "
                "\"%s\" / \"%s\"\n",
                (long long)meter.longest(), meter.stalls(), combo->count(), qPrintable(combo->currentText()),
                qPrintable(info->text()));
    save(window, out, QStringLiteral("silent-at-start"));

    // The same token healthy again, under the same paths.
    silent.kill();
    ::kill(pid_t(silent.processId()), SIGCONT);
    silent.waitForExit(5000);
    if (!silent.start())
        return 1;
    clock.restart();
    TavrixTest::settleUntil([&] { return combo->count() == 1 && window->currentDevice()->isOk(); }, 30000);
    std::printf("healthy again after %lld ms: \"%s\"\n", (long long)clock.elapsed(), qPrintable(combo->currentText()));

    // A listed token that stops answering.
    ::kill(pid_t(silent.processId()), SIGSTOP);
    clock.restart();
    meter.start();
    TavrixTest::settleUntil([&] { return combo->count() == 1 && !window->currentDevice()->isOk(); }, 30000);
    std::printf("went silent: given up after %lld ms, longest stall %lld ms\n", (long long)clock.elapsed(),
                (long long)meter.longest());
    meter.start();
    TavrixTest::settle(12000);
    std::printf("went silent, next 12 s of polls: longest stall %lld ms, stalls over 250 ms: %d; \"%s\" / \"%s\"\n",
                (long long)meter.longest(), meter.stalls(), qPrintable(combo->currentText()),
                qPrintable(info->text()));
    save(window, out, QStringLiteral("went-silent"));
    ::kill(pid_t(silent.processId()), SIGCONT);
    silent.stop();
    delete window;
    return 0;
}
