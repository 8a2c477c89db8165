#include "DeviceTestSupport.h"

#include "device/Device.h"
#include "device/DeviceList.h"
#include "dialogs/pin/PinDialog.h"
#include "dialogs/pin/PinDialogRequester.h"
#include "dialogs/pin/PinWidget.h"
#include "dialogs/pin/VirtualKeyboard.h"
#include "tests/pin/PinTestSupport.h"
#include "tests/support/EmulatorProcess.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>


using NS_PinDialog::PinDialog;
using TavrixTest::EmulatorProcess;

namespace {

void enterPin(PinDialog* dialog, const QByteArray& pin)
{
    QVERIFY(PinTest::typeOnKeyboard(dialog->pinWidget()->keyboard(), pin));
    QPushButton* ok = dialog->pinWidget()->buttonBox()->button(QDialogButtonBox::Ok);
    QVERIFY(ok && ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
}

// Plays the person at the keyboard: each time a PIN dialog is up, types the
// next PIN of the script and presses OK (OK hides the dialog, so every show
// is answered once). Runs from inside the dialog's modal loop.
class DialogDriver : public QObject
{
public:
    explicit DialogDriver(const QList<QByteArray>& pins)
        : m_pins(pins)
    {
        connect(&m_timer, &QTimer::timeout, this, &DialogDriver::poll);
        m_timer.start(20);
    }

    QStringList titles;
    QStringList messages;

private:
    void poll()
    {
        auto* dialog = qobject_cast<PinDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        titles << dialog->windowTitle();
        QLabel* message = dialog->pinWidget()->messageLabel();
        messages << (message->isVisible() ? message->text() : QString());
        if (m_pins.isEmpty()) {
            dialog->reject();
            return;
        }
        enterPin(dialog, m_pins.takeFirst());
        if (dialog->isVisible()) // the entry did not finish it: give up
            dialog->reject();
    }

    QList<QByteArray> m_pins;
    QTimer m_timer;
};

} // namespace

// The production path: Device asks through the real on-screen PIN dialog.
class TestDevicePinDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void userPinThroughDialog();
    void dialogClosesWhenItsTokenLeaves();
};

void TestDevicePinDialog::initTestCase()
{
    QVERIFY(DeviceTest::initProtocol());
}

void TestDevicePinDialog::userPinThroughDialog()
{
    NS_PinDialog::PinDialogRequester requester;
    Device::setPinRequester(&requester);

    EmulatorProcess emu;
    emu.setArgs({"--mode", "firmware", "--attempts", "3"});
    QVERIFY(emu.start());
    QVERIFY(emu.provision("1234", "87654321", QString(), QStringLiteral("Desk token")));
    DeviceTest::rescan();
    SPDevice dev = DeviceTest::deviceWithSerial(emu.serialHex());
    QVERIFY(dev);

    // A wrong PIN first: the same dialog comes back with the attempts left.
    DialogDriver driver({"4321", "1234"});
    QVERIFY(dev->checkUserPin());
    QCOMPARE(driver.titles, QStringList({"Desk token", "Desk token"}));
    QVERIFY(driver.messages.at(0).isEmpty());
    QVERIFY(driver.messages.at(1).endsWith(QStringLiteral("number of attempts left: 2")));
    QVERIFY(dev->isUPEntered());
    QVERIFY(requester.dialog() == nullptr || !requester.dialog()->isVisible());

    // Cached now: no dialog.
    QVERIFY(dev->checkUserPin());
    QCOMPARE(driver.titles.size(), 2);

    Device::setPinRequester(nullptr);
}

void TestDevicePinDialog::dialogClosesWhenItsTokenLeaves()
{
    NS_PinDialog::PinDialogRequester requester;
    Device::setPinRequester(&requester);

    EmulatorProcess emu;
    QVERIFY(emu.start());
    QVERIFY(emu.provision("1234", "87654321"));
    DeviceTest::rescan();
    SPDevice dev = DeviceTest::deviceWithSerial(emu.serialHex());
    QVERIFY(dev);

    // While the dialog is up the token is unplugged and the list learns it.
    bool unplugged = false;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<PinDialog*>(QApplication::activeModalWidget());
        if (unplugged || !dialog || !dialog->isVisible())
            return;
        unplugged = true;
        QVERIFY(emu.ctl({"unplug"}));
        DeviceTest::rescan();
    });
    timer.start(20);
    QTimer failsafe; // a dialog that stays open is closed after 10 s, failing the test
    failsafe.setSingleShot(true);
    connect(&failsafe, &QTimer::timeout, this, [&] {
        if (auto* dialog = qobject_cast<PinDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    failsafe.start(10000);

    QVERIFY(!dev->checkUserPin());
    QVERIFY(unplugged);
    QVERIFY2(failsafe.isActive(), "the dialog stayed open after its token left");
    QVERIFY(!DeviceList::instance()->contains(dev));
    // Closed as cancelled: nothing was sent to the gone token, whose error
    // says only that it was removed.
    QCOMPARE(dev->errorString(), QStringLiteral("Tavrix \"%1\" was removed").arg(dev->name()));
    QVERIFY(requester.dialog() == nullptr || !requester.dialog()->isVisible());

    Device::setPinRequester(nullptr);
}

QTEST_MAIN(TestDevicePinDialog)
#include "tst_device_pindialog.moc"
