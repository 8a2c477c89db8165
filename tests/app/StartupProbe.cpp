#include "StartupProbe.h"

#include "protocol/tavrix_protocol.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <QWindow>

#include <cstdio>

#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

void report(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Notes the activation token in the environment as the program shows the
// window again once armed (the platform's own show events do not count: a
// Wayland plugin sends them when it changes the window's state).
class ShowFilter : public QObject
{
public:
    bool armed = false;
    QString tokenAtShow;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (armed && event->type() == QEvent::Show && !event->spontaneous()) {
            armed = false;
            tokenAtShow = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
        }
        return false;
    }
};

struct Probe
{
    ShowFilter showFilter;
    QSet<QWidget*> boxesSeen;
    QPointer<QMainWindow> window;
    bool windowReported = false;
    int settleTicks = 0;
    bool hidden = false;
    bool restoredReported = false;

    void tick()
    {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (!boxesSeen.contains(box) && box->isVisible()) {
                boxesSeen.insert(box);
                QStringList buttons;
                for (QAbstractButton* b : box->buttons())
                    buttons << b->text();
                report(QStringLiteral("box|%1|%2|%3").arg(box->windowTitle(), box->text(), buttons.join(',')));
                QAbstractButton* answer = box->buttons().value(0);
                // A delay lets a person (or a screenshot) see the box first.
                QTimer::singleShot(qEnvironmentVariableIntValue("TAVRIX_PROBE_ANSWER_MS"), answer,
                                   &QAbstractButton::click);
            }
            return;
        }
        if (!window) {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* mw = qobject_cast<QMainWindow*>(w))
                    window = mw;
            }
        }
        if (!window || !window->isVisible())
            return;
        if (!windowReported) {
            window->installEventFilter(&showFilter);
            // The platform may place the window elsewhere than asked (the
            // offscreen one nudges a window whose top is above the screen
            // down by its frame); the widget learns that from a later event.
            // Report once both agree, so that what is seen does not depend on
            // how fast the program got here.
            QWindow* handle = window->windowHandle();
            if (handle && handle->framePosition() != window->frameGeometry().topLeft() && ++settleTicks < 100)
                return;
            windowReported = true;
            // Position of the frame (what move() sets), size without the frame.
            const QRect g(window->frameGeometry().topLeft(), window->geometry().size());
            const QRect s = QGuiApplication::primaryScreen()->geometry();
            const bool fixed = window->minimumSize() == window->maximumSize();
            const bool maximize = window->windowFlags() & Qt::WindowMaximizeButtonHint;
            QAction* quit = window->findChild<QAction*>(QStringLiteral("actionQuit"));
            report(QStringLiteral("window|%1|%2,%3,%4,%5|%6,%7|fixed=%8|maximize=%9|quit=%10|frametop=%11|token=%12")
                       .arg(window->windowTitle())
                       .arg(g.x())
                       .arg(g.y())
                       .arg(g.width())
                       .arg(g.height())
                       .arg(s.width())
                       .arg(s.height())
                       .arg(fixed ? 1 : 0)
                       .arg(maximize ? 1 : 0)
                       .arg(quit && quit->isVisible() ? 1 : 0)
                       .arg(handle ? handle->frameMargins().top() : 0)
                       .arg(qEnvironmentVariable("XDG_ACTIVATION_TOKEN")));
            if (qEnvironmentVariableIsSet("TAVRIX_PROBE_HIDE")) {
                window->showMinimized();
                window->hide();
                hidden = true;
                showFilter.armed = true;
            } else if (qEnvironmentVariableIsSet("TAVRIX_PROBE_CLOSE")) {
                QTimer::singleShot(0, window.data(), &QWidget::close);
            }
            return;
        }
        if (hidden && !restoredReported && !(window->windowState() & Qt::WindowMinimized)) {
            restoredReported = true;
            report(QStringLiteral("restored|token at show=%1|token now=%2")
                       .arg(showFilter.tokenAtShow, qEnvironmentVariable("XDG_ACTIVATION_TOKEN")));
        }
    }
};

void installProbe()
{
    auto* probe = new Probe;
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [probe]() { probe->tick(); });
    QObject::connect(qApp, &QObject::destroyed, [probe]() { delete probe; });
    timer->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)

int startupProbeProtocolInit(const DeviceCallbacks* callbacks)
{
    // What the program made of its own process before the library starts.
    struct rlimit core = {};
    getrlimit(RLIMIT_CORE, &core);
    if (qEnvironmentVariableIsSet("TAVRIX_PROBE_HYGIENE"))
        report(QStringLiteral("hygiene|dumpable=%1|core=%2,%3")
                   .arg(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0))
                   .arg(qulonglong(core.rlim_cur))
                   .arg(qulonglong(core.rlim_max)));

    bool ok = false;
    const int injected = qEnvironmentVariableIntValue("TAVRIX_PROBE_INIT_ERROR", &ok);
    if (ok)
        return injected;
    return protocol_init(callbacks);
}
