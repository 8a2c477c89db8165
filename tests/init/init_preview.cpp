// Shows the initialization wizard on one of its pages against a virtual
// token and saves a picture of it, for looking at it by eye:
//   init-preview 0..6|success|failure|progress OUT.png
// "progress" stops in the middle of the sequence (the token is slow to erase)
// for a screenshot of the screen taken from outside.
#include "dialogs/admin/DeviceLabelWidget.h"
#include "dialogs/init/CryptographicKeySourcePage.h"
#include "dialogs/init/DeviceLabelPage.h"
#include "dialogs/init/InitializeDeviceDialog.h"
#include "dialogs/init/PINSetPage.h"
#include "dialogs/pin/PinWidget.h"
#include "dialogs/pin/VirtualKeyboard.h"
#include "tests/device/DeviceTestSupport.h"
#include "tests/pin/PinTestSupport.h"
#include "tests/support/EmulatorProcess.h"
#include "tests/support/PreviewSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRadioButton>
#include <QThread>
#include <QTimer>

#include <cstdio>

using NS_InitializeDeviceDialog::InitializeDeviceDialog;
using namespace NS_InitializeDeviceDialogPages;

namespace {

// Enters the same PIN in both fields, so the confirmation matches. The current page must be a PIN
// page.
void typePin(InitializeDeviceDialog& wizard, const QByteArray& pin)
{
    auto* page = qobject_cast<PINSetPage*>(wizard.currentPage());
    for (QLineEdit* field : {page->pinWidget()->newPinField(), page->pinWidget()->confirmationField()}) {
        field->setFocus();
        // Lets the pending events of the focus change run before the on-screen keyboard starts
        // typing into the field.
        QApplication::processEvents();
        PinTest::typeOnKeyboard(page->pinWidget()->keyboard(), pin);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const TavrixTest::Catalogues catalogues;
    if (argc < 3) {
        std::fprintf(stderr, "usage: init-preview PAGE OUT.png\n");
        return 2;
    }
    const QString what = QString::fromLatin1(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    const bool run = what == QLatin1String("success") || what == QLatin1String("failure")
                     || what == QLatin1String("progress");
    // A plain number is used as the page id to stop on. Text that is not a number gives 0 from
    // toInt(), which means the first page.
    const int target = run ? InitializeDeviceDialog::Confirmation : what.toInt();

    DeviceTest::initProtocol();
    TavrixTest::EmulatorProcess emu;
    // Only "progress" keeps the token polling for long; the other modes set the delays to zero so
    // that a run is over before the picture is taken.
    emu.setArgs(what == QLatin1String("progress") ? QStringList{"--long-polls", "4"}
                                                   : QStringList{"--long-polls", "0", "--busy-ms", "0"});
    if (!emu.start()) {
        std::fprintf(stderr, "the virtual token did not start\n");
        return 1;
    }
    // Set before the wizard exists, so the failure is already in place when the sequence starts.
    if (what == QLatin1String("failure"))
        emu.ctl({"fail", "0xE0"});
    SPDevice device;
    QElapsedTimer t;
    t.start();
    // Rescans about every 20 ms until the token with the emulator's serial turns up, giving up
    // after 15 seconds with exit code 1.
    while (!device && t.elapsed() < 15000) {
        DeviceTest::rescan();
        device = DeviceTest::deviceWithSerial(emu.serialHex());
        QThread::msleep(20);
    }
    if (!device)
        return 1;

    InitializeDeviceDialog wizard(device);
    wizard.show();
    wizard.activateWindow();
    QApplication::setActiveWindow(&wizard);
    // Runs once app.exec() is going and the window has had 300 ms to appear. The captured locals
    // stay valid because main() remains in exec() meanwhile.
    QTimer::singleShot(300, &wizard, [&] {
        auto* keys = qobject_cast<CryptographicKeySourcePage*>(wizard.page(InitializeDeviceDialog::KeySource));
        // A run writes its backup to a scratch folder, not to the shown name.
        keys->backupFileEdit()->setText(run ? emu.folder() + QStringLiteral("/keys.backup")
                                            : QStringLiteral("/home/owner/tavrix-keys.backup"));
        // Fills in what the current page needs and moves on until the target is reached; page ids
        // must grow along the way. For target 2, starting from 0, next() is called twice.
        while (wizard.currentId() < target) {
            const int id = wizard.currentId();
            if (id == InitializeDeviceDialog::AdminPin)
                typePin(wizard, "87654321");
            else if (id == InitializeDeviceDialog::UserPin)
                typePin(wizard, "1234");
            else if (id == InitializeDeviceDialog::AlarmPin)
                typePin(wizard, "5555");
            else if (id == InitializeDeviceDialog::Label)
                qobject_cast<DeviceLabelPage*>(wizard.currentPage())->labelWidget()->lineEdit()->setText(
                    QStringLiteral("Office token"));
            wizard.next();
            // A page that refuses to go on leaves the id unchanged. Stopping here avoids an
            // endless loop, and the picture then shows the refusing page.
            if (wizard.currentId() == id)
                break;
        }
        // One step beyond the confirmation page starts the sequence itself.
        if (run)
            wizard.next();
        // The delay gives the sequence time to reach its result, or, for "progress", to be under
        // way.
        QTimer::singleShot(800, &wizard, [&] {
            wizard.grab().save(out);
            // With the variable set the program stays open after saving, which leaves time for a
            // screenshot from outside.
            if (!qEnvironmentVariableIsSet("INIT_PREVIEW_STAY"))
                app.quit();
        });
    });
    return app.exec();
}
