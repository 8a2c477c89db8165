/*
 * Runs the main window against virtual tokens and compares what it shows with what the tokens
 * hold. A test starts tokens with plug(), changes them through ctl(), through direct protocol
 * calls or through the window's own controls, and then reads widgets back by object name. Direct
 * protocol calls go past the window, so refreshSelected() has to follow before the panel is
 * checked. PIN entry is answered from the shared `pins`, which init() resets, and cleanup() stops
 * the tokens and waits for an empty list, so each test begins without tokens. Modal boxes and
 * dialogs block the code that opens them, so helpers driven by timers answer them.
 */
#include "MainWindow.h"

#include "BoxAnswerer.h"
#include "ElidedLabel.h"
#include "EmulatorProcess.h"
#include "MainWindowFixture.h"
#include "QuestionDecliner.h"
#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "device/DeviceList.h"
#include "device/PinRequester.h"
#include "dialogs/auth/AuthenticationDataStorageDialog.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_protocol.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QSignalSpy>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QWizard>
#include <QtTest>

#include <cstring>
#include <memory>

using TavrixTest::BoxAnswerer;
using TavrixTest::EmulatorProcess;

namespace {

// References, not copies: a copy would read the strings during static initialization, when those
// of another source file may not be constructed yet. Binding a reference reads nothing.
const QString& userPin = TavrixTest::ScriptedPins::userPin;
const QString& adminPin = TavrixTest::ScriptedPins::adminPin;

// The 17 actions whose enabled state the suite watches. enabledTokenActions() looks at no others,
// so an action that depends on the token has to be added here to be checked.
const QStringList tokenActions = {
    "actionEncrypt_files", "actionDecrypt_files", "actionQuick_cryptographictransformation",
    "actionMount_private_disk", "actionUnmountPrivate_disk", "actionStorage_managing",
    "actionSynchro_key_managing", "actionAuthentication_data_storage", "actionRead_only_mode_management",
    "actionUpdate_firmware", "actionInitialize_device", "actionReset_Tavrix_Label", "actionReset_admin_PIN",
    "actionReset_user_PIN", "actionChange_alarm_PIN", "actionCorporate_key_managing", "actionEvent_log"};

// What a usable user PIN opens. Mounting and unmounting are left out because they also depend on
// the state of the private disk; the rows that need them add them.
const QStringList userActions = {
    "actionEncrypt_files", "actionDecrypt_files", "actionQuick_cryptographictransformation",
    "actionStorage_managing", "actionSynchro_key_managing", "actionAuthentication_data_storage",
    "actionReset_user_PIN", "actionChange_alarm_PIN"};

// What a usable administrator PIN opens. Changing the user PIN is in this list and in the user
// list, so the two cannot simply be joined.
const QStringList adminActions = {
    "actionRead_only_mode_management", "actionUpdate_firmware", "actionInitialize_device",
    "actionReset_Tavrix_Label", "actionReset_admin_PIN", "actionReset_user_PIN", "actionCorporate_key_managing",
    "actionEvent_log"};

// Joins two lists without duplicates and sorts the result, as enabledTokenActions() sorts its own.
// The 8 user and 8 administrator actions share one entry, which gives 15.
QStringList united(QStringList a, const QStringList& b)
{
    for (const QString& s : b)
        if (!a.contains(s))
            a << s;
    a.sort();
    return a;
}

// Taking the array by reference lets sizeof give the field's real size and refuses a plain
// pointer. The field is zeroed and at most size - 1 bytes are copied, so it ends with a zero; a
// longer text is cut without a word.
void fillLabel(char (&field)[TAVRIX_DISK_LABEL_SIZE], const char* text)
{
    std::memset(field, 0, sizeof(field));
    std::strncpy(field, text, sizeof(field) - 1);
}

} // namespace

// The main window against virtual tokens. One window for the whole suite, as
// in the program; each test plugs its tokens and unplugs them at the end.
class TestMainWindow : public QObject, private TavrixTest::MainWindowFixture
{
    Q_OBJECT

private:
    // Tokens in loader mode, uninitialized or with blocked PINs get the
    // window's questions; the questions suite looks at them.
    TavrixTest::QuestionDecliner decliner;

    // Finds a widget or action by type and object name and gives null when nothing matches both.
    // The object names are therefore part of what the suite relies on. With T = QWidget it serves
    // for visibility checks on any kind of widget.
    template <typename T>
    T* child(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    // An action that the window does not have is left out just like a disabled one, so it shows up
    // as a missing entry in the comparison. The result is sorted; expected lists must be sorted
    // too.
    QStringList enabledTokenActions() const
    {
        QStringList on;
        for (const QString& name : tokenActions) {
            QAction* a = window->findChild<QAction*>(name);
            if (a && a->isEnabled())
                on << name;
        }
        on.sort();
        return on;
    }

    // Returns the first status bar message with text that comes during or after `cause`, or an
    // empty string when none comes in time. The spy is set up before `cause` runs, so a notice
    // sent while `cause` is still working counts. The time limit starts only after it.
    QString statusNotice(const std::function<void()>& cause, int timeoutMs = 10000)
    {
        QSignalSpy spy(window->statusBar(), &QStatusBar::messageChanged);
        cause();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            // Messages without text are skipped, since the status bar also signals when it is
            // cleared. The whole spy is read again each round; the wait below runs the event loop
            // that brings new messages in.
            for (const QList<QVariant>& args : spy)
                if (!args.at(0).toString().isEmpty())
                    return args.at(0).toString();
            QTest::qWait(20);
        }
        return QString();
    }

    // Gives the fixed 16-byte PIN field that the protocol calls take, zeroed before it is filled.
    // Callers keep the array in a local variable, because they pass on only a pointer into it.
    static QByteArray pinBuffer(const QString& pin)
    {
        QByteArray b(16, '\0');
        toPinBuffer(pin.toUtf8(), reinterpret_cast<uint8_t*>(b.data()), 16);
        return b;
    }

    // Lays out a storage of the selected token: public and private disk with labels.
    static int initStorage(const SPDevice& device, uint8_t storage, uint32_t publicSectors, uint32_t privateSectors,
                           const char* publicLabel, const char* privateLabel)
    {
        // Sizes are counted in sectors of 512 bytes: 32768 sectors are the 16.00MBytes and 98304
        // the 48.00MBytes that the panel tests expect.
        char pub[TAVRIX_DISK_LABEL_SIZE];
        char priv[TAVRIX_DISK_LABEL_SIZE];
        fillLabel(pub, publicLabel);
        fillLabel(priv, privateLabel);
        const QByteArray pin = pinBuffer(userPin);
        // Goes straight to the token with the user PIN and returns the protocol's result, 0 for
        // success. The window learns nothing of it until refreshSelected().
        return init_storage(device->slot(), reinterpret_cast<const uint8_t*>(pin.constData()), storage,
                            TAVRIX_INIT_STORAGE_FULL, publicSectors, privateSectors, pub, priv, nullptr, nullptr);
    }

    // How far to the right a widget paints anything over its background.
    static int drawnWidth(QWidget* widget)
    {
        // The top left pixel stands for the background, so the widget must paint nothing there.
        // Columns are searched from the right: if the last one with another colour is 99, the
        // result is 100. A blank widget gives 0.
        const QImage image = widget->grab().toImage();
        const QRgb background = image.pixel(0, 0);
        for (int x = image.width() - 1; x >= 0; --x)
            for (int y = 0; y < image.height(); ++y)
                if (image.pixel(x, y) != background)
                    return x + 1;
        return 0;
    }

    // Handles every pending layout request: the panel's, then the window's,
    // as the event loop does before the window is painted again.
    static void settleLayouts()
    {
        // One round is not enough, because handling a child's request can post a new one for its
        // parent. Three rounds let a change in a label reach the window.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }

    // Rereads the token and then has the window show the current entry again, as if it had just
    // been selected. A failed check in here leaves only this helper, not the test that called it.
    void refreshSelected()
    {
        QVERIFY(window->currentDevice()->refresh());
        window->deviceChanged(child<QComboBox>("deviceComboBox")->currentIndex());
    }

private slots:
    void initTestCase() { QVERIFY(showWindow()); }

    void cleanupTestCase() { closeWindow(); }

    // Tests clear the PINs or set wrong ones and count the requests, so each test and each data
    // row starts from the right PINs and a count of zero.
    void init() { pins.reset(); }

    void cleanup()
    {
        // Qt Test runs this after a failed test as well. The wait is needed because the window
        // notices a vanished token only later, and an entry left over would upset the next test's
        // counts and selection.
        stopTokens();
        QTRY_COMPARE_WITH_TIMEOUT(combo()->count(), 0, 15000);
    }

    void sizes_data()
    {
        QTest::addColumn<uint>("count");
        QTest::addColumn<uint>("size");
        QTest::addColumn<QString>("text");
        // Below 1024 the number stands without decimals: 1023 * 1 gives "1023Bytes".
        QTest::newRow("below a kibibyte") << 1023u << 1u << "1023Bytes";
        // The product decides, not the count: 2 * 512 = 1024 is the first value shown in KBytes.
        QTest::newRow("one kibibyte") << 2u << 512u << "1.00KBytes";
        // The unit is chosen before rounding. 1048575 / 1024 is 1023.999, which two decimals turn
        // into 1024.00, yet the unit stays KBytes.
        QTest::newRow("just below a mebibyte") << 1048575u << 1u << "1024.00KBytes";
        // 3072 * 512 = 1572864 bytes, which is 1.5 * 1048576.
        QTest::newRow("one and a half mebibytes") << 3072u << 512u << "1.50MBytes";
        // 2097152 * 512 = 1073741824 bytes, exactly 1024 * 1024 * 1024 and so the first value in
        // GBytes.
        QTest::newRow("one gibibyte") << 2097152u << 512u << "1.00GBytes";
        // The product of two 32-bit counts needs 64 bits.
        QTest::newRow("beyond 32 bits") << 0xFFFFFFFFu << 4096u << "16384.00GBytes";
        QTest::newRow("nothing") << 0u << 512u << "0Bytes";
    }

    // GBytes is the largest unit expected here. In the widest row, 4294967295 * 4096 bytes are
    // just short of 16384 GBytes and round up to 16384.00 instead of moving on to a larger unit.
    void sizes()
    {
        QFETCH(uint, count);
        QFETCH(uint, size);
        QFETCH(QString, text);
        QCOMPARE(MainWindow::formatSize(count, size), text);
    }

    void disconnectionTimes()
    {
        // Both ends of the 32-bit range, 0 and 0xFFFFFFFF, stand for a time that was never
        // recorded and must not be shown as a date.
        QCOMPARE(MainWindow::formatDisconnectionTime(0), QStringLiteral("not defined"));
        QCOMPARE(MainWindow::formatDisconnectionTime(0xFFFFFFFFu), QStringLiteral("not defined"));
        // The date is built in local time and expected back in local time, so the result does not
        // depend on the time zone of the machine.
        const QDateTime when(QDate(2024, 3, 5), QTime(7, 9));
        QCOMPARE(MainWindow::formatDisconnectionTime(uint32_t(when.toSecsSinceEpoch())),
                 QStringLiteral("05.03.2024 07:09"));
    }

    void menusAndToolBar()
    {
        // Entry per line: object name, text and picture under :/images/icons/
        // ("" for none); "-" is a separator, "menu:" a submenu.
        struct Entry { const char* name; const char* text; const char* icon; };
        // The tables below fix order, separators and wording. A new, moved or renamed entry in the
        // window needs the same change here.
        const QList<Entry> file = {
            {"actionDevice_background_operation_management", "Device &background operation management", ""},
            {"action_Close", "&Close", "close.png"}, {"-", "", ""}, {"actionQuit", "&Quit", "quit.png"}};
        // The order counts twice: the tool bar check at the end takes its expected entries from
        // the front of this table.
        const QList<Entry> actions = {
            {"actionEncrypt_files", "&Encrypt files", "encrypt_file.png"},
            {"actionDecrypt_files", "&Decrypt files", "decrypt_file.png"},
            {"actionQuick_cryptographictransformation", "&Quick cryptographic transformation",
             "quick_cryptographic_transformation.png"},
            {"-", "", ""},
            {"actionMount_private_disk", "&Mount private disk", "mount_private_disk.png"},
            {"actionUnmountPrivate_disk", "&Unmount private disk", "unmount_private_disk.png"},
            {"actionStorage_managing", "&Storage  management", "storage_management.png"},
            {"-", "", ""},
            {"actionSynchro_key_managing", "S&ynchro key management", "add_synchro_key.png"},
            {"actionAuthentication_data_storage", "&Authentication data storage",
             "authentication_data_storage_management.png"},
            {"-", "", ""}, {"menu:menuAdministration", "Adm&inistration", ""}, {"-", "", ""}};
        const QList<Entry> administration = {
            {"actionRead_only_mode_management", "&Read only mode management", "readonly_mode_state.png"},
            {"-", "", ""},
            {"actionUpdate_firmware", "&Update firmware", "update_firmware.png"},
            {"actionInitialize_device", "I&nitialize device", "initialize_device.png"},
            {"-", "", ""},
            {"actionReset_Tavrix_Label", "Change Tavrix &Label", "reset_device_label.png"},
            {"actionReset_admin_PIN", "Change &admin PIN", "reset_admin_pin.png"},
            {"actionReset_user_PIN", "Change user &PIN", "reset_user_pin.png"},
            {"actionChange_alarm_PIN", "Change alar&m PIN", "reset_alarm_code.png"},
            {"-", "", ""},
            {"actionCorporate_key_managing", "&Corporate key management", "corporate_key_management.png"},
            {"-", "", ""},
            {"actionEvent_log", "&Event log", "event_log.png"}};
        const QList<Entry> help = {{"actionTable_of_Contents", "&Table of Contents", ""},
                                   {"actionAbout_Tavrix_manager", "&About Tavrix_manager", ""}};

        // Icons have no comparison of their own, so both sides are drawn at 16 pixels and the
        // images are compared.
        auto picture = [](const QIcon& icon) { return icon.pixmap(16).toImage(); };
        auto compare = [&](const QList<QAction*>& got, const QList<Entry>& want, const QString& where) {
            // The sizes are compared first, because the loop uses the same index in both lists. A
            // failed check returns from this lambda only; the test goes on with the next menu.
            QCOMPARE(got.size(), want.size());
            for (int i = 0; i < want.size(); ++i) {
                const QString name = QString::fromLatin1(want.at(i).name);
                const QString at = QStringLiteral("%1, entry %2 (%3)").arg(where).arg(i).arg(name);
                QAction* a = got.at(i);
                if (name == QLatin1String("-")) {
                    QVERIFY2(a->isSeparator(), qPrintable(at));
                    continue;
                }
                if (name.startsWith(QLatin1String("menu:"))) {
                    // mid(5) drops the "menu:" prefix, so "menu:menuAdministration" must match a
                    // submenu named "menuAdministration". Its entries are not followed from here;
                    // they get a comparison of their own.
                    QVERIFY2(a->menu() && a->menu()->objectName() == name.mid(5), qPrintable(at));
                    QCOMPARE(a->menu()->title(), QString::fromLatin1(want.at(i).text));
                    continue;
                }
                QVERIFY2(a->objectName() == name, qPrintable(at + QStringLiteral(" is ") + a->objectName()));
                QCOMPARE(a->text(), QString::fromLatin1(want.at(i).text));
                const QString icon = QString::fromLatin1(want.at(i).icon);
                if (icon.isEmpty()) {
                    QVERIFY2(a->icon().isNull(), qPrintable(at));
                } else {
                    const QImage expected = picture(QIcon(QStringLiteral(":/images/icons/") + icon));
                    // A picture that is not in the resources gives a null image, and two null
                    // images would compare as equal. This check keeps a misspelled file name from
                    // passing.
                    QVERIFY2(!expected.isNull(), qPrintable(icon));
                    QVERIFY2(picture(a->icon()) == expected, qPrintable(at));
                }
            }
        };

        QMenuBar* bar = window->menuBar();
        const QList<QAction*> menus = bar->actions();
        QCOMPARE(menus.size(), 3);
        const QList<QPair<QString, QString>> titles = {
            {"menuFile", "&File"}, {"menuActions", "&Actions"}, {"menuHelp", "&Help"}};
        for (int i = 0; i < 3; ++i) {
            // Checked before use: an entry placed directly in the menu bar would have no menu to
            // ask for its name.
            QVERIFY(menus.at(i)->menu());
            QCOMPARE(menus.at(i)->menu()->objectName(), titles.at(i).first);
            QCOMPARE(menus.at(i)->menu()->title(), titles.at(i).second);
        }
        compare(menus.at(0)->menu()->actions(), file, QStringLiteral("File"));
        compare(menus.at(1)->menu()->actions(), actions, QStringLiteral("Actions"));
        compare(child<QMenu>("menuAdministration")->actions(), administration, QStringLiteral("Administration"));
        compare(menus.at(2)->menu()->actions(), help, QStringLiteral("Help"));
        // The manager entry waits for the first background operation.
        QVERIFY(!child<QAction>("actionDevice_background_operation_management")->isVisible());

        // The tool bar repeats the first two blocks of Actions.
        QToolBar* tools = child<QToolBar>("mainToolBar");
        QVERIFY(tools && !tools->isMovable());
        QCOMPARE(window->toolBarArea(tools), Qt::TopToolBarArea);
        // The first ten entries run from "Encrypt files" to "Authentication data storage", with
        // the two separators among them. The separator after them and the Administration submenu
        // stay out of the tool bar.
        compare(tools->actions(), actions.mid(0, 10), QStringLiteral("tool bar"));
    }

    void withoutTokens()
    {
        // The combo box and the info label take turns: without tokens the label explains why the
        // window is empty, and the status group, the lock button and all token actions are off.
        QVERIFY(!child<QComboBox>("deviceComboBox")->isVisible());
        QVERIFY(child<QLabel>("infoLabel")->isVisible());
        QCOMPARE(child<QLabel>("infoLabel")->text(), QStringLiteral("Tavrix devices not found. Please pluge in Tavrix."));
        QVERIFY(!child<QWidget>("deviceStatusGroupBox")->isVisible());
        QVERIFY(!child<QWidget>("lockUnlockUPToolButton")->isVisible());
        QCOMPARE(enabledTokenActions(), QStringList());
        QVERIFY(!window->currentDevice());
    }

    void panel_data()
    {
        // Each row describes a token by its start arguments and whether it is provisioned, names a
        // step to take after plugging it in, and lists what the panel must show then. panel()
        // compares the step as text, so a misspelled step would silently do nothing.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("provision");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("firmwareRow"); // empty: row hidden
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<bool>("lockShown");
        QTest::addColumn<QString>("firmwareAction");
        QTest::addColumn<QStringList>("usb"); // status, public, private; empty: group hidden
        QTest::addColumn<QStringList>("sd");

        // Status, public row and private row of a storage that is present but not laid out: no
        // label and no size before and after the slash.
        const QStringList blankUsb = {"connected, but uninitialized", " / 0Bytes", "not exist"};
        const QStringList blankSd = blankUsb;
        // The administrator actions decide last about changing the user PIN.
        const QStringList userActionsWithoutPinChange = [&] {
            // With the administrator PIN blocked the user PIN cannot be changed either, although
            // the action is also among the user's, so it is taken out of a copy of the list.
            QStringList l = userActions;
            l.removeAll("actionReset_user_PIN");
            return l;
        }();
        // With neither a USB flash nor an SD card there is nothing to manage; the other seven user
        // actions do not need a storage.
        const QStringList userNoStorage = [&] {
            QStringList l = userActions;
            l.removeAll("actionStorage_managing");
            return l;
        }();

        // Firmware version 0 in loader mode means that there is none: the version row is hidden
        // and installing firmware is all that can be done.
        QTest::newRow("loader, no firmware")
            << QStringList{"--mode", "loader", "--firmware-version", "0"} << false << "" << "no firmvare installed" << ""
            << QStringList{"actionUpdate_firmware"} << false << "Install firmware" << QStringList() << QStringList();
        // The same mode with a version other than 0: the firmware is there but did not start, so
        // the row shows its number, and the only action is still to install.
        QTest::newRow("loader, firmware failed to boot")
            << QStringList{"--mode", "loader", "--firmware-version", "7"} << false << "" << "firmware boot failed" << "7"
            << QStringList{"actionUpdate_firmware"} << false << "Install firmware" << QStringList() << QStringList();
        // Without PINs no user or administrator action can work. Only initializing and updating
        // are offered, and the lock button is hidden.
        QTest::newRow("firmware, not initialized")
            << QStringList{"--firmware-version", "3"} << false << "" << "not initialized" << "3"
            << QStringList{"actionInitialize_device", "actionUpdate_firmware"} << false << "Update firmware" << blankUsb
            << blankSd;
        // The full case: 15 actions, the union of both lists. Mounting and unmounting stay
        // disabled because neither storage has a private disk yet.
        QTest::newRow("initialized") << QStringList{"--firmware-version", "3"} << true << "" << "ready to use" << "3"
                                     << united(userActions, adminActions) << true << "Update firmware" << blankUsb
                                     << blankSd;
        // With a single attempt allowed, one wrong PIN is enough to block it. The rows without a
        // version argument expect 200, the version the virtual token reports by itself.
        QTest::newRow("user PIN blocked")
            << QStringList{"--attempts", "1"} << true << "block user PIN" << "ready to use" << "200" << adminActions
            << false << "Update firmware" << blankUsb << blankSd;
        // The lock button depends on the user PIN alone and stays. Of the administrator's actions
        // only initializing remains, the way back from a blocked PIN.
        QTest::newRow("administrator PIN blocked")
            << QStringList{"--attempts", "1"} << true << "block admin PIN" << "ready to use" << "200"
            << united(userActionsWithoutPinChange, {"actionInitialize_device"}) << true << "Update firmware" << blankUsb
            << blankSd;
        // The one-element lists mean that the group is shown with its status, while its rows for
        // the public and private disk are hidden.
        QTest::newRow("no storage at all")
            << QStringList{"--no-sd"} << true << "remove USB flash" << "ready to use" << "200"
            << united(userNoStorage, adminActions) << true << "Update firmware"
            << QStringList{"not connected"} << QStringList{"not connected"};
        // Exactly one of mounting and unmounting is enabled once a private disk exists: here
        // mounting, since the disk is laid out but closed.
        QTest::newRow("USB flash laid out, private disk not mounted")
            << QStringList{"--no-sd"} << true << "lay out USB flash" << "ready to use" << "200"
            << united(united(userActions, adminActions), {"actionMount_private_disk"}) << true << "Update firmware"
            << QStringList{"connected", "OPEN / 16.00MBytes", "not mounted"} << QStringList{"not connected"};
        // Mounting swaps the two disk actions, and the private row changes from "not mounted" to
        // label and size: 98304 * 512 bytes are 48.00MBytes.
        QTest::newRow("USB flash private disk mounted")
            << QStringList{"--no-sd"} << true << "mount USB flash" << "ready to use" << "200"
            << united(united(userActions, adminActions), {"actionUnmountPrivate_disk"}) << true << "Update firmware"
            << QStringList{"connected", "OPEN / 16.00MBytes", "SECRET / 48.00MBytes"} << QStringList{"not connected"};
    }

    void panel()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, provision);
        QFETCH(QString, step);
        QFETCH(QString, status);
        QFETCH(QString, firmwareRow);
        QFETCH(QStringList, enabled);
        QFETCH(bool, lockShown);
        QFETCH(QString, firmwareAction);
        QFETCH(QStringList, usb);
        QFETCH(QStringList, sd);

        // Only a provisioned token is given a name. The others are known by their serial, which is
        // checked further down.
        EmulatorProcess* emu = plug(args, provision, provision ? QStringLiteral("Panel token") : QString());
        QVERIFY(emu);
        const SPDevice device = window->currentDevice();
        QVERIFY(device);

        if (step == "block user PIN") {
            pins.user = QStringLiteral("9999");
            QVERIFY(!device->checkUserPin()); // the token's pinBlocked() refreshes the panel
        } else if (step == "block admin PIN") {
            // Wrong on purpose. Together with the single attempt from the row's arguments, one
            // check blocks the administrator PIN.
            pins.admin = QStringLiteral("99999999");
            QVERIFY(!device->checkAdminPin());
        } else if (step == "remove USB flash") {
            QVERIFY(emu->ctl({"usb-remove"}));
            refreshSelected();
        } else if (step == "lay out USB flash" || step == "mount USB flash") {
            // Both USB steps lay the storage out; the mounting step then goes on to open the
            // private disk, which needs the layout to be there.
            QCOMPARE(initStorage(device, TAVRIX_STORAGE_USB, 32768, 98304, "OPEN", "SECRET"), 0);
            if (step == "mount USB flash") {
                const QByteArray pin = pinBuffer(userPin);
                QCOMPARE(mount_private_disks(device->slot(), reinterpret_cast<const uint8_t*>(pin.constData()),
                                             TAVRIX_STORAGE_MASK_USB),
                         0);
            }
            // Layout and mounting went straight to the token, so the panel has to be told to read
            // it again.
            refreshSelected();
        }

        QVERIFY(child<QComboBox>("deviceComboBox")->isVisible());
        QVERIFY(!child<QLabel>("infoLabel")->isVisible());
        QVERIFY(child<QWidget>("deviceStatusGroupBox")->isVisible());
        QCOMPARE(child<QLabel>("dStatusLabel")->text(), status);
        // Compared with the device's own name first, and then with the form that name must have:
        // the given one, or a serial of 12 hexadecimal pairs joined by dots.
        QCOMPARE(child<QLabel>("dDeviceLabelLabel")->text(), device->name());
        if (provision)
            QCOMPARE(device->name(), QStringLiteral("Panel token"));
        else // a token without a name is known by its serial
            QVERIFY2(QRegularExpression("^([0-9A-F]{2}\\.){11}[0-9A-F]{2}$").match(device->name()).hasMatch(),
                     qPrintable(device->name()));
        QCOMPARE(child<QLabel>("dLastDeisconnectedLabel")->text(), QStringLiteral("not defined"));
        // The caption is checked along with the value, since a caption left behind without a value
        // would look like a missing version.
        QCOMPARE(child<QLabel>("dFirmwareVersionLabel")->isVisible(), !firmwareRow.isEmpty());
        QCOMPARE(child<QLabel>("tFirmwareVersionLabel")->isVisible(), !firmwareRow.isEmpty());
        if (!firmwareRow.isEmpty())
            QCOMPARE(child<QLabel>("dFirmwareVersionLabel")->text(), firmwareRow);

        // The fetched list is sorted in a copy, because rows that did not go through united() are
        // written in an order of their own.
        QCOMPARE(enabledTokenActions(), [&] { QStringList e = enabled; e.sort(); return e; }());
        QCOMPARE(child<QToolButton>("lockUnlockUPToolButton")->isVisible(), lockShown);
        if (lockShown)
            QCOMPARE(child<QToolButton>("lockUnlockUPToolButton")->toolTip(),
                     QStringLiteral("Tavrix user PIN is locked. Press to unlock."));
        QAction* firmware = child<QAction>("actionUpdate_firmware");
        // Only the text carries the "&". Qt leaves it out when it derives the icon text and the
        // tooltip from the text, so all three must follow when the wording changes between install
        // and update.
        QCOMPARE(firmware->text(), QStringLiteral("&") + firmwareAction); // with its mnemonic
        QCOMPARE(firmware->iconText(), firmwareAction);
        QCOMPARE(firmware->toolTip(), firmwareAction);

        // One flag decides for both storage groups and the read-only switch: a token in loader
        // mode shows none of them, one running firmware shows all, even when a storage is not
        // connected.
        const bool full = !usb.isEmpty();
        QCOMPARE(child<QWidget>("usbFlashStatusGroupBox")->isVisible(), full);
        QCOMPARE(child<QWidget>("sdCardStatusGroupBox")->isVisible(), full);
        QCOMPARE(child<QWidget>("tReadOnlyModeCheckBox")->isVisible(), full);
        // The read-only switch takes the user PIN, as the user actions do:
        // not on a token without PINs, nor with the user PIN blocked.
        if (full)
            QCOMPARE(child<QWidget>("tReadOnlyModeCheckBox")->isEnabled(), enabled.contains("actionEncrypt_files"));
        // Names the four labels of one storage group, so that USB and SD go through the same
        // checks. The length of `want` tells what to expect: none, the status alone, or the status
        // with both disks.
        struct Group { const char* status; const char* pub; const char* priv; const char* tPub; QStringList want; };
        for (const Group& g : {Group{"dUSBStatusLabel", "dUSBPublicDiskLabel", "dUSBPrivateDiskLabel", "tUSBPublicDiskLabel", usb},
                               Group{"dSDStatusLabel", "dSDPublicDiskLabel", "dSDPrivateDiskLabel", "tSDPublicDiskLabel", sd}}) {
            if (g.want.isEmpty())
                continue;
            QCOMPARE(child<QLabel>(g.status)->text(), g.want.at(0));
            QCOMPARE(child<QLabel>(g.tPub)->isVisible(), g.want.size() > 1);
            QCOMPARE(child<QLabel>(g.pub)->isVisible(), g.want.size() > 1);
            if (g.want.size() > 1) {
                QCOMPARE(child<QLabel>(g.pub)->text(), g.want.at(1));
                QCOMPARE(child<QLabel>(g.priv)->text(), g.want.at(2));
            }
        }
    }

    void lockButtonFollowsTheUserPin()
    {
        // A freshly provisioned token starts with its user PIN not entered, so the first click has
        // to ask for it.
        QVERIFY(plug({}, true));
        QToolButton* lock = child<QToolButton>("lockUnlockUPToolButton");
        QCOMPARE(lock->toolTip(), QStringLiteral("Tavrix user PIN is locked. Press to unlock."));

        lock->click(); // asks for the PIN
        QCOMPARE(pins.asks, 1);
        QVERIFY(window->currentDevice()->isUPEntered());
        QCOMPARE(lock->toolTip(), QStringLiteral("Tavrix user PIN is unlocked. Press to lock."));

        // Locking needs no PIN: the number of requests stays at 1.
        lock->click(); // forgets it
        QCOMPARE(pins.asks, 1);
        QVERIFY(!window->currentDevice()->isUPEntered());
        QCOMPARE(lock->toolTip(), QStringLiteral("Tavrix user PIN is locked. Press to unlock."));

        // A cancelled PIN entry leaves it locked and shows nothing.
        BoxAnswerer boxes(QMessageBox::NoButton, BoxAnswerer::LeaveWindowQuestions);
        // An empty scripted PIN acts as a cancelled entry. It must not be sent to the token as a
        // wrong PIN or lead to an error box.
        pins.user.clear();
        lock->click();
        QVERIFY(!window->currentDevice()->isUPEntered());
        QCOMPARE(lock->toolTip(), QStringLiteral("Tavrix user PIN is locked. Press to unlock."));
        QCOMPARE(boxes.titles(), QStringList());

        // A token that cannot check the PIN: its error is shown, still locked.
        pins.user = userPin;
        // Arms a single failure, so only the next check is refused. The right PIN is set again
        // above, which leaves the token's error as the one possible reason for staying locked.
        QVERIFY(tokens.back()->ctl({"fail", "0xE6", "1"}));
        lock->click();
        QVERIFY(!window->currentDevice()->isUPEntered());
        // Comparing the whole list also proves the number of boxes: one error, and nothing left
        // over from the cancelled entry before it.
        QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Error")});
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Failed to check user PIN: error")});
        QCOMPARE(lock->toolTip(), QStringLiteral("Tavrix user PIN is locked. Press to unlock."));
    }

    void readOnlyCheckBoxSwitchesTheToken()
    {
        EmulatorProcess* emu = plug({}, true);
        QVERIFY(emu);
        QCheckBox* box = child<QCheckBox>("tReadOnlyModeCheckBox");
        QVERIFY(box->isEnabled());
        QVERIFY(!box->isChecked());

        // A cancelled PIN entry puts the box back to the token's state.
        pins.user.clear();
        // A click changes the check box before any handler runs. After a cancelled entry the
        // window must therefore set it back itself.
        box->click();
        QVERIFY(!box->isChecked());
        QCOMPARE(window->currentDevice()->readOnlyInfo()->readOnlyOn, uint8_t(0));

        pins.user = userPin;
        box->click();
        QVERIFY(box->isChecked());
        // The device object's copy must agree with the box; the call below then asks the token, so
        // a copy changed without the token cannot pass.
        QCOMPARE(window->currentDevice()->readOnlyInfo()->readOnlyOn, uint8_t(1));
        // What the token itself reports.
        uint8_t allowed = 0, on = 0;
        QCOMPARE(get_read_only_info(window->currentDevice()->slot(), &allowed, &on), 0);
        QCOMPARE(on, uint8_t(1));
        QCOMPARE(allowed, uint8_t(1));

        // A token that refuses the switch: the error is shown and the box
        // goes back to what the token says.
        QVERIFY(emu->ctl({"fail", "0xE3", "1"}));
        {
            BoxAnswerer boxes(QMessageBox::NoButton, BoxAnswerer::LeaveWindowQuestions);
            box->click();
            QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Error")});
            QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Failed to change read only mode state: error")});
        }
        // The click had already cleared the box, so finding it checked shows that the window put
        // it back after the refusal.
        QVERIFY(box->isChecked());
        QCOMPARE(get_read_only_info(window->currentDevice()->slot(), &allowed, &on), 0);
        QCOMPARE(on, uint8_t(1));

        // With the user's switch taken away the box is shown but cannot be used.
        const QByteArray pin = pinBuffer(adminPin);
        // The administrator keeps the mode on (1) but takes the switch away from the user (0). The
        // box must show both: checked, and disabled.
        QCOMPARE(set_read_only_mode(window->currentDevice()->slot(), 0, 1, TAVRIX_PIN_KIND_ADMIN,
                                    reinterpret_cast<const uint8_t*>(pin.constData())),
                 0);
        refreshSelected();
        QVERIFY(box->isChecked());
        QVERIFY(!box->isEnabled());
    }

    void replacedSdCardGivesOneNoticeRemovedFirst()
    {
        EmulatorProcess* emu = plug({}, true);
        QVERIFY(emu);
        // The window has to know the first card's label before the card goes, since the removal
        // notice names it. 65536 sectors of 512 bytes are the 32.00MBytes checked below.
        QCOMPARE(initStorage(window->currentDevice(), TAVRIX_STORAGE_SD, 65536, 196608, "HOLIDAYS", "PRIVATE"), 0);
        refreshSelected();
        QCOMPARE(child<QLabel>("dSDPublicDiskLabel")->text(), QStringLiteral("HOLIDAYS / 32.00MBytes"));

        // Both changes land between two polls: ctl does not run our event loop.
        const QString notice = statusNotice([&] {
            // The two ctl() calls follow each other without a pass through the event loop, so a
            // single poll finds both the old card gone and a new one present.
            QVERIFY(emu->ctl({"sd-remove"}));
            QVERIFY(emu->ctl({"sd-insert", "256"}));
        });
        // One message with two lines, each ended by a newline, the removal first. The new card has
        // no label yet, hence the empty quotes.
        QCOMPARE(notice, QStringLiteral("SD card \"HOLIDAYS\" was removed.\nNew SD card \"\" was connected.\n"));
        // The panel already shows the new, blank card.
        QCOMPARE(child<QLabel>("dSDStatusLabel")->text(), QStringLiteral("connected, but uninitialized"));
        // The connection was acknowledged to the token: no second notice.
        QTRY_VERIFY_WITH_TIMEOUT(!(window->currentDevice()->storageInfo()->flags & TAVRIX_SF_NEW_SD), 5000);
        // Started only after the acknowledgement, so that anything with text from here on would be
        // a repeated notice.
        QSignalSpy later(window->statusBar(), &QStatusBar::messageChanged);
        QTest::qWait(4500); // two more polls
        for (const QList<QVariant>& args : later)
            QVERIFY2(args.at(0).toString().isEmpty(), qPrintable(args.at(0).toString()));

        // A removal alone is one line.
        QCOMPARE(statusNotice([&] { QVERIFY(emu->ctl({"usb-remove"})); }),
                 QStringLiteral("USB flash \"Virtual flash\" was removed.\n"));
    }

    void removingTheSelectedTokenSelectsTheNext()
    {
        EmulatorProcess* first = plug({}, true, QStringLiteral("First"));
        QVERIFY(first);
        QVERIFY(plug({}, true, QStringLiteral("Second")));
        QComboBox* combo = child<QComboBox>("deviceComboBox");
        // The first token stays selected when the second arrives. The test depends on this,
        // because it removes the selected one.
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->currentIndex(), 0);
        QCOMPARE(child<QLabel>("dDeviceLabelLabel")->text(), QStringLiteral("First"));

        // What the panel shows at the moment the notice goes out.
        QString shownAtNotice;
        // Looks at the panel from inside the signal. Reading it after statusNotice() returned
        // would not show whether the panel or the notice came first.
        QMetaObject::Connection c = connect(window->statusBar(), &QStatusBar::messageChanged, this, [&](const QString& m) {
            if (!m.isEmpty())
                shownAtNotice = child<QLabel>("dDeviceLabelLabel")->text();
        });
        const QString notice = statusNotice([&] { QVERIFY(first->ctl({"unplug"})); });
        // The lambda holds a reference to a local string, so the connection must end before the
        // test does; the window's status bar lives on.
        disconnect(c);
        QCOMPARE(notice, QStringLiteral("Tavrix device \"First\" was removed"));
        QCOMPARE(shownAtNotice, QStringLiteral("Second"));
        QCOMPARE(combo->count(), 1);
        QCOMPARE(combo->itemText(0), QStringLiteral("Second"));

        // The last one gone: the empty panel, no combo box.
        QCOMPARE(statusNotice([&] { QVERIFY(tokens.back()->ctl({"unplug"})); }),
                 QStringLiteral("Tavrix device \"Second\" was removed"));
        QCOMPARE(child<QLabel>("infoLabel")->text(), QStringLiteral("Tavrix devices not found. Please pluge in Tavrix."));
        QVERIFY(!combo->isVisible());
    }

    void closingWithATrayHidesTheWindowEveryTime()
    {
        // A second window, this one with a tray icon, next to the one of the suite. It is local,
        // so it takes its tray icon along when the test ends.
        MainWindow trayWindow(true);
        trayWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&trayWindow));
        auto* tray = trayWindow.findChild<QSystemTrayIcon*>();
        QVERIFY(tray);
        QVERIFY(tray->isVisible());
        QCOMPARE(tray->toolTip(), QStringLiteral("This is Tavrix_manager"));
        // The expression is true if either button hint is set, so its negation demands that both
        // are gone.
        QVERIFY(!(trayWindow.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(trayWindow.findChild<QAction*>("actionQuit")->isVisible());

        BoxAnswerer boxes(QMessageBox::NoButton, BoxAnswerer::LeaveWindowQuestions);
        for (int i = 1; i <= 2; ++i) {
            // close() returns false when the window refuses the close event. The window is hidden
            // all the same, and the explanation comes every time, not just the first: `i` boxes
            // after round `i`.
            QVERIFY(!trayWindow.close()); // refused: the program lives on in the tray
            QCOMPARE(boxes.titles().size(), i);
            QVERIFY(!trayWindow.isVisible());
            QVERIFY(tray->isVisible());
            trayWindow.show();
        }
        QCOMPARE(boxes.titles().at(0), QStringLiteral("Tavrix manager"));
        QCOMPARE(boxes.texts().at(0),
                 QStringLiteral("The program will keep running in the system tray. To terminate the program, choose "
                                "<b>Quit</b> in the context menu of the system tray entry or in the main menu of "
                                "<b>File</b> entry"));
        // The File menu's Close goes the same way.
        trayWindow.findChild<QAction*>("action_Close")->trigger();
        QCOMPARE(boxes.titles().size(), 3);
        QVERIFY(!trayWindow.isVisible());

        // A click or double click on the tray icon brings the window back; the context menu does not.
        trayWindow.iconActivated(QSystemTrayIcon::Context);
        QVERIFY(!trayWindow.isVisible());
        trayWindow.iconActivated(QSystemTrayIcon::Trigger);
        QVERIFY(trayWindow.isVisible());
        trayWindow.hide();
        trayWindow.iconActivated(QSystemTrayIcon::DoubleClick);
        QVERIFY(trayWindow.isVisible());

        // The tray menu: Minimize, Restore, a separator, Quit.
        QMenu* menu = tray->contextMenu();
        QVERIFY(menu);
        const QList<QAction*> entries = menu->actions();
        QCOMPARE(entries.size(), 4);
        QCOMPARE(entries.at(0)->text(), QStringLiteral("&Minimize"));
        QCOMPARE(entries.at(1)->text(), QStringLiteral("&Restore"));
        QVERIFY(entries.at(2)->isSeparator());
        QCOMPARE(entries.at(3)->text(), QStringLiteral("&Quit"));
        // "Minimize" hides the window completely, and "Restore" must bring it back in its normal
        // state rather than as a minimized one.
        entries.at(0)->trigger();
        QVERIFY(!trayWindow.isVisible());
        entries.at(1)->trigger();
        QVERIFY(trayWindow.isVisible());
        QVERIFY(!(trayWindow.windowState() & Qt::WindowMinimized));
    }

    void trayIconTurnsRedWhileTheUserPinIsUnlocked()
    {
        MainWindow trayWindow(true);
        trayWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&trayWindow));
        auto* tray = trayWindow.findChild<QSystemTrayIcon*>();
        QVERIFY(tray);
        const QImage gray = QIcon(QStringLiteral(":/images/icons/tavrix_tray_icon_gray.png")).pixmap(22).toImage();
        const QImage red = QIcon(QStringLiteral(":/images/icons/tavrix_tray_icon_red.png")).pixmap(22).toImage();
        // Makes sure that the pictures exist and differ. Without this the comparisons below could
        // pass whichever icon is shown.
        QVERIFY(!gray.isNull() && !red.isNull() && gray != red);
        QCOMPARE(tray->icon().pixmap(22).toImage(), gray);

        QVERIFY(plug({}, true));
        // plug() belongs to the suite's window. This one has to be waited for separately before
        // its lock button is used.
        QTRY_VERIFY(trayWindow.currentDevice());
        auto* lock = trayWindow.findChild<QToolButton*>("lockUnlockUPToolButton");
        lock->click();
        QVERIFY(trayWindow.currentDevice()->isUPEntered());
        QCOMPARE(tray->icon().pixmap(22).toImage(), red);
        lock->click();
        QCOMPARE(tray->icon().pixmap(22).toImage(), gray);

        // Unplugged while unlocked: with no token left nothing is unlocked.
        lock->click();
        // The icon must be red before the token goes, or the gray one at the end would prove
        // nothing.
        QCOMPARE(tray->icon().pixmap(22).toImage(), red);
        QVERIFY(tokens.back()->ctl({"unplug"}));
        QTRY_COMPARE_WITH_TIMEOUT(trayWindow.findChild<QComboBox*>("deviceComboBox")->count(), 0, 15000);
        // Checked as soon as the list is empty: the icon has to follow the loss of the token by
        // itself, without a click on the lock button.
        QCOMPARE(tray->icon().pixmap(22).toImage(), gray);
    }

    void aboutBox()
    {
        BoxAnswerer boxes(QMessageBox::NoButton, BoxAnswerer::LeaveWindowQuestions);
        child<QAction>("actionAbout_Tavrix_manager")->trigger();
        QCOMPARE(boxes.titles(), QStringList{QStringLiteral("About Tavrix_manager")});
        // The version is fixed and must be raised here together with the program's. The build time
        // changes with each build, so only its form is checked: hours and minutes, then day, month
        // and four-digit year.
        QVERIFY2(QRegularExpression(QStringLiteral("^<h2><b>Tavrix_manager</b></h2><p>Version: 0\\.1\\.6</p>"
                                                   "<p>Build: \\d\\d:\\d\\d \\d\\d\\.\\d\\d\\.\\d{4}</p>$"))
                     .match(boxes.texts().value(0))
                     .hasMatch(),
                 qPrintable(boxes.texts().value(0)));
    }

    void aTokenThatFailsAPollShowsOnlyItsError()
    {
        EmulatorProcess* emu = plug({}, true);
        QVERIFY(emu);
        QVERIFY(child<QWidget>("deviceStatusGroupBox")->isVisible());
        QVERIFY(emu->ctl({"fail", "0xC1", "1"})); // the next storage read
        // No refresh is called here: the window must run into the failure through its own regular
        // polling, which the six seconds leave room for.
        QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>("infoLabel")->isVisible(), 6000);
        // Only the beginning is compared, because the error's own text follows it.
        QVERIFY2(child<QLabel>("infoLabel")->text().startsWith(QStringLiteral("failed to get storage info, error: ")),
                 qPrintable(child<QLabel>("infoLabel")->text()));
        QVERIFY(!child<QWidget>("deviceStatusGroupBox")->isVisible());
        QCOMPARE(enabledTokenActions(), QStringList());
        // Still listed: it is attached, only unusable.
        QCOMPARE(child<QComboBox>("deviceComboBox")->count(), 1);
        QVERIFY(child<QComboBox>("deviceComboBox")->isVisible());
    }

    void deviceListErrorsAreNotified()
    {
        EmulatorProcess* emu = plug({}, false);
        QVERIFY(emu);
        QVERIFY(emu->ctl({"unplug"}));
        // The removal has to be seen first, so that the token's return counts as an arrival and
        // its drives are asked again what they are.
        QTRY_COMPARE_WITH_TIMEOUT(child<QComboBox>("deviceComboBox")->count(), 0, 10000);
        // Every drive of the token fails to tell what it is when it comes back.
        QVERIFY(emu->ctl({"fail", "0xC0", "4"}));
        const QString notice = statusNotice([&] { QVERIFY(emu->ctl({"plug"})); });
        // The expected text follows the program letter by letter, spelling included. If the
        // program's wording changes, this has to change with it.
        QVERIFY2(notice.startsWith(QStringLiteral("error: Tavrix firmware or interanl error: failed to get device info, error: ")),
                 qPrintable(notice));
        // A token that could not tell what it is never reaches the list; the notice is all the
        // user sees of it.
        QCOMPARE(child<QComboBox>("deviceComboBox")->count(), 0);
    }

    void reloadedTokenShowsItsNewMode()
    {
        QVERIFY(plug({"--restart-ms", "200"}, true));
        // Kept across both restarts to show that the list holds on to the same device object
        // instead of making a new one.
        const SPDevice device = window->currentDevice();
        QCOMPARE(child<QLabel>("dStatusLabel")->text(), QStringLiteral("ready to use"));
        QSignalSpy notices(window->statusBar(), &QStatusBar::messageChanged);

        QString error;
        // The checks after this do not wait, so reload() must have brought the token back and the
        // panel up to date when it returns.
        QVERIFY2(DeviceList::instance()->reload(device, TAVRIX_MODE_LOADER, &error), qPrintable(error));
        // The same entry, now in loader mode.
        QCOMPARE(child<QComboBox>("deviceComboBox")->count(), 1);
        QCOMPARE(window->currentDevice(), device);
        // Which of the two texts is right depends on whether the token reports a firmware version
        // in loader mode, so the test asks the device instead of assuming one.
        QCOMPARE(child<QLabel>("dStatusLabel")->text(), device->deviceInfo()->firmwareVersion
                                                             ? QStringLiteral("firmware boot failed")
                                                             : QStringLiteral("no firmvare installed"));
        QCOMPARE(child<QAction>("actionUpdate_firmware")->text(), QStringLiteral("&Install firmware"));
        QCOMPARE(enabledTokenActions(), QStringList{"actionUpdate_firmware"});

        QVERIFY2(DeviceList::instance()->reload(device, TAVRIX_MODE_FIRMWARE, &error), qPrintable(error));
        // Back to "ready to use", not "not initialized": the token kept its PINs through both
        // restarts.
        QCOMPARE(child<QLabel>("dStatusLabel")->text(), QStringLiteral("ready to use"));
        QCOMPARE(child<QAction>("actionUpdate_firmware")->text(), QStringLiteral("&Update firmware"));
        // A restart is neither a removal nor a new token.
        for (const QList<QVariant>& args : notices)
            QVERIFY2(args.at(0).toString().isEmpty(), qPrintable(args.at(0).toString()));
    }

    // The password store opens modally over the window for the selected token.
    void authenticationDataStorageOpens()
    {
        QVERIFY(plug({}, true));
        QAction* action = child<QAction>("actionAuthentication_data_storage");
        QTRY_VERIFY(action->isEnabled());
        QString title;
        QWidget* parent = nullptr;
        // trigger() returns only after the dialog has closed, so the dialog is looked at and
        // dismissed from a timer that fires in its modal loop.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            using NS_AuthenticationDataStorageDialog::AuthenticationDataStorageDialog;
            auto* dialog = qobject_cast<AuthenticationDataStorageDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            // Taken before reject(), while the dialog is certain to exist. If no such dialog ever
            // opens, the title stays empty and the comparison after trigger() fails.
            title = dialog->windowTitle();
            parent = dialog->parentWidget();
            dialog->reject();
        });
        poll.start(10);
        action->trigger();
        QCOMPARE(title, QStringLiteral("Authentication data storage"));
        QCOMPARE(parent, window.get());
    }

    void comboBoxNarrowsForShorterNames()
    {
        QComboBox* combo = child<QComboBox>("deviceComboBox");
        // The serial makes a long entry: 12 pairs of digits and 11 dots are 35 characters, against
        // the 6 of "Office" later.
        EmulatorProcess* unnamed = plug({}, false); // known by its serial number
        QVERIFY(unnamed);
        QTRY_VERIFY(combo->isVisible());
        const int serialWidth = combo->width();
        QVERIFY(unnamed->stop());
        // Destroys the emulator object, so `unnamed` must not be used after this.
        tokens.clear();
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 0, 15000);

        QVERIFY(plug({}, true, QStringLiteral("Office")));
        QTRY_VERIFY(combo->isVisible());
        // Not as wide as the longest name it once held, nor cutting this one.
        QTRY_VERIFY(combo->width() < serialWidth);
        // Two limits around the width the box asks for: with a hint of 100 it may be 100 to 149
        // wide. The lower one keeps the name whole, the upper one catches a box that narrowed only
        // a little.
        QVERIFY(combo->width() >= combo->sizeHint().width());
        QVERIFY2(combo->width() < combo->sizeHint().width() * 3 / 2,
                 qPrintable(QStringLiteral("%1 for a hint of %2").arg(combo->width()).arg(combo->sizeHint().width())));
    }

    void renamedTokenIsRelisted()
    {
        QVERIFY(plug({}, true, QStringLiteral("Old name")));
        QVERIFY(plug({}, true, QStringLiteral("Other")));
        QComboBox* combo = child<QComboBox>("deviceComboBox");
        QCOMPARE(combo->currentIndex(), 0);
        const SPDevice selected = window->currentDevice();
        // Each entry of the combo box carries its device as user data; this is how the test
        // reaches the token that is not selected.
        const SPDevice other = combo->itemData(1, Qt::UserRole).value<SPDevice>();

        char name[TAVRIX_DEVICE_NAME_SIZE] = {};
        const QByteArray pin = pinBuffer(adminPin);
        for (const SPDevice& d : {selected, other}) {
            const QByteArray text = d == selected ? "New name" : "Renamed too";
            // The buffer serves both tokens. Only the characters of the name are copied into it,
            // so the zeros supply its end and keep the first name from showing through behind the
            // second.
            std::memset(name, 0, sizeof name);
            std::memcpy(name, text.constData(), size_t(text.size()));
            QCOMPARE(set_device_name(d->slot(), name, reinterpret_cast<const uint8_t*>(pin.constData())), 0);
            // Brings the new name into the device object only. The window is not told, which is
            // why the old name must still be on the panel below.
            QVERIFY(d->readName());
        }

        // The panel shows the selected token's name until told otherwise.
        QCOMPARE(child<QLabel>("dDeviceLabelLabel")->text(), QStringLiteral("Old name"));
        window->updateDeviceName(selected);
        QCOMPARE(combo->itemText(0), QStringLiteral("New name"));
        QCOMPARE(child<QLabel>("dDeviceLabelLabel")->text(), QStringLiteral("New name"));
        // Another token's entry is rewritten, the panel stays on the selected one.
        window->updateDeviceName(other);
        QCOMPARE(combo->itemText(1), QStringLiteral("Renamed too"));
        // Rewriting another entry must not move the selection, because that would switch the panel
        // to the other token.
        QCOMPARE(combo->currentIndex(), 0);
        QCOMPARE(child<QLabel>("dDeviceLabelLabel")->text(), QStringLiteral("New name"));
    }

    void namesThatLookLikeMarkupAreShownAsTheyAre()
    {
        // Token and disk labels come from the token; a label must not turn
        // them into formatted text (here: bold, italics, an escaped "<").
        const QString tokenName = QStringLiteral("<b>Boss</b> &lt;1&gt;");
        // Formatted, these 21 characters would shrink to the 8 of "Boss <1>", far below the nine
        // tenths demanded when the width is measured.
        QVERIFY(plug({"--no-sd"}, true, tokenName));
        QCOMPARE(initStorage(window->currentDevice(), TAVRIX_STORAGE_USB, 32768, 98304, "<i>OPEN</i>", "SECRET"), 0);
        refreshSelected();
        // The labels must have their final width before they are grabbed as images, or the text
        // could be cut by an old layout.
        settleLayouts();

        struct Shown { const char* label; QString text; };
        for (const Shown& s : {Shown{"dDeviceLabelLabel", tokenName},
                               Shown{"dUSBPublicDiskLabel", QStringLiteral("<i>OPEN</i> / 16.00MBytes")}}) {
            QLabel* label = child<QLabel>(s.label);
            QCOMPARE(label->text(), s.text);
            // Drawn as typed, every character: as wide as the text itself
            // (formatted, the tags and the escape would vanish). The last
            // column the label paints, less the glyphs' side bearings.
            const int needed = label->fontMetrics().horizontalAdvance(s.text);
            QVERIFY2(drawnWidth(label) >= needed * 9 / 10,
                     qPrintable(QStringLiteral("%1 is drawn %2 wide, the text needs %3")
                                    .arg(QLatin1String(s.label))
                                    .arg(drawnWidth(label))
                                    .arg(needed)));
        }
    }

    void longLabelsDoNotWidenTheWindow_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("cut"); // in the panel and the list
        // 59 characters, so five repeats give 295 and left() has enough to cut the 255 from.
        const QString words = QStringLiteral("Accounts department, northern branch office, second floor, ");
        // The most a token holds: 255 bytes.
        QTest::newRow("longest") << words.repeated(5).left(TAVRIX_DEVICE_NAME_SIZE - 1) << true;
        // A Cyrillic letter takes two bytes in UTF-8, so half the byte limit, 127 characters, is
        // sure to fit. Three repeats of the 43-character phrase give 129.
        QTest::newRow("longest in Cyrillic")
            << QStringLiteral("Бухгалтерия, северный филиал, второй этаж, ").repeated(3).left(
                   (TAVRIX_DEVICE_NAME_SIZE - 1) / 2)
            << true;
        // Longer than the label asks room for, narrower than the room the
        // panel has for "connected, but uninitialized": shown whole.
        QTest::newRow("a little long") << QStringLiteral("Accounts department 2") << false;
    }

    // A token's label is the owner's to set, up to the most the token holds:
    // the window keeps the width it has with a short one, and the label that
    // does not fit is cut, whole in the tooltips and the notices.
    void longLabelsDoNotWidenTheWindow()
    {
        QFETCH(QString, label);
        QFETCH(bool, cut);
        ElidedLabel* panel = child<ElidedLabel>("dDeviceLabelLabel");
        QComboBox* combo = child<QComboBox>("deviceComboBox");
        // Layouts are settled first, because a changed label alters the window's minimum width
        // only once the layout requests have been handled.
        auto laidOutWidth = [&] {
            settleLayouts();
            return window->minimumWidth();
        };

        EmulatorProcess* shortOne = plug({}, true, QStringLiteral("Office"));
        QVERIFY(shortOne);
        // The reference for the long label. Measuring it in the same run keeps the test
        // independent of fonts and style.
        const int shortWidth = laidOutWidth();
        QCOMPARE(window->maximumWidth(), shortWidth); // not resizable
        QVERIFY(shortOne->stop());
        // Destroys the first emulator, so `shortOne` is no longer valid. The list must be empty
        // before the next token comes, or that one would not be the selected entry.
        tokens.clear();
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 0, 15000);

        EmulatorProcess* longOne = plug({}, true, label);
        QVERIFY(longOne);
        QCOMPARE(window->currentDevice()->name(), label);
        QCOMPARE(panel->text(), label);
        QCOMPARE(laidOutWidth(), shortWidth);

        // The panel draws all that fits in the room it has, and no more.
        const QFontMetrics metrics = panel->fontMetrics();
        const QString shown = panel->shownText();
        // The label asks for less room than its full text needs, in the uncut row too. This keeps
        // a long name from pushing the window wider.
        QVERIFY(panel->sizeHint().width() < metrics.horizontalAdvance(label));
        QVERIFY2(metrics.horizontalAdvance(shown) <= panel->contentsRect().width(), qPrintable(shown));
        QCOMPARE(shown != label, cut);
        // The tooltip is there only when something is missing from the panel; a name shown whole
        // has none.
        QCOMPARE(panel->toolTip(), cut ? label : QString());
        if (cut) // in the middle: both ends stay
            QVERIFY2(shown.startsWith(label.left(3)) && shown.contains(QChar(0x2026)) && shown.endsWith(label.right(2)),
                     qPrintable(shown));
        // And painted so: cut, up to the end of the room it has.
        const int drawn = drawnWidth(panel);
        // shownText() tells what the label means to paint, the grabbed image what it did paint. At
        // least nine tenths of the text's width must be there, and nothing past the right edge of
        // the contents.
        QVERIFY2(drawn >= metrics.horizontalAdvance(shown) * 9 / 10 && drawn <= panel->contentsRect().right() + 1,
                 qPrintable(QString::number(drawn)));

        // The list cuts it for its own width, and says it whole on hovering.
        const QString entry = combo->itemText(0);
        // The combo box cuts for its own room but has to agree with the panel in each of these
        // rows on whether it cuts at all.
        QCOMPARE(entry != label, cut);
        QCOMPARE(combo->itemData(0, Qt::ToolTipRole).toString(), cut ? label : QString());
        QCOMPARE(combo->toolTip(), cut ? label : QString());

        QCOMPARE(statusNotice([&] { QVERIFY(longOne->ctl({"unplug"})); }),
                 QStringLiteral("Tavrix device \"%1\" was removed").arg(label));
    }

    void longDiskLabelsDoNotWidenTheWindow_data()
    {
        // Kept as bytes, since the limit on the token is in bytes: the 16 characters of the
        // Cyrillic capitals row, one of them a space, already take 31.
        QTest::addColumn<QByteArray>("label"); // of all four disks, as the token holds it
        QTest::addColumn<bool>("cut");
        // The most a disk label holds: 31 bytes.
        QTest::newRow("longest, capitals") << QByteArray("ACCOUNTS DEPT ARCHIVE 2025 MAIN") << true;
        QTest::newRow("longest, Cyrillic capitals") << QStringLiteral("ДОКУМЕНТЫ ОТДЕЛА").toUtf8() << true;
        // Usual names are shown whole, as wide as they are.
        QTest::newRow("16 characters") << QByteArray("BACKUP_2025_DISK") << false;
        // Also 31 bytes, yet expected whole: the drawn width decides about cutting, not the number
        // of bytes, and small letters are narrower than capitals.
        QTest::newRow("16 characters, Cyrillic") << QStringLiteral("Архив документов").toUtf8() << false;
    }

    // A disk's label is the owner's to set, up to 31 bytes: a long one is cut
    // in the middle before its size, which stays whole, so that the window
    // is as wide with any long label as with another; the row's tooltip says
    // it whole.
    void longDiskLabelsDoNotWidenTheWindow()
    {
        QFETCH(QByteArray, label);
        QFETCH(bool, cut);
        // Guards against fillLabel() cutting the label on its way to the token, which would make
        // the later comparisons with the full name misleading.
        QVERIFY(label.size() < TAVRIX_DISK_LABEL_SIZE);
        QVERIFY(plug({}, true, QStringLiteral("Office")));
        const SPDevice device = window->currentDevice();
        // Gives all four disks the same label and opens the private ones, since a closed private
        // disk shows "not mounted" in place of its label. The sector counts make 16, 48, 32 and 96
        // MBytes.
        auto showDisks = [&](const char* name) {
            QCOMPARE(initStorage(device, TAVRIX_STORAGE_USB, 32768, 98304, name, name), 0);
            QCOMPARE(initStorage(device, TAVRIX_STORAGE_SD, 65536, 196608, name, name), 0);
            const QByteArray pin = pinBuffer(userPin);
            QCOMPARE(mount_private_disks(device->slot(), reinterpret_cast<const uint8_t*>(pin.constData()),
                                         TAVRIX_STORAGE_MASK_USB | TAVRIX_STORAGE_MASK_SD),
                     0);
            refreshSelected();
            settleLayouts();
        };

        // A different label of 31 bytes sets the reference width. Labels that are cut must lead to
        // the same width, whatever letters they are made of.
        showDisks("Accounting department archive 1");
        const int longWidth = window->minimumWidth();
        showDisks(label.constData());
        // A failed check inside showDisks() returns from the lambda only. Without this the test
        // would go on and measure disks that were never laid out.
        if (QTest::currentTestFailed())
            return;
        if (cut)
            QCOMPARE(window->minimumWidth(), longWidth);
        QCOMPARE(window->maximumWidth(), window->minimumWidth()); // not resizable

        const QString name = QString::fromUtf8(label);
        struct Disk { const char* row; const char* size; };
        for (const Disk& d :
             {Disk{"dUSBPublicDiskLabel", " / 16.00MBytes"}, Disk{"dUSBPrivateDiskLabel", " / 48.00MBytes"},
              Disk{"dSDPublicDiskLabel", " / 32.00MBytes"}, Disk{"dSDPrivateDiskLabel", " / 96.00MBytes"}}) {
            auto* disk = child<ElidedLabel>(d.row);
            QVERIFY2(disk, d.row);
            const QString whole = name + QLatin1String(d.size);
            const QString shown = disk->shownText();
            const QString where = QStringLiteral("%1: \"%2\"").arg(QLatin1String(d.row), shown);
            QCOMPARE(disk->text(), whole);
            QCOMPARE(shown != whole, cut);
            QCOMPARE(disk->toolTip(), cut ? whole : QString());
            // The size whole; of the name both ends, cut in the middle.
            QVERIFY2(shown.endsWith(QLatin1String(d.size)), qPrintable(where));
            // Takes the size off the end, so that the checks of both ends and of the ellipsis look
            // at the name alone.
            const QString shownName = shown.left(shown.size() - int(std::strlen(d.size)));
            if (cut)
                QVERIFY2(shownName.startsWith(name.left(2)) && shownName.contains(QChar(0x2026))
                             && shownName.endsWith(name.right(1)),
                         qPrintable(where));
            // All that fits in the room the row has, and painted so.
            const QFontMetrics metrics = disk->fontMetrics();
            // Only the name gives way: name and size together must still fit into the row.
            QVERIFY2(metrics.horizontalAdvance(shown) <= disk->contentsRect().width(), qPrintable(where));
            const int drawn = drawnWidth(disk);
            QVERIFY2(drawn >= metrics.horizontalAdvance(shown) * 9 / 10 && drawn <= disk->contentsRect().right() + 1,
                     qPrintable(QStringLiteral("%1 drawn %2 wide").arg(where).arg(drawn)));
        }
    }

    void pluggingInIsNotified()
    {
        // plug() runs inside the helper because the notice goes out while the token is being
        // plugged in; a spy set up afterwards would miss it.
        QString notice = statusNotice([&] { QVERIFY(plug({}, true, QStringLiteral("Newcomer"))); });
        QCOMPARE(notice, QStringLiteral("New Tavrix device \"Newcomer\" was plugged in"));
        // A token that arrives only queues its questions; a fresh provisioned
        // one has storages just connected, acknowledged right away.
        QVERIFY(!(window->currentDevice()->storageInfo()->flags & (TAVRIX_SF_NEW_SD | TAVRIX_SF_NEW_USB)));
    }

    // The storage actions open their dialogs on the selected token (mount and
    // unmount over the window, storage managing on its own with both
    // storages) and the panel follows what they did.
    void storageActionsOpenTheirDialogs()
    {
        QVERIFY(plug({"--long-polls", "0"}, true, QStringLiteral("Storage")));
        const SPDevice device = window->currentDevice();
        // 32 * 2048 sectors of 512 bytes make 32 MBytes for each of the two disks.
        QCOMPARE(initStorage(device, TAVRIX_STORAGE_USB, 32 * 2048, 32 * 2048, "Pub", "Vault"), 0);
        refreshSelected();
        QLabel* privateDisk = child<QLabel>("dUSBPrivateDiskLabel");
        QCOMPARE(privateDisk->text(), QStringLiteral("not mounted"));

        // Runs `inside` on the dialog the action opens, from its modal loop.
        QWidget* parentSeen = reinterpret_cast<QWidget*>(1);
        auto run = [&](const char* action, const std::function<void(QDialog*)>& inside) {
            // An address that is never followed. It tells "no dialog was seen" from a dialog
            // without a parent, which is the expected result for storage managing.
            parentSeen = reinterpret_cast<QWidget*>(1);
            // Queued before the trigger, because trigger() blocks in the dialog's modal loop, and
            // that loop is what runs this. The locals captured by reference outlive it, as run()
            // returns only after the dialog has closed.
            QTimer::singleShot(0, this, [&, inside] {
                auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                QVERIFY(dialog);
                parentSeen = dialog->parentWidget();
                inside(dialog);
            });
            child<QAction>(action)->trigger();
        };
        auto tickAndOk = [](const char* box) {
            // The pointer captured here must outlive the returned function; the callers pass
            // string literals, which last for the whole program.
            return [box](QDialog* dialog) {
                dialog->findChild<QCheckBox*>(QString::fromLatin1(box))->setChecked(true);
                dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
            };
        };

        run("actionMount_private_disk", tickAndOk("usbFlashCheckBox"));
        QCOMPARE(parentSeen, static_cast<QWidget*>(window.get()));
        // No refreshSelected() here: the window itself has to read the token again after its
        // dialog closes. The same holds for unmounting below.
        QVERIFY(privateDisk->text().startsWith(QStringLiteral("Vault / ")));

        run("actionUnmountPrivate_disk", tickAndOk("usbFlashCheckBox"));
        QCOMPARE(parentSeen, static_cast<QWidget*>(window.get()));
        QCOMPARE(privateDisk->text(), QStringLiteral("not mounted"));

        QStringList storages;
        run("actionStorage_managing", [&](QDialog* dialog) {
            QComboBox* combo = dialog->findChild<QComboBox*>("storageComboBox");
            // The entries are collected while the dialog exists and compared after it is gone,
            // when its widgets can no longer be asked.
            for (int i = 0; i < combo->count(); ++i)
                storages << combo->itemText(i);
            dialog->reject();
        });
        QCOMPARE(parentSeen, static_cast<QWidget*>(nullptr));
        QCOMPARE(storages, QStringList({"USB flash", "SD card"}));
    }

    // "Update firmware" asks for the administrator PIN and opens the wizard
    // over the window; an update whose writing fails leaves the token in
    // loader mode without firmware, and the window lists it as such.
    void failedFirmwareUpdateLeavesTheTokenInLoaderMode()
    {
        EmulatorProcess* emu = plug({"--long-polls", "0", "--restart-ms", "200"}, true, QStringLiteral("Flash me"));
        QVERIFY(emu);
        QTemporaryDir dir;
        const QString image = dir.filePath("fw300.bin");
        // The image must be complete before the wizard is given its path. It lives in a temporary
        // folder that is removed at the end of the test.
        QCOMPARE(emu->runTool({"make-firmware", "--version", "300", image}), 0);
        // Arms one failure before the update starts; it is meant for the writing, after the token
        // has already left its old firmware.
        QVERIFY(emu->ctl({"fail", "0xC5", "1"}));

        QWidget* parentSeen = nullptr;
        QString conclusion;
        auto* driver = new QTimer(this);
        int step = 0;
        connect(driver, &QTimer::timeout, this, [&] {
            auto* wizard = qobject_cast<QWizard*>(QApplication::activeModalWidget());
            if (!wizard || !wizard->isVisible())
                return;
            // Runs once: past the first page, the image's path into the second, and on through two
            // more steps. Setting `step` afterwards keeps later ticks from turning pages again
            // while the update works.
            if (step == 0) {
                parentSeen = wizard->parentWidget();
                wizard->next();
                wizard->currentPage()->findChild<QLineEdit*>("fileNameLineEdit")->setText(image);
                wizard->next();
                wizard->next();
                step = 1;
            } else if (wizard->currentId() == 4) {
                // Read before Finish is clicked, since the page goes away with the wizard.
                conclusion = wizard->currentPage()->findChild<QLabel*>("statusMessageLabel")->text();
                wizard->button(QWizard::FinishButton)->click();
                driver->stop();
            }
        });
        driver->start(20);
        // Counted as a difference, so the check below means exactly one PIN request for the whole
        // update, whatever was asked while plugging in.
        const int asksBefore = pins.asks;
        child<QAction>("actionUpdate_firmware")->trigger();
        // Stopped here as well, in case the wizard closed before its last page. The timer belongs
        // to the suite object and would otherwise go on using locals of a finished test.
        driver->stop();

        QCOMPARE(pins.asks, asksBefore + 1); // the administrator PIN
        QCOMPARE(parentSeen, static_cast<QWidget*>(window.get()));
        QVERIFY2(conclusion.startsWith(QStringLiteral("Failed to load Tavrix firmware: ")), qPrintable(conclusion));
        // The failure came after the old firmware was given up, so the token stays listed in
        // loader mode, and installing again is open to the user.
        QCOMPARE(window->currentDevice()->mode(), uint32_t(TAVRIX_MODE_LOADER));
        QCOMPARE(child<QLabel>("dStatusLabel")->text(), QStringLiteral("no firmvare installed"));
        QCOMPARE(child<QAction>("actionUpdate_firmware")->text(), QStringLiteral("&Install firmware"));
        QVERIFY(child<QAction>("actionUpdate_firmware")->isEnabled());
    }
};

// Supplies main() with an application object that widgets can use. The generated file is included
// after it because the test class, with its Q_OBJECT, is declared in a source file and not in a
// header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
