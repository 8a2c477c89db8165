// Opens the password store window over a virtual token filled with a few
// groups and entries and saves pictures of it, for looking at the layout by
// eye: auth-preview OUT_FOLDER. It saves window.png (a group selected),
// countdown.png (a login just copied), record.png (the record dialog with
// its keyboard, a password typed) and group.png (the group name dialog).
#include "AuthTestSupport.h"
#include "EmulatorProcess.h"
#include "PreviewSupport.h"

#include "device/Device.h"
#include "device/DeviceList.h"
#include "device/PinRequester.h"
#include "dialogs/auth/AuthenticationDataStorageDialog.h"
#include "dialogs/auth/AuthenticationGroupAddingDialog.h"
#include "dialogs/common/LineEdit.h"
#include "dialogs/common/TreeView.h"
#include "dialogs/pin/VirtualKeyboard.h"
#include "dialogs/pin/VirtualKeyboardButton.h"
#include "protocol/tavrix_protocol.h"
#include "tests/device/DeviceTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>

using namespace NS_AuthenticationDataStorageDialog;

namespace {

// Answers every request with the PIN the emulator is provisioned with in main(), so no PIN dialog
// interrupts the pictures.
class Pins : public PinRequester
{
public:
    bool requestPin(int, const QString&, int, uint8_t pin[16]) override
    {
        toPinBuffer(QByteArray("1234"), pin, 16);
        return true;
    }
};

// Saves nothing when no modal window is open, so a dialog that failed to appear shows as a missing
// picture.
void grabActive(const QString& path)
{
    if (QWidget* w = QApplication::activeModalWidget())
        w->grab().save(path);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const TavrixTest::Catalogues catalogues;
    if (argc < 2) {
        std::fprintf(stderr, "usage: auth-preview OUT_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);

    TavrixTest::EmulatorProcess emu;
    // Each step needs the one before it, and the short circuit stops at the first failure. Exit
    // code 1 means the token could not be set up, 2 a missing argument.
    if (!emu.provision("1234", "87654321") || !emu.start() || !DeviceTest::initProtocol())
        return 1;
    DeviceTest::rescan();
    SPDevice device = DeviceTest::deviceWithSerial(emu.serialHex());
    if (!device)
        return 1;
    Pins pins;
    Device::setPinRequester(&pins);
    AuthTest::TokenStore store(device->slot(), "1234");
    // The token chooses the entry numbers; they are collected here because the groups below name
    // their members by number.
    uint32_t mail = 0, bank = 0, forum = 0, shop = 0;
    store.addEntry("Personal mail", "john.smith", "pw1", "mail.example.com", &mail);
    store.addEntry(QString::fromUtf8("Банк"), "j.smith", "pw2", "bank.example.org", &bank);
    store.addEntry("Forum", "jsmith", "pw3", "forum.example.net", &forum);
    store.addEntry("Online shop with a long description", "john", "pw4", "shop.example.com", &shop);
    store.addGroup("Work", {mail, forum});
    store.addGroup("Finance", {bank, shop});
    // The mail entry is in Work as well, since an entry may belong to several groups.
    store.addGroup(QString::fromUtf8("Личное"), {mail});

    AuthenticationDataStorageDialog window(device);
    window.resize(900, 420);
    // exec() below blocks, so the whole session runs from timers in its event loop. Each step
    // starts the next one, and the pauses give the windows time to open and repaint before they
    // are grabbed.
    QTimer::singleShot(500, &window, [&] {
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        auto* tree = window.findChild<TreeView*>("groupTreeView");
        // This is the row of the General group, whatever the variable's name suggests. It is
        // looked up by its translated text, because that is what the tree displays.
        const QModelIndex work = tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole,
            QCoreApplication::translate("NS_AuthenticationDataStorageDialog::AuthenticationDataStorageDialog", "General")).value(0);
        tree->setCurrentIndex(work);
        window.selectGroup(work);
        auto* table = window.findChild<QTableWidget*>("entryTableWidget");
        table->selectRow(1);
        QTimer::singleShot(300, &window, [&, table] {
            window.grab().save(out + "/window.png");
            // Column 1 is the login, so this click copies it and starts the countdown. The five
            // direct ticks take the label from 30 to 25 seconds without waiting.
            window.entryItemClick(table->model()->index(1, 1));
            for (int i = 0; i < 5; ++i)
                window.clipboardTimerTimeout();
            QTimer::singleShot(300, &window, [&] {
                window.grab().save(out + "/countdown.png");
                // Set before addEntry() is started, because that call blocks in its dialog; this
                // timer then fires inside the dialog's own event loop.
                QTimer::singleShot(400, &window, [&] {
                    auto* dialog = qobject_cast<AuthenticationDataAddingDialog*>(QApplication::activeModalWidget());
                    if (dialog) {
                        dialog->activateWindow();
                        QApplication::setActiveWindow(dialog);
                        dialog->descriptionField()->setText("Cloud storage");
                        dialog->websiteField()->setText("cloud.example.com");
                        dialog->loginField()->setText("john.smith");
                        // A click on a key names no field, so the password field takes the focus
                        // first.
                        dialog->passwordField()->setFocus();
                        for (char c : QByteArray("secret"))
                            dialog->keyboard()->key(c)->click();
                    }
                    QTimer::singleShot(300, &window, [&] {
                        grabActive(out + "/record.png");
                        // Queued, so the dialog closes only after this function has returned and
                        // the next steps are scheduled.
                        if (QWidget* w = QApplication::activeModalWidget())
                            QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
                        QTimer::singleShot(400, &window, [&] {
                            if (auto* g = qobject_cast<AuthenticationGroupAddingDialog*>(QApplication::activeModalWidget()))
                                g->nameField()->setText("Travel");
                            QTimer::singleShot(300, &window, [&] {
                                grabActive(out + "/group.png");
                                if (QWidget* w = QApplication::activeModalWidget())
                                    QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
                                QTimer::singleShot(300, &window, [&] { window.reject(); });
                            });
                        });
                        // Started from a timer like addEntry(), so that this function can return
                        // while the group dialog blocks.
                        QTimer::singleShot(0, &window, [&] { window.addGroup(); });
                    });
                });
                QTimer::singleShot(0, &window, [&] { window.addEntry(); });
            });
        });
    });
    // Returns when the last timer step rejects the window.
    window.exec();
    // The requester is a local object, so its pointer is withdrawn before main() ends.
    Device::setPinRequester(nullptr);
    device.reset();
    return 0;
}
