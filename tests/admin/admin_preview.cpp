// Shows one administration window against a virtual token and saves a
// picture of it, for looking at it by eye (also under a real X server):
//   admin-preview pin16|pin32|pin48|pin64|pin256|pin32-wrong|label|readonly|eventlog OUT.png
#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "device/DeviceList.h"
#include "dialogs/admin/DeviceLabelDialog.h"
#include "dialogs/admin/PINResetDialog.h"
#include "dialogs/admin/ReadOnlyModeManagementDialog.h"
#include "dialogs/eventlog/EventLogViewer.h"
#include "tests/device/DeviceTestSupport.h"
#include "tests/device/ScriptedPinRequester.h"
#include "tests/support/EmulatorProcess.h"
#include "tests/support/PreviewSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// Rescans for tokens until one with the emulator's own serial turns up, so another attached token
// is not taken by mistake. After 15 seconds without a match it gives back a null SPDevice, which
// the caller has to test before use.
SPDevice waitForToken(TavrixTest::EmulatorProcess& emu)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000) {
        DeviceTest::rescan();
        if (SPDevice d = DeviceTest::deviceWithSerial(emu.serialHex()))
            return d;
        QThread::msleep(20);
    }
    return SPDevice();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const TavrixTest::Catalogues catalogues;
    if (argc < 3) {
        std::fprintf(stderr, "usage: admin-preview WHAT OUT.png\n");
        return 2;
    }
    const QString what = QString::fromLatin1(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);

    DeviceTest::initProtocol();
    ScriptedPinRequester pins;
    Device::setPinRequester(&pins);
    TavrixTest::EmulatorProcess emu;
    emu.provision(QStringLiteral("1234"), QStringLiteral("87654321"), QString(), QStringLiteral("Office token"));
    if (what == QLatin1String("eventlog")) {
        // A few plugs and unplugs, so the log has something to show.
        for (int i = 0; i < 3; ++i) {
            emu.start();
            QThread::msleep(1100);
            emu.stop();
        }
    }
    // For "eventlog" this is the fourth start, after three start and stop pairs. This time the
    // token stays running, because the window needs it.
    if (!emu.start()) {
        std::fprintf(stderr, "the virtual token did not start\n");
        return 1;
    }
    const SPDevice device = waitForToken(emu);
    if (!device) {
        std::fprintf(stderr, "the virtual token was not found\n");
        return 1;
    }

    std::unique_ptr<QWidget> window;
    if (what.startsWith(QLatin1String("pin"))) {
        // The number between "pin" and the first dash becomes the purpose: "pin32-wrong" loses its
        // first three characters, then everything from the dash on, which leaves "32" and so 32.
        // Text that is no number gives 0.
        auto* dialog = new PINResetDialog(device, what.mid(3).section(QLatin1Char('-'), 0, 0).toInt(), 4);
        dialog->pinWidget()->reset();
        if (what.endsWith(QLatin1String("-wrong")))
            dialog->showWrongPin(2);
        window.reset(dialog);
    } else if (what == QLatin1String("label")) {
        window.reset(new NS_DeviceLabelDialog::DeviceLabelDialog(device, TAVRIX_DEVICE_NAME_SIZE));
    } else if (what == QLatin1String("readonly")) {
        window.reset(new NS_ReadOnlyModeManagementDialog::ReadOnlyModeManagementDialog(device));
    } else if (what == QLatin1String("eventlog")) {
        // This has to be the administrator PIN given to provision() above, as nobody is there to
        // type one.
        pins.answers = {QByteArray("87654321")};
        auto* viewer = new NS_EventLogViewer::EventLogViewer;
        viewer->setDevice(device);
        window.reset(viewer);
    } else {
        // Exit code 2 stands for a bad command line, as with too few arguments; 1 stands for a
        // token that did not start or was not found.
        std::fprintf(stderr, "unknown window %s\n", argv[1]);
        return 2;
    }
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    // The delay lets the event loop lay out and paint the window before it is grabbed. The lambda
    // holds references to locals of main(), which stay valid because exec() runs below in the same
    // scope.
    QTimer::singleShot(800, window.get(), [&] {
        window->grab().save(out);
        // ADMIN_PREVIEW_STAY keeps the window up, for a screenshot of the screen.
        if (!qEnvironmentVariableIsSet("ADMIN_PREVIEW_STAY"))
            app.quit();
    });
    const int rc = app.exec();
    // The window goes first, while the requester is still installed. The requester is then taken
    // out because it is a local object that ends with main().
    window.reset();
    Device::setPinRequester(nullptr);
    return rc;
}
