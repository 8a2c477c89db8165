// The initialization wizard without a mouse, on a new virtual token: Next,
// Back and Finish by keys, the PINs on the on-screen keyboard, and the token
// initialized as typed.
#include "KeyboardTestSupport.h"
#include "tests/device/DeviceTestSupport.h"
#include "tests/support/EmulatorProcess.h"

#include "device/ByteHelpers.h"
#include "dialogs/init/InitializeDeviceDialog.h"
#include "dialogs/init/PINSetPage.h"
#include "dialogs/pin/PinWidget.h"
#include "protocol/tavrix_commands.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

using namespace KeyboardTest;
using NS_InitializeDeviceDialog::InitializeDeviceDialog;

namespace {

const QByteArray adminPin = "87654321";
const QByteArray userPin = "2468";

// On a PIN page: Shift+Tab from the new PIN field to the keys, the PIN, the
// on-screen Tab on to the confirmation, the PIN again, and the on-screen
// Enter goes on to the next page.
void enterNewPin(InitializeDeviceDialog* wizard, const QByteArray& pin)
{
    auto* page = qobject_cast<NS_InitializeDeviceDialogPages::PINSetPage*>(wizard->currentPage());
    QVERIFY(page);
    NS_PinDialog::PinWidget* widget = page->pinWidget();
    VirtualKeyboard* keyboard = widget->keyboard();
    QCOMPARE(QApplication::focusWidget(), widget->newPinField());
    const int id = wizard->currentId();
    QVERIFY(typeOnScreen(keyboard, pin));
    QCOMPARE(widget->newPinField()->text().size(), pin.size());
    QVERIFY(pressOnScreenKey(keyboard, VirtualKeyboard::Tab));
    QVERIFY(typeOnScreen(keyboard, pin));
    QCOMPARE(widget->confirmationField()->text().size(), pin.size());
    QVERIFY(widget->isComplete());
    QVERIFY(pressOnScreenKey(keyboard, VirtualKeyboard::Enter));
    QCOMPARE(wizard->currentId(), id + 1);
}

} // namespace

class TestKeyboardWizard : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        QVERIFY(DeviceTest::initProtocol());
        QVERIFY(dir.isValid());
    }
    void cleanup() { DialogScript::rejectAllModals(); }

    void initializationWithKeysOnly()
    {
        TavrixTest::EmulatorProcess emu;
        emu.setArgs({"--long-polls", "0", "--busy-ms", "0"});
        QVERIFY(emu.start());
        DeviceTest::rescan();
        SPDevice device = DeviceTest::deviceWithSerial(emu.serialHex());
        QVERIFY(device);
        const QString backup = dir.filePath(QStringLiteral("keys.backup"));

        InitializeDeviceDialog wizard(device);
        QStringList questions;
        DialogScript script;
        script.then<InitializeDeviceDialog>([&](InitializeDeviceDialog* w) {
            QCOMPARE(w->currentId(), int(InitializeDeviceDialog::Intro));
            // Escape asks first; Escape on the question keeps the wizard.
            press(Qt::Key_Escape);
            QVERIFY(w->isVisible());
            QCOMPARE(questions, QStringList{QStringLiteral("Would you like to cancel?")});
            giveKeyboard(w);

            press(Qt::Key_Return);
            QCOMPARE(w->currentId(), int(InitializeDeviceDialog::KeySource));
            // Generate is chosen; Tab on past "save to file" to its file name.
            press(Qt::Key_Tab);
            press(Qt::Key_Tab);
            auto* file = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            QVERIFY2(file, "Tab did not reach the backup file name");
            typeText(backup);
            press(Qt::Key_Return);
            QCOMPARE(w->currentId(), int(InitializeDeviceDialog::AdminPin));
            // Back and Next by their mnemonics (a button's shortcut shows the
            // button pressed for a moment before it acts).
            press(Qt::Key_B, Qt::AltModifier);
            QTRY_COMPARE(w->currentId(), int(InitializeDeviceDialog::KeySource));
            QCOMPARE(file->text(), backup);
            press(Qt::Key_N, Qt::AltModifier);
            QTRY_COMPARE(w->currentId(), int(InitializeDeviceDialog::AdminPin));

            enterNewPin(w, adminPin);
            if (QTest::currentTestFailed())
                return;
            enterNewPin(w, userPin);
            if (QTest::currentTestFailed())
                return;
            // No alarm PIN: Return goes on with both fields empty.
            QCOMPARE(w->currentId(), int(InitializeDeviceDialog::AlarmPin));
            press(Qt::Key_Return);
            QCOMPARE(w->currentId(), int(InitializeDeviceDialog::Label));
            auto* label = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            QVERIFY2(label, "the label field has no focus");
            press(Qt::Key_A, Qt::ControlModifier);
            typeText(QStringLiteral("Keys"));
            press(Qt::Key_Return);
            QCOMPARE(w->currentId(), int(InitializeDeviceDialog::Confirmation));
            press(Qt::Key_Return);
            // The initialization runs on its own page and ends on the last one.
            QTRY_COMPARE_WITH_TIMEOUT(w->currentId(), int(InitializeDeviceDialog::Conclusion), 60000);
            giveKeyboard(w);
            press(Qt::Key_Return);
        });
        script.then<QMessageBox>([&questions](QMessageBox* box) {
            questions << box->text();
            press(Qt::Key_Escape);
        });

        QCOMPARE(wizard.exec(), int(QDialog::Accepted));
        QVERIFY2(script.missed.isEmpty(), qPrintable(script.missed));
        QVERIFY(script.finished());

        const QJsonObject status = emu.status();
        QVERIFY(status.value(QStringLiteral("initialized")).toBool());
        QCOMPARE(status.value(QStringLiteral("name")).toString(), QStringLiteral("Keys"));
        QVERIFY(!status.value(QStringLiteral("alarmPinSet")).toBool());
        uint8_t pin[TAVRIX_PIN_SIZE];
        toPinBuffer(userPin, pin, TAVRIX_PIN_SIZE);
        QCOMPARE(check_user_pin(device->slot(), pin), int(TAVRIX_OK));
        toPinBuffer(adminPin, pin, TAVRIX_PIN_SIZE);
        QCOMPARE(check_admin_pin(device->slot(), pin), int(TAVRIX_OK));
        scrubBytes(pin, sizeof pin);
        QVERIFY(QFileInfo(backup).size() > 0);
        device.reset();
    }
};

QTEST_MAIN(TestKeyboardWizard)
#include "tst_keyboard_wizard.moc"
