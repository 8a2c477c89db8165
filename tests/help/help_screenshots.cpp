// Not a test: makes the pictures of the user manual from the real windows,
// with virtual tokens, in one language: help-screenshots LANG OUT_DIR
// (scripts/help-screenshots runs it under a virtual X server for each
// language of the manual).
#include "MainWindow.h"

#include "EmulatorProcess.h"
#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "device/DeviceList.h"
#include "device/PinRequester.h"
#include "dialogs/help/Help.h"
#include "dialogs/pin/PinDialog.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_protocol.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QTranslator>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace {

const char* const userPin = "1234";
const char* const adminPin = "87654321";

struct FixedPins : PinRequester
{
    bool requestPin(int, const QString&, int, uint8_t out[16]) override
    {
        toPinBuffer(userPin, out, 16);
        return true;
    }
};

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

bool waitFor(const std::function<bool()>& condition)
{
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < 15000)
        settle(20);
    return condition();
}

int layOut(const SPDevice& d, uint8_t storage, uint32_t pub, uint32_t priv, const char* pubLabel, const char* privLabel)
{
    char a[TAVRIX_DISK_LABEL_SIZE] = {};
    char b[TAVRIX_DISK_LABEL_SIZE] = {};
    std::strncpy(a, pubLabel, sizeof(a) - 1);
    std::strncpy(b, privLabel, sizeof(b) - 1);
    uint8_t pin[16];
    toPinBuffer(userPin, pin, 16);
    const int rc = init_storage(d->slot(), pin, storage, TAVRIX_INIT_STORAGE_FULL, pub, priv, a, b, nullptr, nullptr);
    scrubBytes(pin, sizeof(pin));
    return rc;
}

std::unique_ptr<QTranslator> translator(const QString& name)
{
    auto t = std::make_unique<QTranslator>();
    t->load(name, QStringLiteral(":/translations"));
    QCoreApplication::installTranslator(t.get());
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: help-screenshots LANG OUT_DIR\n");
        return 2;
    }
    const QString lang = QString::fromLatin1(argv[1]);
    const QDir out(QString::fromLocal8Bit(argv[2]));
    if (!out.exists() && !QDir().mkpath(out.path()))
        return 1;
    auto qtTr = translator(QStringLiteral("qt_") + lang);
    auto appTr = translator(QStringLiteral("Tavrix_manager_") + lang);

    FixedPins pins;
    Device::setPinRequester(&pins);
    if (protocol_init(DeviceList::callbacks()) != 0)
        return 1;
    auto window = std::make_unique<MainWindow>(false);
    window->resize(window->sizeHint());
    window->show();
    auto* combo = window->findChild<QComboBox*>(QStringLiteral("deviceComboBox"));
    int failures = 0;
    auto save = [&](QWidget* w, const char* name) {
        const QString file = out.filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
        if (!w->grab().save(file)) {
            std::fprintf(stderr, "help-screenshots: cannot write %s\n", qPrintable(file));
            ++failures;
        }
    };

    // A new token, as it comes from the factory.
    {
        TavrixTest::EmulatorProcess emu;
        if (!emu.start() || !waitFor([&] { return combo->count() == 1; }))
            return 1;
        settle(2500);
        save(window.get(), "main-window-uninitialized");
        emu.stop();
        waitFor([&] { return combo->count() == 0; });
    }

    // An initialized token with both storages laid out and the user PIN entered.
    {
        TavrixTest::EmulatorProcess emu;
        emu.provision(QString::fromLatin1(userPin), QString::fromLatin1(adminPin), QString(),
                      QStringLiteral("Office token"));
        if (!emu.start() || !waitFor([&] { return combo->count() == 1; }))
            return 1;
        const SPDevice d = window->currentDevice();
        if (!d)
            return 1;
        layOut(d, TAVRIX_STORAGE_USB, 32768, 98304, "OPEN", "SECRET");
        layOut(d, TAVRIX_STORAGE_SD, 65536, 196608, "HOLIDAYS", "PRIVATE");
        d->checkUserPin();
        d->refresh();
        window->deviceChanged(combo->currentIndex());
        settle(2500);
        save(window.get(), "main-window");

        NS_PinDialog::PinDialog dialog(d->name(), PinRequester::UserPin, 4, window.get());
        dialog.show();
        settle(500);
        save(&dialog, "pin-dialog");
        dialog.reject();

        emu.stop();
        waitFor([&] { return combo->count() == 0; });
    }

    // The help window itself, when a built manual is at hand (third argument):
    // for looking at it, not for the manual.
    if (argc > 3) {
        Help help(QString::fromLocal8Bit(argv[3]));
        help.show();
        settle(1500);
        save(&help, "help-window");
    }

    window.reset();
    Device::setPinRequester(nullptr);
    protocol_deinit();
    return failures == 0 ? 0 : 1;
}
