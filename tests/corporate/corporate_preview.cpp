// Saves pictures of the corporate key managing window and its group dialogs
// against a virtual token with a file open and pending changes in both
// trees, for looking at them by eye: corporate-preview OUTDIR
// (in the system's language; CORPORATE_PREVIEW_STAY keeps the window open).
#include "corporate/CorporateKeyDatabaseFile.h"
#include "device/ByteHelpers.h"
#include "device/DeviceList.h"
#include "device/PinRequester.h"
#include "dialogs/common/LineEdit.h"
#include "dialogs/common/TreeView.h"
#include "dialogs/corporate/CorporateKeyGroupAddingDialog.h"
#include "dialogs/corporate/CorporateKeyGroupEditingDialog.h"
#include "dialogs/corporate/CorporateKeyManaging.h"
#include "protocol/tavrix_protocol.h"
#include "tests/support/EmulatorProcess.h"
#include "tests/support/PreviewSupport.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace NS_CorporateKeyManager;

namespace {

// Answers every PIN request with the same digits, so no PIN dialog opens. They must match the
// second PIN given to provision() in main.
class FixedPin : public PinRequester
{
public:
    bool requestPin(int, const QString&, int, uint8_t pin[16]) override
    {
        toPinBuffer(QByteArray("87654321"), pin, 16);
        return true;
    }
    void finish() override {}
};

// Answers the next modal dialog with `step`.
void whenModal(std::function<void(QWidget*)> step)
{
    // Call this before the slot that opens the dialog: the slot blocks in the dialog's own event
    // loop, and the timer fires from inside that loop. The lambda holds copies, since this
    // function has returned by then.
    QTimer* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            // Stopped before the step runs, so that an event loop started by the step cannot run
            // it a second time. The timer is inside its own signal here, so deletion is deferred.
            timer->stop();
            timer->deleteLater();
            step(w);
        }
    });
    timer->start(10);
}

// The slot pointer picks the side, file or token. Accepting the dialog ends its event loop, so the
// slot has finished when this returns and calls can follow one another.
void addGroup(void (CorporateKeyManaging::*slot)(), CorporateKeyManaging& window, const QString& name, int keys)
{
    whenModal([name, keys](QWidget* w) {
        auto* d = qobject_cast<CorporateKeyGroupAddingDialog*>(w);
        d->nameEdit()->setText(name);
        d->keyCountSpinBox()->setValue(keys);
        d->accept();
    });
    (window.*slot)();
}

// Takes no row: the slot works on the current selection, so selectRow has to come first.
void rename(void (CorporateKeyManaging::*slot)(), CorporateKeyManaging& window, const QString& name)
{
    whenModal([name](QWidget* w) {
        auto* d = qobject_cast<CorporateKeyGroupEditingDialog*>(w);
        d->nameEdit()->setText(name);
        d->accept();
    });
    (window.*slot)();
}

// The index has no parent, so row counts top-level entries only.
void selectRow(TreeView* view, int row)
{
    view->setCurrentIndex(view->model()->index(row, 0));
    view->expand(view->model()->index(row, 0));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const TavrixTest::Catalogues catalogues;
    // Checked after QApplication is built, because it removes the options it knows from argc and
    // argv; what remains at argv[1] is the output directory.
    if (argc < 2) {
        std::fprintf(stderr, "usage: corporate-preview OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);

    TavrixTest::EmulatorProcess emu;
    if (!emu.start() || !emu.provision("1234", "87654321")) {
        std::fprintf(stderr, "corporate-preview: no virtual token\n");
        return 1;
    }
    static const DeviceCallbacks callbacks = {&DeviceList::arrived, &DeviceList::removed};
    protocol_init(&callbacks);
    // The event loop is not running yet, so the arrival is handed to the list directly; the list
    // must hold the token by the time the call returns.
    TransportMessage message = {TRANSPORT_MSG_DEVICECHANGE, TRANSPORT_DEVICE_ARRIVAL};
    DeviceList::instance()->eventsLoop(&message);
    if (DeviceList::instance()->deviceList().isEmpty())
        return 1;
    // Registered by pointer, so it has to live as long as the device may ask for a PIN; as a local
    // of main it lasts through app.exec(). It is set before the window is prepared.
    FixedPin pin;
    Device::setPinRequester(&pin);

    QTemporaryDir dir;
    // These groups serve only to write the file and are deleted right after; the window later
    // reads its own from the path. The temporary directory must outlive that read, as its
    // destructor removes the file.
    QList<ExternalCorporateKeyGroup*> fileGroups{new ExternalCorporateKeyGroup(QStringLiteral("Head office"), 4),
                                                new ExternalCorporateKeyGroup(QStringLiteral("Accounting"), 2),
                                                new ExternalCorporateKeyGroup(QStringLiteral("Branch 12"), 16)};
    QString error;
    const QString path = dir.filePath(QStringLiteral("company.tvxc"));
    CorporateKeyDatabaseFile::writeFile(path, fileGroups, &error);
    qDeleteAll(fileGroups);

    CorporateKeyManaging window(DeviceList::instance()->deviceList().first());
    if (!window.prepare())
        return 1;
    window.show();
    // Runs once app.exec() has started. The nested lambdas may capture main's locals by reference
    // because main stays blocked in that call while they run.
    QTimer::singleShot(300, &window, [&] {
        // The token gets two groups of its own first.
        addGroup(&CorporateKeyManaging::idbAddSlot, window, QStringLiteral("Laptops"), 3);
        addGroup(&CorporateKeyManaging::idbAddSlot, window, QStringLiteral("Archive"), 1);
        // Applied now so that the later token rename and removal act on groups already stored
        // there, and show as pending changes.
        window.idbApplySlot();
        window.readDatabaseFile(path);
        // Pending changes of every kind on both sides.
        selectRow(window.externalTree(), 0);
        // Rows follow the order of the groups in the file: 0 is Head office, 1 Accounting, 2
        // Branch 12. This one is added to the token's side.
        window.edbAddToSlot();
        selectRow(window.externalTree(), 1);
        rename(&CorporateKeyManaging::edbEditSlot, window, QStringLiteral("Accounting and payroll"));
        selectRow(window.externalTree(), 2);
        window.edbRemoveSlot();
        addGroup(&CorporateKeyManaging::edbAddSlot, window, QStringLiteral("Research"), 8);
        selectRow(window.tokenTree(), 0);
        rename(&CorporateKeyManaging::idbEditSlot, window, QStringLiteral("Laptops (field staff)"));
        selectRow(window.tokenTree(), 1);
        window.idbRemoveSlot();
        selectRow(window.externalTree(), 2);
        window.edbTreeViewItemSelectionChanged(window.externalTree()->currentIndex());
        // selectRow expanded only the rows it touched; the picture should show the keys of the
        // others too.
        for (TreeView* view : {window.externalTree(), window.tokenTree()})
            view->expandAll();
        // Returning to the event loop lets the changed trees be laid out and painted before the
        // picture is taken.
        QTimer::singleShot(300, &window, [&] {
            window.grab().save(out + QStringLiteral("/corporate-window.png"));
            auto* adding = new CorporateKeyGroupAddingDialog(&window, 16);
            adding->nameEdit()->setText(QStringLiteral("Sales"));
            adding->keyCountSpinBox()->setValue(4);
            // show() returns at once, unlike exec(), so the next timer can be set here. The window
            // is the parent and deletes the dialog, which is why it is only hidden afterwards.
            adding->show();
            // The dialog pointer is copied, since this local is gone when the timer fires.
            QTimer::singleShot(200, &window, [&, adding] {
                adding->grab().save(out + QStringLiteral("/corporate-adding.png"));
                adding->hide();
                auto* editing = new CorporateKeyGroupEditingDialog(QStringLiteral("Accounting and payroll"),
                                                                   QStringLiteral("Accounting"), &window);
                editing->show();
                QTimer::singleShot(200, &window, [&, editing] {
                    editing->grab().save(out + QStringLiteral("/corporate-editing.png"));
                    editing->hide();
                    // Only the variable's presence counts, so even an empty value keeps the
                    // program running until the window is closed.
                    if (!qEnvironmentVariableIsSet("CORPORATE_PREVIEW_STAY"))
                        app.quit();
                });
            });
        });
    });
    app.exec();
    return 0;
}
