// Saves pictures of every page of the firmware update wizard against a
// virtual token, the update page while the image is written, and both
// conclusions: firmware-preview OUT_FOLDER (LANG=ru_RU.UTF-8 for Russian).
#include "FirmwareTestSupport.h"

#include "device/DeviceEventSource.h"
#include "dialogs/firmware/UpdateFirmwareDialog.h"
#include "tests/support/PreviewSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

#include <cstdio>

using NS_UpdateFirmwareDialog::UpdateFirmwareDialog;

namespace {

// main sets this before the first picture, and save() builds each file path from it.
QString outFolder;

// By default the widget renders itself into the picture. With `fromScreen` the pixels are copied
// from the display, so the window must really be visible there. The path is printed whether or not
// the file could be written.
void save(QWidget* w, const QString& name, bool fromScreen = false)
{
    const QString path = QDir(outFolder).filePath(name + QStringLiteral(".png"));
    (fromScreen ? QGuiApplication::primaryScreen()->grabWindow(w->winId()) : w->grab()).save(path);
    std::printf("%s\n", qPrintable(path));
}

// Pictures the wizard from the screen once the bar shows a piece midway.
class MidwayGrabber : public QObject
{
public:
    // Must be set before the filter sees its first matching paint, because save() dereferences it.
    QWidget* wizard = nullptr;
    bool done = false;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* bar = qobject_cast<QProgressBar*>(watched);
        // The bar reads 49 after the fifth piece and 90 after the twelfth, so this range covers
        // pieces five to eleven. `done` is set before saving, so later paints in the range take no
        // second picture.
        if (bar && !done && event->type() == QEvent::Paint && bar->value() >= 49 && bar->value() < 90) {
            done = true;
            // A screen copy is needed here: rendering the wizard would paint the bar again from
            // inside its own paint event.
            save(wizard, QStringLiteral("firmware-4-update-midway"), true);
        }
        // Returning false passes the event on; returning true would keep the bar from ever being
        // drawn.
        return false;
    }
};

// Runs one wizard through its pages; `shots` names the pictures taken.
void runWizard(const SPDevice& device, const QString& image, bool shots, const QString& conclusionName)
{
    UpdateFirmwareDialog wizard(device);
    MidwayGrabber grabber;
    grabber.wizard = &wizard;
    wizard.page(UpdateFirmwareDialog::UpdatePageId)->findChild<QProgressBar*>("progressBar")->installEventFilter(&grabber);
    // Each step arms the timer for the next one, and all of them run inside exec() below. That
    // call keeps this frame alive, so the lambdas can capture its locals by reference.
    QTimer::singleShot(300, &wizard, [&] {
        if (shots)
            save(&wizard, QStringLiteral("firmware-1-intro"));
        wizard.next();
        wizard.page(UpdateFirmwareDialog::SourcePageId)->findChild<QLineEdit*>("fileNameLineEdit")->setText(image);
        QTimer::singleShot(200, &wizard, [&] {
            if (shots)
                save(&wizard, QStringLiteral("firmware-2-source"));
            wizard.next();
            QTimer::singleShot(200, &wizard, [&] {
                if (shots)
                    save(&wizard, QStringLiteral("firmware-3-confirmation"));
                wizard.next();
                auto* poll = new QTimer(&wizard);
                // `poll` is captured by value because it is a local of the enclosing lambda, which
                // has returned by the time the timer fires.
                QObject::connect(poll, &QTimer::timeout, &wizard, [&, poll] {
                    if (wizard.currentId() != UpdateFirmwareDialog::ConclusionPageId)
                        return;
                    poll->stop();
                    QTimer::singleShot(200, &wizard, [&] {
                        save(&wizard, conclusionName);
                        wizard.button(QWizard::FinishButton)->click();
                    });
                });
                poll->start(50);
            });
        });
    });
    wizard.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const TavrixTest::Catalogues catalogues;
    if (argc < 2) {
        std::fprintf(stderr, "usage: firmware-preview OUT_FOLDER\n");
        return 2;
    }
    outFolder = QString::fromLocal8Bit(argv[1]);
    if (!DeviceTest::initProtocol())
        return 1;
    // Events run before the token starts, so that its arrival reaches the device list that
    // waitForToken() polls.
    DeviceEventSource events;
    events.start();

    TavrixTest::EmulatorProcess emu;
    // A little slow, so the update page can be seen while it works.
    emu.setArgs({"--long-polls", "0", "--restart-ms", "300", "--busy-ms", "100"});
    if (!emu.provision("1234", "87654321", QString(), "Office token") || !emu.start()) {
        std::fprintf(stderr, "firmware-preview: no virtual token\n");
        return 1;
    }
    const SPDevice device = FirmwareTest::waitForToken(emu);
    const QString image = QDir(outFolder).filePath(QStringLiteral("tavrix-firmware-300.bin"));
    if (!device || !FirmwareTest::makeImage(emu, 300, image))
        return 1;

    runWizard(device, image, true, QStringLiteral("firmware-5-conclusion-success"));
    // The next firmware write is refused, so the second run ends on the failure page. Its bar
    // stops short of 49, which leaves the midway picture of the first run in place.
    emu.ctl({"fail", "0xC5", "1"});
    runWizard(device, image, false, QStringLiteral("firmware-6-conclusion-failure"));
    QFile::remove(image);
    return 0;
}
