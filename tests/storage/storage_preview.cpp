// Saves pictures of the storage dialogs with a virtual token in several
// states, for looking at them by eye: storage-preview OUT_FOLDER
// (LANG=ru_RU.UTF-8 for the Russian texts).
#include "StorageTestSupport.h"

#include "dialogs/common/LineEdit.h"
#include "dialogs/storage/PrivateDiskManagerDialog.h"
#include "dialogs/storage/StorageManagingDialog.h"
#include "tests/support/PreviewSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>

#include <cstdio>

using NS_PrivateDiskManagerDialog::PrivateDiskManagerDialog;
using NS_StorageManagingDialog::StorageManagingDialog;

namespace {

// Set once by main() before the first picture; save() and MidwayGrabber build their paths from it.
QString outFolder;

void save(QWidget* w, const QString& name)
{
    const QString path = QDir(outFolder).filePath(name + QStringLiteral(".png"));
    w->grab().save(path);
    std::printf("%s\n", qPrintable(path));
}

// Shows the dialog, lets `prepare` fill it, saves it and closes it.
template <typename Dialog>
void shoot(Dialog& dialog, const QString& name, const std::function<void(Dialog&)>& prepare)
{
    // runDialog() returns only when the dialog has closed, so the lambdas may hold name and
    // prepare by reference.
    StorageTest::runDialog<Dialog>(dialog, [&](Dialog& d) {
        d.activateWindow();
        if (prepare)
            prepare(d);
        // The delay lets the events caused by prepare, such as layout and repainting, be handled
        // before the picture is taken. The dialog's loop keeps running meanwhile, and reject()
        // ends it.
        QTimer::singleShot(200, &d, [&] {
            save(&d, name);
            d.reject();
        });
    });
}

// Takes a screenshot of the dialog while init_storage reports progress
// midway: from the screen, since the widgets are busy painting.
class MidwayGrabber : public QObject
{
public:
    // Must be set before the progress bar gets its first midway paint, because its window id is
    // what is grabbed.
    QWidget* dialog = nullptr;
    int midwayPaints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* bar = qobject_cast<QProgressBar*>(watched);
        // An event filter runs before the widget handles the event, so at the first midway paint
        // the screen still shows the earlier value. With paints at 0, 30 and 60, the one at 0 is
        // not counted, 30 makes the count 1, and 60 makes it 2 and takes the picture. Later paints
        // raise the count past 2, so there is one picture only.
        if (bar && event->type() == QEvent::Paint && bar->value() > 0 && bar->value() < 100 && ++midwayPaints == 2) {
            const QString path = QDir(outFolder).filePath(QStringLiteral("storage-managing-progress.png"));
            QGuiApplication::primaryScreen()->grabWindow(dialog->winId()).save(path);
            std::printf("%s\n", qPrintable(path));
        }
        // Returning false passes the event on; otherwise the bar would never be painted.
        return false;
    }
};

} // namespace

// The blocks below share one token and depend on their order: each starts from the storage state
// the earlier ones left. The exit code is 2 for a missing argument and 1 when the protocol or the
// virtual token cannot be started.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const TavrixTest::Catalogues catalogues;
    if (argc < 2) {
        std::fprintf(stderr, "usage: storage-preview OUT_FOLDER\n");
        return 2;
    }
    outFolder = QString::fromLocal8Bit(argv[1]);
    if (!DeviceTest::initProtocol())
        return 1;
    ScriptedPinRequester pins;
    Device::setPinRequester(&pins);

    TavrixTest::EmulatorProcess emu;
    const SPDevice dev = StorageTest::plugToken(emu, {"--usb-mib", "16384", "--sd-mib", "3000"});
    if (!dev) {
        std::fprintf(stderr, "storage-preview: no virtual token\n");
        return 1;
    }

    {
        StorageManagingDialog dialog(dev, 3);
        shoot<StorageManagingDialog>(dialog, QStringLiteral("storage-managing-new"), [](StorageManagingDialog& d) {
            d.findChild<LineEdit*>("publicLabelLineEdit")->setText(QStringLiteral("PUBLIC"));
        });
    }
    {
        // The erase question, over the dialog.
        StorageManagingDialog dialog(dev, 3);
        // Uses runDialog() and not shoot(), since the picture is of the message box and not of the
        // dialog below it.
        StorageTest::runDialog<StorageManagingDialog>(dialog, [&](StorageManagingDialog& d) {
            d.findChild<LineEdit*>("publicLabelLineEdit")->setText(QStringLiteral("PUBLIC"));
            d.findChild<LineEdit*>("privateLabelLineEdit")->setText(QStringLiteral("VAULT"));
            // Must be set before the click: the question runs its own modal loop inside click(),
            // and this timer fires in that loop. Once the box is closed, a second timer closes the
            // dialog.
            QTimer::singleShot(300, [&] {
                QWidget* box = QApplication::activeModalWidget();
                save(box, QStringLiteral("storage-managing-question"));
                box->close();
                QTimer::singleShot(100, &d, &QDialog::reject);
            });
            d.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
        });
    }
    {
        // A real initialization, pictured while the token works.
        emu.ctl({"busy", "2500"});
        // The initialization asks for the user PIN once, after the erase question, which the next
        // line answers with Yes.
        pins.answers = {StorageTest::userPin};
        TavrixTest::BoxAnswerer yes(QMessageBox::Yes);
        MidwayGrabber grabber;
        StorageManagingDialog dialog(dev, 1);
        grabber.dialog = &dialog;
        StorageTest::runDialog<StorageManagingDialog>(dialog, [&](StorageManagingDialog& d) {
            d.findChild<QProgressBar*>("progressBar")->installEventFilter(&grabber);
            d.findChild<LineEdit*>("publicLabelLineEdit")->setText(QStringLiteral("PUBLIC"));
            d.findChild<LineEdit*>("privateLabelLineEdit")->setText(QStringLiteral("VAULT"));
            d.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
        });
        // Ends the artificial delay, so that the later commands do not take as long.
        emu.ctl({"busy", "0"});
    }
    {
        StorageManagingDialog dialog(dev, 1);
        // The earlier block has initialized this storage; a new one offers only the first action,
        // and index 1 would not exist.
        shoot<StorageManagingDialog>(dialog, QStringLiteral("storage-managing-format"), [](StorageManagingDialog& d) {
            d.findChild<QComboBox*>("actionComboBox")->setCurrentIndex(1);
        });
    }
    {
        StorageManagingDialog dialog(dev, 1);
        shoot<StorageManagingDialog>(dialog, QStringLiteral("storage-managing-labels"), [](StorageManagingDialog& d) {
            d.findChild<QComboBox*>("actionComboBox")->setCurrentIndex(2);
        });
    }

    // Mount dialog: USB flash mounted, SD card not initialized; then with
    // the SD card laid out by other keys; then unmounting.
    StorageTest::mount(dev, TAVRIX_STORAGE_MASK_USB);
    {
        PrivateDiskManagerDialog dialog(dev, PrivateDiskManagerDialog::Mount);
        shoot<PrivateDiskManagerDialog>(dialog, QStringLiteral("private-disk-mount"), nullptr);
    }
    {
        PrivateDiskManagerDialog dialog(dev, PrivateDiskManagerDialog::Unmount);
        shoot<PrivateDiskManagerDialog>(dialog, QStringLiteral("private-disk-unmount"), [](PrivateDiskManagerDialog& d) {
            d.findChild<QCheckBox*>("usbFlashCheckBox")->setChecked(true);
        });
    }
    // The two disks of 1500 MiB fill the 3000 MiB card. The provisioning that follows gives the
    // token new keys, so the card then counts as laid out by another set of keys.
    StorageTest::layOut(dev, TAVRIX_STORAGE_SD, 1500, 1500, "CARD", "CARDVAULT");
    emu.provision(QString::fromLatin1(StorageTest::userPin), QString::fromLatin1(StorageTest::adminPin));
    dev->readStorageInfo();
    {
        PrivateDiskManagerDialog dialog(dev, PrivateDiskManagerDialog::Mount);
        shoot<PrivateDiskManagerDialog>(dialog, QStringLiteral("private-disk-other-keys"), nullptr);
    }
    emu.ctl({"usb-remove"});
    // The card or flash is changed behind the Device's back, so its stored information must be
    // read again before a dialog uses it.
    dev->readStorageInfo();
    {
        PrivateDiskManagerDialog dialog(dev, PrivateDiskManagerDialog::Mount);
        shoot<PrivateDiskManagerDialog>(dialog, QStringLiteral("private-disk-absent"), nullptr);
    }
    // The requester is a local object of main(), so the global pointer to it is cleared before it
    // goes out of scope.
    Device::setPinRequester(nullptr);
    return 0;
}
