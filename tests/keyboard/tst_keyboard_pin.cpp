// PINs typed on the on-screen keyboard without a mouse: Tab brings the focus
// along the keys, Space presses the focused one, and the token checks what
// was typed.
#include "KeyboardTestSupport.h"
#include "tests/storage/StorageTestSupport.h"

#include "device/ByteHelpers.h"
#include "dialogs/admin/PINResetDialog.h"
#include "dialogs/pin/PinDialog.h"
#include "dialogs/pin/PinDialogRequester.h"
#include "dialogs/pin/PinWidget.h"
#include "protocol/tavrix_commands.h"

#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QtTest>

using namespace KeyboardTest;

namespace {

const QString aquaEdit = QStringLiteral("QLineEdit { background-color: aqua; }");

int checkUserPin(const SPDevice& device, const QByteArray& text)
{
    uint8_t pin[TAVRIX_PIN_SIZE];
    toPinBuffer(text, pin, TAVRIX_PIN_SIZE);
    const int rc = check_user_pin(device->slot(), pin);
    scrubBytes(pin, sizeof pin);
    return rc;
}

int setUserPin(const SPDevice& device, const QByteArray& fresh, const QByteArray& current)
{
    uint8_t newPin[TAVRIX_PIN_SIZE];
    uint8_t oldPin[TAVRIX_PIN_SIZE];
    toPinBuffer(fresh, newPin, TAVRIX_PIN_SIZE);
    toPinBuffer(current, oldPin, TAVRIX_PIN_SIZE);
    const int rc = set_user_pin(device->slot(), newPin, TAVRIX_PIN_KIND_USER, oldPin);
    scrubBytes(newPin, sizeof newPin);
    scrubBytes(oldPin, sizeof oldPin);
    return rc;
}

} // namespace

class TestKeyboardPin : public QObject
{
    Q_OBJECT

    TavrixTest::EmulatorProcess emu;
    SPDevice device;

private slots:
    void initTestCase()
    {
        QVERIFY(DeviceTest::initProtocol());
        device = StorageTest::plugToken(emu, {});
        QVERIFY(device);
    }
    void cleanupTestCase()
    {
        Device::setPinRequester(nullptr);
        device.reset();
    }
    void cleanup()
    {
        DialogScript::rejectAllModals();
        Device::setPinRequester(nullptr);
        device->clearUP();
    }

    // The token asks for the user PIN: a wrong one typed with Tab and Space
    // and confirmed with Return brings the dialog back with the attempts left;
    // the right one, confirmed with the on-screen Enter key, unlocks.
    void userPinTypedWithTabAndSpace()
    {
        NS_PinDialog::PinDialogRequester pins;
        Device::setPinRequester(&pins);
        QString message;
        DialogScript script;
        script.then<NS_PinDialog::PinDialog>([](NS_PinDialog::PinDialog* dialog) {
            NS_PinDialog::PinWidget* widget = dialog->pinWidget();
            VirtualKeyboard* keyboard = widget->keyboard();
            QCOMPARE(QApplication::focusWidget(), widget->currentPinField());
            // Tab through the buttons on to the first key: the field stays
            // the one typed into, and it stays marked.
            VirtualKeyboardButton* first = keyboard->key('`');
            const QImage unfocused = first->grab().toImage();
            press(Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), widget->buttonBox()->button(QDialogButtonBox::Cancel));
            QVERIFY(widget->currentPinField()->styleSheet().isEmpty());
            press(Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), first);
            QCOMPARE(widget->currentPinField()->styleSheet(), aquaEdit);
            QVERIFY(pressOnScreenKey(keyboard, '9'));
            QCOMPARE(widget->currentPinField()->text(), QStringLiteral("*"));
            QCOMPARE(widget->currentPinField()->styleSheet(), aquaEdit);
            // The focused key is drawn otherwise than when it has no focus.
            VirtualKeyboardButton* nine = keyboard->key('9');
            QCOMPARE(QApplication::focusWidget(), nine);
            const QImage focused = nine->grab().toImage();
            QTest::keyClick(nine, Qt::Key_Backtab);
            QVERIFY(nine->grab().toImage() != focused);
            QVERIFY(first->grab().toImage() == unfocused);
            QVERIFY(typeOnScreen(keyboard, "999"));
            QCOMPARE(widget->currentPinField()->text(), QStringLiteral("****"));
            press(Qt::Key_Return);
        });
        script.then([](QWidget* w) {
                        auto* dialog = qobject_cast<NS_PinDialog::PinDialog*>(w);
                        return dialog && dialog->pinWidget()->messageLabel()->isVisible();
                    },
                    [&message](QWidget* w) {
                        NS_PinDialog::PinWidget* widget = qobject_cast<NS_PinDialog::PinDialog*>(w)->pinWidget();
                        message = widget->messageLabel()->text();
                        QVERIFY(widget->currentPinField()->text().isEmpty());
                        QCOMPARE(QApplication::focusWidget(), widget->currentPinField());
                        VirtualKeyboard* keyboard = widget->keyboard();
                        QVERIFY(typeOnScreen(keyboard, StorageTest::userPin));
                        QVERIFY(keyboard->key(VirtualKeyboard::Enter)->isEnabled());
                        QVERIFY(pressOnScreenKey(keyboard, VirtualKeyboard::Enter));
                    });

        QVERIFY(device->checkUserPin());
        QVERIFY2(script.missed.isEmpty(), qPrintable(script.missed));
        QVERIFY(script.finished());
        QVERIFY(device->isUPEntered());
        QCOMPARE(message, QStringLiteral("Wrong user PIN entered;\nnumber of attempts left: %1")
                              .arg(emu.status().value(QStringLiteral("maxAttempts")).toInt() - 1));
        // The right PIN gave the attempts back.
        QCOMPARE(emu.status().value(QStringLiteral("userAttempts")).toInt(),
                 emu.status().value(QStringLiteral("maxAttempts")).toInt());
    }

    // Changing the user PIN with three fields: the on-screen Tab key, pressed
    // with Space while the keys have the focus, moves the typing on to the
    // next field; Escape cancels, Return changes the PIN on the token.
    void pinChangeFieldsReachedWithTheOnScreenTab()
    {
        PINResetDialog cancelled(device, PinPurposeUserNewUser, 4);
        DialogScript escape;
        escape.then<PINResetDialog>([](PINResetDialog* dialog) {
            QVERIFY(typeOnScreen(dialog->pinWidget()->keyboard(), "12"));
            press(Qt::Key_Escape);
        });
        QCOMPARE(cancelled.exec(), int(QDialog::Rejected));
        QVERIFY(escape.finished());

        PINResetDialog dialog(device, PinPurposeUserNewUser, 4);
        QByteArray typed[3];
        DialogScript script;
        script.then<PINResetDialog>([&typed](PINResetDialog* d) {
            NS_PinDialog::PinWidget* widget = d->pinWidget();
            VirtualKeyboard* keyboard = widget->keyboard();
            QCOMPARE(QApplication::focusWidget(), widget->currentPinField());
            QVERIFY(typeOnScreen(keyboard, StorageTest::userPin));
            QVERIFY(pressOnScreenKey(keyboard, VirtualKeyboard::Tab));
            QVERIFY(isOnScreenKey(keyboard, QApplication::focusWidget())); // the focus stays on the keys
            QCOMPARE(widget->newPinField()->styleSheet(), aquaEdit);
            QVERIFY(widget->currentPinField()->styleSheet().isEmpty());
            QVERIFY(typeOnScreen(keyboard, "5678"));
            QVERIFY(pressOnScreenKey(keyboard, VirtualKeyboard::Tab));
            QVERIFY(typeOnScreen(keyboard, "5678"));
            typed[0] = widget->currentPin();
            typed[1] = widget->newPin();
            typed[2] = widget->confirmationField()->text().toLatin1();
            QVERIFY(widget->isComplete());
            press(Qt::Key_Return);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QVERIFY2(script.missed.isEmpty(), qPrintable(script.missed));
        QCOMPARE(typed[0], StorageTest::userPin);
        QCOMPARE(typed[1], QByteArray("5678"));
        QCOMPARE(typed[2], QByteArray("****"));
        QCOMPARE(checkUserPin(device, "5678"), int(TAVRIX_OK));
        QCOMPARE(setUserPin(device, StorageTest::userPin, "5678"), int(TAVRIX_OK));
    }

    // Once on the keys, the arrows move as the keys are drawn: Up and Down to
    // the key above or below, Left and Right along the row, past a disabled
    // key to none; they type nothing, Space types the key they land on.
    void arrowsMoveAmongTheKeysAsDrawn()
    {
        NS_PinDialog::PinWidget widget(PinPurposeUser, 4, nullptr, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        widget.reset();
        giveKeyboard(&widget, widget.currentPinField());
        VirtualKeyboard* keyboard = widget.keyboard();
        QVERIFY(pressOnScreenKey(keyboard, '5'));
        struct Move
        {
            Qt::Key arrow;
            char lands;
        };
        const QList<Move> moves = {{Qt::Key_Down, 'y'},  {Qt::Key_Down, 'g'},  {Qt::Key_Down, 'v'},
                                   {Qt::Key_Up, 'g'},    {Qt::Key_Right, 'h'}, {Qt::Key_Left, 'g'},
                                   {Qt::Key_Right, 'h'}, {Qt::Key_Right, 'j'}, {Qt::Key_Right, 'k'},
                                   {Qt::Key_Right, 'l'}, {Qt::Key_Right, ';'}, {Qt::Key_Right, ';'}, // Enter is off
                                   {Qt::Key_Up, '['}};
        for (const Move& move : moves) {
            press(move.arrow);
            QCOMPARE(QApplication::focusWidget(), keyboard->key(move.lands));
        }
        press(Qt::Key_Space);
        QCOMPARE(widget.currentPin(), QByteArray("5["));
        QCOMPARE(widget.currentPinField()->text(), QStringLiteral("**"));
    }
};

QTEST_MAIN(TestKeyboardPin)
#include "tst_keyboard_pin.moc"
