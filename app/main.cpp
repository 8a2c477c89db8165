#include "AppInfo.h"
#include "MainWindow.h"
#include "SingleInstance.h"

#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "device/DeviceList.h"
#include "dialogs/pin/PinDialogRequester.h"
#include "protocol/tavrix_hygiene.h"
#include "protocol/tavrix_protocol.h"
#include "protocol/transport.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTime>
#include <QTranslator>

#include <memory>

#ifdef TAVRIX_STARTUP_PROBE
// Test builds only: a probe that watches the start-up from inside.
#include "StartupProbe.h"
#define TAVRIX_PROTOCOL_INIT startupProbeProtocolInit
#else
#define TAVRIX_PROTOCOL_INIT protocol_init
#endif

namespace {

std::unique_ptr<QTranslator> installTranslator(const QString& name)
{
    // A missing catalogue is no error: the translator is installed all the
    // same and translates nothing.
    auto translator = std::make_unique<QTranslator>();
    translator->load(name, QStringLiteral(":/translations"));
    QCoreApplication::installTranslator(translator.get());
    return translator;
}

} // namespace

int main(int argc, char* argv[])
{
    // 0. PINs pass through this process: no core file, no ptrace by others.
    //    A failure here is no reason to refuse the start.
    tavrix_harden_process();

    // 1. The compiled-in pictures and translations are registered by the
    //    static initializers of the resource objects linked into the program.

    // 2. The application and its single-instance guard. Icons come in
    //    several sizes; on a scaled screen Qt then picks the sharper one
    //    instead of blowing up the 16-pixel picture.
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    auto app = std::make_unique<QApplication>(argc, argv);
    auto instance = std::make_unique<SingleInstance>();

    // 3. Another instance runs: wake it and end without a window. On Wayland
    //    only the running instance can ask for the focus, with the activation
    //    token this start was launched with: it goes along.
    if (instance->sendMessage(QStringLiteral("Wake up!"), 5000, SingleInstance::launchActivationToken())) {
        instance.reset();
        app.reset();
        return 0;
    }

    // 4. Window icon and version.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/logo.png")));
    QApplication::setApplicationVersion(QString::fromLatin1(AppInfo::version));

    // 5. Translators, in this order.
    const QString locale = QLocale::system().name();
    auto qtTranslator = installTranslator(QStringLiteral("qt_") + locale);
    auto appTranslator = installTranslator(QStringLiteral("Tavrix_manager_") + locale);
    auto helpTranslator = installTranslator(QStringLiteral("qt_help_") + locale);

    // 6. The generator that scrubs buffers.
    seedProcessRandom(quint32(QTime::currentTime().msec()));

    // 7. The protocol library, reporting token arrivals and removals to the device list.
    // A virtual token's drive stays connected from one command to the next:
    // a connect per command would double the cost of every stream block.
    transport_set_keep_connections(1);
    const int initResult = TAVRIX_PROTOCOL_INIT(DeviceList::callbacks());
    if (initResult != 0) {
        QMessageBox box(QMessageBox::Critical, QCoreApplication::translate("main", "Critical error"),
                        QCoreApplication::translate("main", "Failed to initialize protocol lib, error: %1")
                            .arg(QString::fromUtf8(error_text(initResult))),
                        QMessageBox::Close);
        // A message box takes a fixed size of its own when shown.
        box.exec();
        return 1;
    }

    // 8. With a tray the program lives on when its window is closed.
    const bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    if (trayAvailable) {
        QApplication::setQuitOnLastWindowClosed(false);
    } else {
        QMessageBox::warning(nullptr, QCoreApplication::translate("main", "Tavrix manager"),
                             QCoreApplication::translate("main", "System tray not found on this system."));
    }

    // 9.-10. The main window, centred on the primary screen.
    // Centred by the form's own size (its layout fits it to the panel only
    // when shown), which is about the size of a full panel: the window grows
    // into that room when a token's panel fills it, instead of running down
    // from the middle of the screen to its bottom edge.
    auto window = std::make_unique<MainWindow>(trayAvailable);
    // PINs are typed on the on-screen keyboard of the PIN dialog.
    NS_PinDialog::PinDialogRequester pinRequester(window.get());
    Device::setPinRequester(&pinRequester);
    // A Wayland client cannot place its window: the compositor does, so the
    // window is left to it there instead of being moved to no effect.
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        window->move((screen.width() - window->width()) / 2, (screen.height() - window->height()) / 2);
    }

    // 11. Show it and bring it back on every message of a later start.
    window->show();
    instance->setActivationWindow(window.get(), true);
    // The launcher's activation token was for this first window: no child
    // process and no later activation may take it up again.
    qunsetenv("XDG_ACTIVATION_TOKEN");

    // 12. The event loop.
    const int result = app->exec();

    // 13. Shut down in order.
    protocol_deinit();
    Device::setPinRequester(nullptr);
    window.reset();
    helpTranslator.reset();
    appTranslator.reset();
    qtTranslator.reset();
    instance.reset();
    app.reset();
    return result;
}
