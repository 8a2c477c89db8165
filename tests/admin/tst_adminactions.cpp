/*
 * Triggers the administration actions of one real main window, with emulated tokens plugged in
 * behind it. The window and the protocol are set up once and shared by the tests, while each test
 * plugs in its own tokens and cleanup() takes them away again. A ModalDriver's act handler is
 * handed the windows an action opens, inspects them, fills them in or closes them, and so lets the
 * blocking action return. PIN requests go to a scripted requester, whose queued answers and
 * recorded questions show whether a PIN was asked for. The results are then read from the window,
 * the device object or the token itself.
 */
#include "AdminTestSupport.h"

#include "MainWindow.h"
#include "QuestionDecliner.h"
#include "dialogs/admin/DeviceLabelDialog.h"
#include "dialogs/admin/DeviceLabelWidget.h"
#include "dialogs/admin/PINResetDialog.h"
#include "dialogs/admin/ReadOnlyModeManagementDialog.h"
#include "dialogs/eventlog/EventLogViewer.h"
#include "dialogs/init/InitializeDeviceDialog.h"
#include "tests/device/ScriptedPinRequester.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>

using namespace AdminTest;
using TavrixTest::EmulatorProcess;

// The main window's administration actions: which dialog each opens, with
// what, and what the window does afterwards.
class TestAdminActions : public QObject
{
    Q_OBJECT

private:
    // Device keeps a pointer to this object from initTestCase() to cleanupTestCase(), so it has to
    // live at least that long.
    ScriptedPinRequester pins;
    // An uninitialized or blocked token gets the window's questions.
    TavrixTest::QuestionDecliner decliner;
    // Shared by all tests, so what one test leaves behind, such as a visible event log, would
    // reach the next; cleanup() restores the starting point.
    std::unique_ptr<MainWindow> window;
    // Owns the running emulators. plug() hands out plain pointers into it, which are invalid once
    // cleanup() has cleared the list.
    std::vector<std::unique_ptr<EmulatorProcess>> tokens;

    // Finds a widget by object name and type. The result is null if either does not match, and the
    // tests use it without a check, so a renamed widget in the window's form ends in a crash here
    // rather than a failed comparison.
    template <typename T>
    T* child(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    QComboBox* combo() const { return child<QComboBox>("deviceComboBox"); }

    // Starts a token and returns once the window has listed it, seen by the device box having more
    // entries than before; the wait keeps the event loop running. Counting from the earlier number
    // lets a second token be plugged in beside the first. A null result means that provisioning,
    // the start or the 15 second wait failed, and the emulator is then destroyed on return. With
    // provision set to false the token stays uninitialized and the name is not used.
    EmulatorProcess* plug(const QString& name, bool provision = true)
    {
        auto emu = std::make_unique<EmulatorProcess>();
        // block() depends on this number: its three wrong PINs use up exactly these attempts.
        emu->setArgs({"--attempts", "3"});
        if (provision && !emu->provision(QString::fromLatin1(userPin), QString::fromLatin1(adminPin), QString(), name))
            return nullptr;
        const int before = combo()->count();
        if (!emu->start())
            return nullptr;
        if (!QTest::qWaitFor([&] { return combo()->count() > before; }, 15000))
            return nullptr;
        tokens.push_back(std::move(emu));
        return tokens.back().get();
    }

    // Wrong PINs until the token blocks it.
    static void block(const SPDevice& device, bool user)
    {
        // Must differ from both PINs that plug() sets, or the check would succeed instead of using
        // up an attempt.
        const PinBuffer wrong("00000000");
        for (int i = 0; i < 3; ++i)
            user ? check_user_pin(device->slot(), wrong.bytes) : check_admin_pin(device->slot(), wrong.bytes);
        // The checks above go to the slot directly, so the device object has to read the counters
        // again to know of the block.
        QVERIFY(device->readSecurityInfo());
    }

    // Makes the window look at its current token again. A block made behind its back changes no
    // selection, so nothing else would tell it.
    void refresh() { window->deviceChanged(combo()->currentIndex()); }

private slots:
    void initTestCase()
    {
        QCOMPARE(protocol_init(DeviceList::callbacks()), 0);
        Device::setPinRequester(&pins);
        window = std::make_unique<MainWindow>(false);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Takes things down in reverse: the tokens, then the window that shows them, then the
    // requester, and the protocol last.
    void cleanupTestCase()
    {
        tokens.clear();
        window.reset();
        Device::setPinRequester(nullptr);
        protocol_deinit();
    }

    void init() { pins.reset(); }

    // Hides the event log, because a visible one ignores its action and follows the selection in
    // the next test. The wait for an empty device box ensures that the next token plugged in is
    // the one the window selects, not a leftover entry.
    void cleanup()
    {
        if (window->eventLogWindow())
            window->eventLogWindow()->hide();
        for (auto& emu : tokens)
            emu->stop();
        tokens.clear();
        QTRY_COMPARE_WITH_TIMEOUT(combo()->count(), 0, 15000);
    }

    void pinDialogsOpenForTheirPurpose_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("blocked"); // 0 none, 1 user PIN, 2 administrator PIN, 3 both
        QTest::addColumn<int>("purpose"); // 0: no dialog
        QTest::newRow("user PIN, both usable: the user chooses")
            << "actionReset_user_PIN" << 0 << int(PinPurposeSelectableNewUser);
        QTest::newRow("user PIN blocked: reset by the administrator")
            << "actionReset_user_PIN" << 1 << int(PinPurposeAdminNewUser);
        QTest::newRow("administrator PIN blocked: changed by the user")
            << "actionReset_user_PIN" << 2 << int(PinPurposeUserNewUser);
        QTest::newRow("both blocked: nothing") << "actionReset_user_PIN" << 3 << 0;
        QTest::newRow("administrator PIN") << "actionReset_admin_PIN" << 0 << int(PinPurposeAdminNewAdmin);
        QTest::newRow("alarm PIN") << "actionChange_alarm_PIN" << 0 << int(PinPurposeUserNewAlarm);
    }

    void pinDialogsOpenForTheirPurpose()
    {
        QFETCH(QString, action);
        QFETCH(int, blocked);
        QFETCH(int, purpose);
        QVERIFY(plug(QStringLiteral("Office token")));
        const SPDevice device = window->currentDevice();
        // The column is a bit mask, so 3 passes both tests and blocks both PINs, while 2 blocks
        // the administrator PIN alone.
        if (blocked & 1)
            block(device, true);
        if (blocked & 2)
            block(device, false);

        ModalDriver driver;
        // Lists rather than single values, so that a dialog opened twice shows up as a second
        // element and fails the comparison.
        QList<int> purposes;
        QList<int> minimumLengths;
        QStringList titles;
        driver.act = [&](QWidget* w) {
            if (auto* dialog = qobject_cast<PINResetDialog*>(w)) {
                purposes << dialog->purpose();
                minimumLengths << dialog->pinWidget()->minimumLength();
                titles << dialog->windowTitle();
                QCOMPARE(dialog->parentWidget(), window.get());
            }
            // Queued, so the window closes after this handler has returned. Calling the slot by
            // name works for whatever dialog turns up, not just the expected one, and keeps the
            // test from hanging in it.
            QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
        };
        // Straight to the slot: the action may be disabled in these states.
        if (action == QLatin1String("actionReset_user_PIN"))
            window->resetUserPIN();
        else
            window->findChild<QAction*>(action)->trigger();
        if (purpose == 0) {
            // Gives a dialog that opens late the chance to appear; without the wait an empty list
            // would prove little.
            QTest::qWait(100);
            QCOMPARE(purposes, QList<int>());
        } else {
            QCOMPARE(purposes, QList<int>{purpose});
            QCOMPARE(minimumLengths, QList<int>{4});
            QCOMPARE(titles, QStringList{QStringLiteral("Office token")});
        }
        QVERIFY(driver.boxTexts.isEmpty());
    }

    void initializeDeviceOpensTheWizard_data()
    {
        QTest::addColumn<bool>("initialized");
        QTest::addColumn<bool>("adminBlocked");
        QTest::addColumn<QByteArray>("givenPin"); // null: the PIN entry is cancelled
        QTest::addColumn<int>("asks");
        QTest::addColumn<bool>("wizard");
        QTest::newRow("a new token: no PIN asked") << false << false << QByteArray() << 0 << true;
        QTest::newRow("an initialized token: its administrator first") << true << false << adminPin << 1 << true;
        QTest::newRow("administrator PIN entry cancelled") << true << false << QByteArray() << 1 << false;
        // Re-initialization is the way out of a blocked administrator PIN,
        // which cannot be asked for.
        QTest::newRow("administrator PIN blocked") << true << true << QByteArray() << 0 << true;
    }

    void initializeDeviceOpensTheWizard()
    {
        QFETCH(bool, initialized);
        QFETCH(bool, adminBlocked);
        QFETCH(QByteArray, givenPin);
        QFETCH(int, asks);
        QFETCH(bool, wizard);
        QVERIFY(plug(QStringLiteral("Office token"), initialized));
        const SPDevice device = window->currentDevice();
        if (adminBlocked) {
            block(device, false);
            // Without this the window would still go by the state from before the block, and the
            // check of the action below would say nothing about a blocked token.
            refresh();
        }
        // A null PIN leaves the answer list empty, as init() reset it, which the requester turns
        // into a cancelled entry.
        if (!givenPin.isNull())
            pins.answers = {givenPin};
        QAction* action = window->findChild<QAction*>("actionInitialize_device");
        QVERIFY(action->isEnabled());

        ModalDriver driver;
        int wizards = 0;
        driver.act = [&](QWidget* w) {
            if (auto* dialog = qobject_cast<NS_InitializeDeviceDialog::InitializeDeviceDialog*>(w)) {
                ++wizards;
                QCOMPARE(dialog->parentWidget(), window.get());
                // Called through QDialog, where done() is public, so the access that the wizard
                // gives its own done() does not matter; being virtual, the call still reaches an
                // override.
                static_cast<QDialog*>(dialog)->done(QDialog::Rejected);
            }
        };
        action->trigger();
        // Tells the two kinds of row without a wizard question apart: 0 means that the
        // administrator was never asked, 1 that the request was made, whether answered or
        // cancelled.
        QCOMPARE(pins.asks.size(), asks);
        QCOMPARE(wizards, wizard ? 1 : 0);
        QVERIFY(driver.boxTexts.isEmpty());
    }

    void changedUserPinIsNoLongerCached()
    {
        QVERIFY(plug(QStringLiteral("Office token")));
        const SPDevice device = window->currentDevice();
        // Fills the cache first. Without an entered user PIN, the later check that it is gone
        // would pass even if the change had cleared nothing.
        pins.answers = {userPin};
        QVERIFY(device->userPin());
        QVERIFY(device->isUPEntered());

        ModalDriver driver;
        driver.act = [&](QWidget* w) {
            auto* dialog = qobject_cast<PINResetDialog*>(w);
            if (!dialog)
                return;
            NS_PinDialog::PinWidget* widget = dialog->pinWidget();
            // The action opens the dialog in which the user chooses the login, so the handler
            // selects the user before it types the user PIN as the current one.
            widget->loginSelector()->setCurrentIndex(NS_PinDialog::User);
            QVERIFY(fillPins(widget, userPin, "4321", "4321"));
            widget->buttonBox()->button(QDialogButtonBox::Ok)->click();
        };
        window->findChild<QAction*>("actionReset_user_PIN")->trigger();
        QVERIFY(driver.boxTexts.isEmpty());
        QVERIFY(!device->isUPEntered());
        // Asks the token itself, past the device object and its cache, so the new PIN must really
        // have arrived there.
        QCOMPARE(check_user_pin(device->slot(), PinBuffer("4321").bytes), int(TAVRIX_OK));
    }

    void newLabelRenamesTheEntry()
    {
        QVERIFY(plug(QStringLiteral("Office token")));
        pins.answers = {adminPin};
        ModalDriver driver;
        driver.act = [&](QWidget* w) {
            if (auto* dialog = qobject_cast<NS_DeviceLabelDialog::DeviceLabelDialog*>(w)) {
                QCOMPARE(dialog->labelWidget()->maximumBytes(), 256);
                dialog->labelWidget()->lineEdit()->setText(QStringLiteral("Renamed"));
                dialog->buttonBox()->button(QDialogButtonBox::Ok)->click();
            }
        };
        window->findChild<QAction*>("actionReset_Tavrix_Label")->trigger();
        QVERIFY(driver.boxTexts.isEmpty());
        // The name is shown in two places, the device box and the panel, and both have to change
        // without the token being plugged in again.
        QCOMPARE(combo()->currentText(), QStringLiteral("Renamed"));
        QCOMPARE(child<QLabel>("dDeviceLabelLabel")->text(), QStringLiteral("Renamed"));
    }

    void readOnlySettingsShowInThePanel()
    {
        QVERIFY(plug(QStringLiteral("Office token")));
        QCheckBox* panelBox = child<QCheckBox>("tReadOnlyModeCheckBox");
        // Fixes the starting state, box unchecked and enabled, so that both changes checked at the
        // end come from the dialog.
        QVERIFY(!panelBox->isChecked());
        QVERIFY(panelBox->isEnabled());
        pins.answers = {adminPin};
        ModalDriver driver;
        driver.act = [&](QWidget* w) {
            if (auto* dialog = qobject_cast<NS_ReadOnlyModeManagementDialog::ReadOnlyModeManagementDialog*>(w)) {
                // The two settings show up separately in the panel: read-only mode on checks the
                // box, and the user's lost right to switch disables it.
                dialog->userSwitchCheckBox()->setChecked(false);
                dialog->readOnlyCheckBox()->setChecked(true);
                dialog->buttonBox()->button(QDialogButtonBox::Ok)->click();
            }
        };
        window->findChild<QAction*>("actionRead_only_mode_management")->trigger();
        QVERIFY(driver.boxTexts.isEmpty());
        QVERIFY(panelBox->isChecked());
        QVERIFY(!panelBox->isEnabled());
    }

    void eventLogFollowsTheSelectedToken()
    {
        QVERIFY(plug(QStringLiteral("First")));
        QVERIFY(plug(QStringLiteral("Second")));
        // Plugging in the second token must not move the selection, as the rest of the test counts
        // on index 0 being the first token.
        QCOMPARE(combo()->currentIndex(), 0);
        const SPDevice first = window->currentDevice();

        // One answer is enough for the first showing; the unchanged count after the second trigger
        // proves that no further PIN was asked for.
        pins.answers = {adminPin};
        QAction* action = window->findChild<QAction*>("actionEvent_log");
        action->trigger();
        NS_EventLogViewer::EventLogViewer* viewer = window->eventLogWindow();
        QVERIFY(viewer);
        QVERIFY(!viewer->parentWidget());
        QVERIFY(viewer->isVisible());
        QVERIFY(!viewer->isModal());
        QCOMPARE(viewer->device(), first);
        QCOMPARE(pins.asks.size(), 1); // shown, so updated
        QCOMPARE(viewer->model()->rowCount(), 1);

        // Already visible: nothing happens.
        action->trigger();
        QCOMPARE(window->eventLogWindow(), viewer);
        QCOMPARE(pins.asks.size(), 1);

        // While visible it follows the selection, starting afresh.
        combo()->setCurrentIndex(1);
        QCOMPARE(viewer->device(), window->currentDevice());
        QVERIFY(viewer->device() != first);
        QCOMPARE(viewer->model()->rowCount(), 0);
        QVERIFY(!viewer->hasCachedPin());

        // Hidden, it stays with its token until shown again.
        viewer->hide();
        combo()->setCurrentIndex(0);
        QVERIFY(viewer->device() != first);
        // Another answer is needed, since the PIN entered for the first token was dropped when the
        // viewer moved to the second.
        pins.answers = {adminPin};
        action->trigger();
        QCOMPARE(window->eventLogWindow(), viewer);
        QCOMPARE(viewer->device(), first);
    }
};

QTEST_MAIN(TestAdminActions)
#include "tst_adminactions.moc"
