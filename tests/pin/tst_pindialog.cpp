/*
 * Drives real PIN dialogs with simulated input while their modal loops run. A test first queues a
 * script through whenPinDialogOpen, then makes the blocking call, exec() or requestPin(); the
 * script runs inside that call, types and closes the dialog, and the test checks the result once
 * the call returns. Queuing after the call would be too late, as nothing would then end the loop.
 * The first tests use the dialog directly, the later ones go through the requester and check its
 * 16-byte buffer and how long it keeps a dialog.
 */
#include "PinTestSupport.h"

#include "dialogs/pin/PinDialog.h"
#include "dialogs/pin/PinDialogRequester.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <cstring>
#include <functional>

using NS_PinDialog::PinDialog;
using NS_PinDialog::PinDialogRequester;

namespace {

// Null both when no modal window is up and when the active one is of another type, such as a
// message box, so a caller can poll it until the PIN dialog appears.
PinDialog* openPinDialog()
{
    return qobject_cast<PinDialog*>(QApplication::activeModalWidget());
}

// Runs `script` once a PIN dialog is up and active, from inside its modal
// loop. Should the script fail before finishing the dialog, the dialog is
// closed so that the test ends instead of hanging (unless the script
// destroyed it).
void whenPinDialogOpen(std::function<void(PinDialog*)> script)
{
    // A zero timer fires only once an event loop runs, so this function returns at once and the
    // script starts inside the exec() that follows. The script is captured by value because the
    // parameter is gone by then.
    QTimer::singleShot(0, [script] {
        PinDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = openPinDialog()) != nullptr, 10000);
        // The script may delete the dialog, as requesterDialogGoneWhileOpen does through its
        // parent. The guard then turns null, where the raw pointer would dangle in the check
        // below.
        QPointer<PinDialog> guard(dialog);
        // Scripts compare QApplication::focusWidget() and send keys to it, which needs the dialog
        // to be the active window.
        QApplication::setActiveWindow(dialog);
        if (QTest::qWaitForWindowActive(dialog))
            script(dialog);
        else
            QTest::qFail("PIN dialog never became active", __FILE__, __LINE__);
        // A failed QVERIFY in the script only returns from the script and leaves the modal loop
        // running. The result -1 is neither Accepted nor Rejected, so a comparison with either
        // fails too. A script that finished the dialog has already hidden it and skips this.
        if (guard && guard->isVisible())
            guard->done(-1);
    });
}

// False at the first character without a key; the characters before it stay typed.
bool type(PinDialog* dialog, const QByteArray& text)
{
    return PinTest::typeOnKeyboard(dialog->pinWidget()->keyboard(), text);
}

void clickButton(PinDialog* dialog, QDialogButtonBox::StandardButton which)
{
    QPushButton* button = dialog->pinWidget()->buttonBox()->button(which);
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

class TestPinDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void execRunsAgainWithWrongPinMessage();
    void enterKeyAndReturn();
    void unsupportedButtonShowsInternalError();
    void requesterSession();
    void requesterDialogGoneWhileOpen();
    void requesterNewSessions();
};

void TestPinDialog::initTestCase()
{
    // The suite runs again at twice the device pixel ratio; that run must really get it.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
        QCOMPARE(qApp->devicePixelRatio(), qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
}

void TestPinDialog::execRunsAgainWithWrongPinMessage()
{
    PinDialog dialog(QStringLiteral("Token 0001"), PinPurposeUser, 4);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Token 0001"));
    QCOMPARE(dialog.layout()->sizeConstraint(), QLayout::SetFixedSize);

    // Queued before exec(), which blocks until the script has clicked Ok.
    whenPinDialogOpen([](PinDialog* d) {
        QCOMPARE(QApplication::focusWidget(), d->pinWidget()->currentPinField());
        QVERIFY(!d->pinWidget()->messageLabel()->isVisible());
        // Only the B needs Shift: the helper clicks Shift, then the key 'b' (66 + 32 = 98). Digits
        // leave the Shift state as it is.
        QVERIFY(type(d, "1a2B"));
        clickButton(d, QDialogButtonBox::Ok);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(dialog.currentPin(), QByteArray("1a2B")); // readable until the next exec()
    QCOMPARE(dialog.currentPinKind(), NS_PinDialog::User);

    // Set while the dialog is closed: the message has to survive the next exec(), while the PIN
    // typed before must not.
    dialog.showWrongPin(2);
    whenPinDialogOpen([](PinDialog* d) {
        QVERIFY(d->currentPin().isEmpty());
        QVERIFY(d->pinWidget()->currentPinField()->text().isEmpty());
        QVERIFY(!d->isComplete());
        QLabel* message = d->pinWidget()->messageLabel();
        QVERIFY(message->isVisible());
        QCOMPARE(message->text(), QStringLiteral("Wrong user PIN entered;\nnumber of attempts left: 2"));
        QCOMPARE(message->text().split(QLatin1Char('\n')).size(), 2);
        QCOMPARE(QApplication::focusWidget(), d->pinWidget()->currentPinField());
        QVERIFY(type(d, "99"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
}

void TestPinDialog::enterKeyAndReturn()
{
    PinDialog dialog(QStringLiteral("Token 0002"), PinPurposeAdmin, 4);
    whenPinDialogOpen([](PinDialog* d) {
        // One character short of the minimum of 4 given to the constructor, so Enter stays off
        // until the "4" below completes the entry.
        QVERIFY(type(d, "123"));
        QVERIFY(!d->pinWidget()->keyboard()->isEnterEnabled());
        // Return on the physical keyboard cannot finish an incomplete entry.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(d->isVisible());
        QVERIFY(type(d, "4"));
        QVERIFY(d->pinWidget()->keyboard()->isEnterEnabled());
        QTest::mouseClick(d->pinWidget()->keyboard()->key(VirtualKeyboard::Enter), Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(dialog.currentPin(), QByteArray("1234"));
    QCOMPARE(dialog.currentPinKind(), NS_PinDialog::Administrator);
}

void TestPinDialog::unsupportedButtonShowsInternalError()
{
    PinDialog dialog(QStringLiteral("Token 0003"), PinPurposeUser, 4, nullptr,
                     QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help);
    bool boxSeen = false;
    whenPinDialogOpen([&boxSeen](PinDialog* d) {
        QVERIFY(type(d, "1234"));
        // The click on Help blocks in the message box's own loop, so whatever dismisses the box
        // has to be queued before the click.
        QTimer::singleShot(0, [&boxSeen] {
            QMessageBox* box = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr,
                                     10000);
            boxSeen = true;
            QCOMPARE(box->windowTitle(), QStringLiteral("Internal error"));
            // 16777216 is 0x01000000, the value of QDialogButtonBox::Help.
            QCOMPARE(box->text(), QStringLiteral("Unsupported action: standardButton 16777216"));
            QCOMPARE(box->icon(), QMessageBox::Critical);
            box->accept();
        });
        clickButton(d, QDialogButtonBox::Help);
        QVERIFY(boxSeen);
        QVERIFY(d->isVisible()); // the dialog stays open, the entry untouched
        QCOMPARE(d->currentPin(), QByteArray("1234"));
        clickButton(d, QDialogButtonBox::Cancel);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(boxSeen);
}

void TestPinDialog::requesterSession()
{
    PinDialogRequester requester;
    uint8_t pin[16];
    // The filler tells bytes left untouched from bytes written as zero.
    std::memset(pin, 0xEE, sizeof pin);

    whenPinDialogOpen([](PinDialog* d) {
        QCOMPARE(d->windowTitle(), QStringLiteral("Token A"));
        QCOMPARE(d->purpose(), int(PinPurposeUser));
        QVERIFY(!d->pinWidget()->messageLabel()->isVisible());
        QVERIFY(type(d, "123456"));
        clickButton(d, QDialogButtonBox::Ok);
    });
    // With -1 for the attempts left this is a first ask, so the script expects no message.
    QVERIFY(requester.requestPin(PinRequester::UserPin, QStringLiteral("Token A"), -1, pin));
    // Six typed characters and ten zeros make up the 16 bytes, so the filler must be gone to the
    // end.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(pin), 16), QByteArray("123456", 6) + QByteArray(10, '\0'));
    PinDialog* first = requester.dialog();
    QVERIFY(first);
    QVERIFY(first->currentPin().isEmpty()); // the requester keeps no copy
    QVERIFY(first->pinWidget()->currentPinField()->text().isEmpty());

    // A wrong PIN: the same dialog again with the attempts left; the longest PIN fills all 16 bytes.
    whenPinDialogOpen([first](PinDialog* d) {
        QCOMPARE(d, first);
        QCOMPARE(d->pinWidget()->messageLabel()->text(),
                 QStringLiteral("Wrong user PIN entered;\nnumber of attempts left: 2"));
        QVERIFY(d->pinWidget()->messageLabel()->isVisible());
        // Seventeen letters are typed; the final q does not reach the 16-byte buffer, which then
        // has no terminating zero.
        QVERIFY(type(d, "abcdefghijklmnopq"));
        clickButton(d, QDialogButtonBox::Ok);
    });
    QVERIFY(requester.requestPin(PinRequester::UserPin, QStringLiteral("Token A"), 2, pin));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(pin), 16), QByteArray("abcdefghijklmnop"));

    // The last ask overwrote the buffer, so the filler is needed again to show that a cancelled
    // ask writes nothing.
    std::memset(pin, 0xEE, sizeof pin);
    whenPinDialogOpen([](PinDialog* d) {
        QCOMPARE(d->pinWidget()->messageLabel()->text(),
                 QStringLiteral("Wrong user PIN entered;\nnumber of attempts left: 1"));
        QVERIFY(type(d, "5555"));
        clickButton(d, QDialogButtonBox::Cancel);
    });
    QVERIFY(!requester.requestPin(PinRequester::UserPin, QStringLiteral("Token A"), 1, pin));
    QCOMPARE(pin[0], uint8_t(0xEE)); // nothing handed out on cancel
    QVERIFY(requester.dialog()->currentPin().isEmpty());

    requester.finish();
    QVERIFY(!requester.dialog());
}

void TestPinDialog::requesterNewSessions()
{
    PinDialogRequester requester;
    uint8_t pin[16] = {};

    whenPinDialogOpen([](PinDialog* d) { clickButton(d, QDialogButtonBox::Cancel); });
    QVERIFY(!requester.requestPin(PinRequester::UserPin, QStringLiteral("Token A"), -1, pin));
    // The dialog outlives the cancelled ask. This leaves an old message on it, which the next ask,
    // for another token, must not show.
    requester.dialog()->showWrongPin(3);

    // An administrator PIN for another token, and a first ask: a fresh dialog, no old message.
    whenPinDialogOpen([](PinDialog* d) {
        QCOMPARE(d->windowTitle(), QStringLiteral("Token B"));
        QCOMPARE(d->purpose(), int(PinPurposeAdmin));
        QCOMPARE(d->currentPinKind(), NS_PinDialog::Administrator);
        QVERIFY(!d->pinWidget()->messageLabel()->isVisible());
        QVERIFY(type(d, "87654321"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    QVERIFY(requester.requestPin(PinRequester::AdminPin, QStringLiteral("Token B"), -1, pin));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(pin), 8), QByteArray("87654321"));

    whenPinDialogOpen([&requester](PinDialog* d) {
        QCOMPARE(d->pinWidget()->messageLabel()->text(),
                 QStringLiteral("Wrong administrator PIN entered;\nnumber of attempts left: 4"));
        // An ask from inside the open dialog's loop is refused and leaves the dialog alone.
        uint8_t other[16] = {};
        QVERIFY(!requester.requestPin(PinRequester::UserPin, QStringLiteral("Token C"), -1, other));
        QCOMPARE(requester.dialog(), d);
        QVERIFY(d->isVisible());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    QVERIFY(!requester.requestPin(PinRequester::AdminPin, QStringLiteral("Token B"), 4, pin));

    // Not a PIN the requester can ask for: no dialog at all.
    requester.finish();
    // No script is queued, so a dialog opened here would block the test. finish() comes first so
    // that a null dialog() afterwards means none was created.
    QVERIFY(!requester.requestPin(3, QStringLiteral("Token B"), -1, pin));
    QVERIFY(!requester.dialog());
}

void TestPinDialog::requesterDialogGoneWhileOpen()
{
    uint8_t pin[16];
    std::memset(pin, 0xEE, sizeof pin);

    // The dialog's parent (the main window) goes away while the PIN is asked for.
    auto* parent = new QWidget;
    parent->show();
    PinDialogRequester requester(parent);
    whenPinDialogOpen([parent](PinDialog* d) {
        QCOMPARE(d->parentWidget(), parent);
        QVERIFY(type(d, "1234"));
        // Deleting the parent destroys the dialog inside its own exec(). The ask must still return
        // false, although a complete PIN had been typed.
        delete parent;
    });
    QVERIFY(!requester.requestPin(PinRequester::UserPin, QStringLiteral("Token A"), -1, pin));
    QCOMPARE(pin[0], uint8_t(0xEE)); // nothing handed out
    QVERIFY(!requester.dialog());

    // The session is ended from inside the open dialog's loop.
    PinDialogRequester ended;
    whenPinDialogOpen([&ended](PinDialog* d) {
        QVERIFY(type(d, "5678"));
        QCOMPARE(ended.dialog(), d);
        // No button is pressed: finish() alone has to end the modal loop, and the complete entry
        // must not count as accepted.
        ended.finish();
    });
    QVERIFY(!ended.requestPin(PinRequester::AdminPin, QStringLiteral("Token B"), -1, pin));
    // Still the filler from the top of the test, as neither ask has written to the buffer.
    QCOMPARE(pin[0], uint8_t(0xEE));
    QVERIFY(!ended.dialog());

    // And the requester still asks afresh afterwards.
    whenPinDialogOpen([](PinDialog* d) {
        QVERIFY(!d->pinWidget()->messageLabel()->isVisible());
        QVERIFY(type(d, "2468"));
        clickButton(d, QDialogButtonBox::Ok);
    });
    // Same token and kind of PIN as in the session just ended, yet the ask starts without a
    // message and fills the buffer: four characters and twelve zeros.
    QVERIFY(ended.requestPin(PinRequester::AdminPin, QStringLiteral("Token B"), -1, pin));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(pin), 16), QByteArray("2468", 4) + QByteArray(12, '\0'));
}

QTEST_MAIN(TestPinDialog)
#include "tst_pindialog.moc"
