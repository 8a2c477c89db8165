// Not a test: plugs virtual tokens that make the main window ask its
// questions and saves a picture of each question box as it comes up (then
// answers No), for looking at them by eye: questions-preview OUT_DIR
#include "MainWindow.h"

#include "EmulatorProcess.h"
#include "PreviewSupport.h"
#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "device/DeviceList.h"
#include "device/PinRequester.h"
#include "protocol/tavrix_protocol.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

struct FixedPins : PinRequester
{
    QByteArray user = "1234";
    QByteArray admin = "87654321";
    bool requestPin(int purpose, const QString&, int, uint8_t out[16]) override
    {
        toPinBuffer(purpose == UserPin ? user : admin, out, 16);
        return true;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const TavrixTest::Catalogues catalogues;
    if (argc < 2) {
        std::fprintf(stderr, "usage: questions-preview OUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    FixedPins pins;
    Device::setPinRequester(&pins);
    if (protocol_init(DeviceList::callbacks()) != 0)
        return 1;
    auto* window = new MainWindow(false);
    window->show();
    auto* combo = window->findChild<QComboBox*>(QStringLiteral("deviceComboBox"));

    // Each question box: saved once shown, then answered No.
    QString next;
    int saved = 0;
    // Becomes null when the box is destroyed, so a later box that gets the same address is still
    // taken as new.
    QPointer<QMessageBox> last;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible() || box == last || box->objectName() != QLatin1String("requestQuestionBox"))
                continue;
            // Set before the delay starts, as the watch fires every 20 ms and would otherwise
            // schedule the same box again and again.
            last = box;
            // The delay gives the box time to paint. With the box as context, the shot is dropped
            // if the box goes away first.
            QTimer::singleShot(300, box, [&, box] {
                box->grab().save(out.filePath(next + QStringLiteral(".png")));
                ++saved;
                box->button(QMessageBox::No)->click();
            });
        }
    });
    watch.start(20);

    // The name becomes the picture's file name. A null step means that plugging the token in has
    // to bring up the question by itself.
    struct Case {
        const char* name;
        QStringList args;
        bool provision;
        std::function<void(const SPDevice&, TavrixTest::EmulatorProcess&)> step;
    };
    // Makes a step that enters a wrong PIN and then replugs the token, so that the window meets it
    // already blocked. The cases using it pass --attempts 1, hence a single check for each PIN.
    // The flag is captured by value because the step runs after this call has returned.
    const auto blockAndReplug = [&](bool admin) {
        return [&, admin](const SPDevice& d, TavrixTest::EmulatorProcess& emu) {
            pins.user = "0000";
            d->checkUserPin();
            if (admin) {
                pins.admin = "00000000";
                d->checkAdminPin();
            }
            // The right PINs go back before the replug, so that requests from then on, later cases
            // included, get the provisioned ones.
            pins.user = "1234";
            pins.admin = "87654321";
            emu.ctl({"unplug"});
            // Waits for the list to empty, so that the window handles the removal before the same
            // token arrives again.
            TavrixTest::settleUntil([&] { return combo->count() == 0; });
            emu.ctl({"plug"});
        };
    };
    const QList<Case> cases = {
        {"loader-mode", {"--mode", "loader"}, false, nullptr},
        {"uninitialized", {}, false, nullptr},
        {"blank-sd-card", {"--no-sd", "--usb-mib", "0"}, true,
         [](const SPDevice&, TavrixTest::EmulatorProcess& emu) { emu.ctl({"sd-insert", "64"}); }},
        {"blank-usb-flash", {"--no-sd", "--usb-mib", "0"}, true,
         [](const SPDevice&, TavrixTest::EmulatorProcess& emu) { emu.ctl({"usb-insert", "64"}); }},
        {"user-pin-blocked", {"--attempts", "1", "--no-sd", "--usb-mib", "0"}, true, blockAndReplug(false)},
        {"admin-pin-blocked", {"--attempts", "1", "--no-sd", "--usb-mib", "0"}, true, blockAndReplug(true)},
    };
    for (const Case& c : cases) {
        // Read when a picture is saved, not when the box is found, so it has to be set before the
        // token starts.
        next = QString::fromLatin1(c.name);
        // The total runs on across cases: if two pictures exist already, this case is done when
        // saved reaches 3.
        const int before = saved;
        TavrixTest::EmulatorProcess emu;
        emu.setArgs(c.args);
        if (c.provision)
            emu.provision(QStringLiteral("1234"), QStringLiteral("87654321"), QString(), QStringLiteral("Office token"));
        if (!emu.start())
            return 1;
        TavrixTest::settleUntil([&] { return combo->count() == 1; });
        if (c.step)
            c.step(window->currentDevice(), emu);
        // A case that brings no question within 8 seconds is reported on stderr, and the run goes
        // on with the next one.
        TavrixTest::settleUntil([&] { return saved > before; }, 8000);
        if (saved == before)
            std::fprintf(stderr, "questions-preview: no question for %s\n", c.name);
        emu.stop();
        // The next case waits for a count of 1, which this token's entry would satisfy at once if
        // it were still listed.
        TavrixTest::settleUntil([&] { return combo->count() == 0; });
    }
    // The window goes first, while the PIN requester and the protocol it works with are still in
    // place.
    delete window;
    Device::setPinRequester(nullptr);
    protocol_deinit();
    return 0;
}
