// Not a test: opens the main window with one virtual token in a few states
// and saves a picture of each, for looking at the panel by eye (offscreen or
// under a real X server or Wayland compositor): main-window-preview OUT_DIR.
// TAVRIX_PREVIEW_SETTLE_MS (default 2500) is how long each state stays on the
// screen, time for a compositor's screenshot.
#include "MainWindow.h"

#include "EmulatorProcess.h"
#include "PreviewSupport.h"
#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "device/DeviceList.h"
#include "device/PinRequester.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_protocol.h"
#include "tests/storage/StorageTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QProcess>
#include <QStatusBar>
#include <QToolTip>

#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

namespace {

struct FixedPins : PinRequester
{
    QByteArray pin = "1234";
    bool requestPin(int, const QString&, int, uint8_t out[16]) override
    {
        toPinBuffer(pin, out, 16);
        return true;
    }
};

// Lays out both storages with the given disk labels and mounts both private disks.
void showDisks(const SPDevice& d, const char* usbPublic, const char* usbPrivate, const char* sdPublic,
               const char* sdPrivate)
{
    StorageTest::layOut(d, TAVRIX_STORAGE_USB, 16, 48, usbPublic, usbPrivate);
    StorageTest::layOut(d, TAVRIX_STORAGE_SD, 32, 96, sdPublic, sdPrivate);
    uint8_t pin[16];
    toPinBuffer("1234", pin, 16);
    mount_private_disks(d->slot(), pin, TAVRIX_STORAGE_MASK_USB | TAVRIX_STORAGE_MASK_SD);
    scrubBytes(pin, sizeof pin);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: main-window-preview OUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // The catalogues for the system's language, as the program loads them.
    const TavrixTest::Catalogues catalogues;
    FixedPins pins;
    Device::setPinRequester(&pins);
    if (protocol_init(DeviceList::callbacks()) != 0)
        return 1;
    auto* window = new MainWindow(false);
    window->show();
    auto* combo = window->findChild<QComboBox*>(QStringLiteral("deviceComboBox"));

    struct State { const char* name; QStringList args; std::function<void(const SPDevice&, TavrixTest::EmulatorProcess&)> step;
                   QString label = QStringLiteral("Office token"); };
    const QList<State> states = {
        {"storages-mounted-unlocked", {}, [](const SPDevice& d, TavrixTest::EmulatorProcess&) {
             StorageTest::layOut(d, TAVRIX_STORAGE_USB, 16, 48, "OPEN", "SECRET");
             StorageTest::layOut(d, TAVRIX_STORAGE_SD, 32, 96, "HOLIDAYS", "PRIVATE");
             uint8_t pin[16];
             toPinBuffer("1234", pin, 16);
             mount_private_disks(d->slot(), pin, TAVRIX_STORAGE_MASK_USB);
             d->checkUserPin();
         }},
        {"user-pin-blocked-read-only", {"--attempts", "1"}, [&](const SPDevice& d, TavrixTest::EmulatorProcess& emu) {
             uint8_t admin[16];
             toPinBuffer("87654321", admin, 16);
             set_read_only_mode(d->slot(), 0, 1, TAVRIX_PIN_KIND_ADMIN, admin);
             emu.ctl({"sd-remove"});
             pins.pin = "0000";
             d->checkUserPin();
             pins.pin = "1234";
         }},
        // The arrival notice of a token with a long label, wider than the window.
        {"long-label-notice", {}, [](const SPDevice&, TavrixTest::EmulatorProcess&) {},
         QStringLiteral("Accounts department, northern branch office, second floor")},
        // The longest label a token holds: cut in the list and the panel.
        {"maximum-label", {}, [](const SPDevice&, TavrixTest::EmulatorProcess&) {},
         QStringLiteral("Accounts department, northern branch office, second floor, room 214, ").repeated(4).left(255)},
        // No label: known by its serial number, shown whole.
        {"serial-number-name", {}, [](const SPDevice&, TavrixTest::EmulatorProcess&) {}, QString()},
        // Disk labels of a usual length, and the longest a disk holds (31
        // bytes, Latin on the USB flash, Cyrillic on the SD card), all four
        // disks shown.
        {"typical-disk-labels", {}, [](const SPDevice& d, TavrixTest::EmulatorProcess&) {
             showDisks(d, "BACKUP_2025_DISK", "Office documents", "Личный архив", "Фото и видео");
         }},
        {"maximum-disk-labels", {}, [](const SPDevice& d, TavrixTest::EmulatorProcess&) {
             showDisks(d, "ACCOUNTS DEPT ARCHIVE 2025 MAIN", "Accounting department archive 1", "Архив документов",
                       "Фото и видео, 2025 г");
         }},
    };
    for (const State& s : states) {
        TavrixTest::EmulatorProcess emu;
        emu.setArgs(s.args);
        emu.provision(QStringLiteral("1234"), QStringLiteral("87654321"), QString(), s.label);
        if (!emu.start())
            return 1;
        TavrixTest::settleUntil([&] { return combo->count() == 1; }, 10000);
        const SPDevice d = window->currentDevice();
        if (!d)
            return 1;
        s.step(d, emu);
        d->refresh();
        window->deviceChanged(combo->currentIndex());
        bool settleSet = false;
        const int settleMs = qEnvironmentVariableIntValue("TAVRIX_PREVIEW_SETTLE_MS", &settleSet);
        TavrixTest::settle(settleSet ? settleMs : 2500);
        window->grab().save(out.filePath(QString::fromLatin1(s.name) + QStringLiteral(".png")));
        // Under X, the whole screen with each tooltip of a cut text shown (the
        // status bar's notice, the token list, the panel's label and disk
        // rows), as a pointer resting there would show it.
        const auto named = [&](const char* name) { return window->findChild<QWidget*>(QString::fromLatin1(name)); };
        const std::pair<QWidget*, const char*> tipped[] = {
            {window->statusBar(), "-tooltip.png"},
            {combo, "-list-tooltip.png"},
            {named("dDeviceLabelLabel"), "-label-tooltip.png"},
            {named("dUSBPublicDiskLabel"), "-usb-public-tooltip.png"},
            {named("dUSBPrivateDiskLabel"), "-usb-private-tooltip.png"},
            {named("dSDPublicDiskLabel"), "-sd-public-tooltip.png"},
            {named("dSDPrivateDiskLabel"), "-sd-private-tooltip.png"}};
        for (const auto& [widget, suffix] : tipped) {
            if (QGuiApplication::platformName() != QLatin1String("xcb") || !widget->isVisible()
                || widget->toolTip().isEmpty())
                continue;
            QToolTip::showText(widget->mapToGlobal(widget->rect().center()), widget->toolTip(), widget);
            TavrixTest::settle(500);
            QProcess::execute(QStringLiteral("import"),
                              {QStringLiteral("-window"), QStringLiteral("root"),
                               out.filePath(QString::fromLatin1(s.name) + QString::fromLatin1(suffix))});
            QToolTip::hideText();
        }
        emu.stop();
        TavrixTest::settleUntil([&] { return combo->count() == 0; }, 10000);
    }
    delete window;
    Device::setPinRequester(nullptr);
    protocol_deinit();
    return 0;
}
