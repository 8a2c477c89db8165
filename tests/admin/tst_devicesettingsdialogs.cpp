/*
 * Checks the label field on its own first, then the label and read-only dialogs against an
 * emulated token. The field tests compare the text that is kept with the block of bytes built from
 * it. In the dialog tests a ModalDriver handler fills in the open dialog and presses OK while
 * exec() blocks, and the scripted requester supplies the administrator PIN or, with no answers
 * queued, a cancelled entry. Each outcome is then looked up both in the device object and in the
 * emulator's own status, so a change that stops halfway is noticed. Steps within a test share the
 * token and the driver, so their order matters.
 */
#include "AdminTestSupport.h"

#include "dialogs/admin/DeviceLabelDialog.h"
#include "dialogs/admin/DeviceLabelWidget.h"
#include "dialogs/admin/ReadOnlyModeManagementDialog.h"
#include "tests/device/ScriptedPinRequester.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>

using namespace AdminTest;
using NS_DeviceLabelDialog::DeviceLabelDialog;
using NS_DeviceLabelDialog::DeviceLabelWidget;
using NS_ReadOnlyModeManagementDialog::ReadOnlyModeManagementDialog;

// The label widget and dialog and the read-only mode dialog.
class TestDeviceSettingsDialogs : public QObject
{
    Q_OBJECT

private:
    ScriptedPinRequester pins;

private slots:
    void initTestCase()
    {
        QVERIFY(DeviceTest::initProtocol());
        Device::setPinRequester(&pins);
    }

    void cleanupTestCase() { Device::setPinRequester(nullptr); }

    void init() { pins.reset(); }

    // The limit counts UTF-8 bytes, not characters, and one byte of the 256 stays free for a
    // closing zero, so at most 255 are usable. Characters are kept or dropped whole.
    void labelStaysBelowItsField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        const QString e = QString::fromUtf8("\xC3\xA9");          // 2 bytes
        const QString yen = QString::fromUtf8("\xE5\x86\x86");    // 3 bytes
        const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // 4 bytes, a surrogate pair
        QTest::newRow("255 ASCII bytes fit") << QString(255, 'a') << QString(255, 'a');
        QTest::newRow("the 256th byte is taken back") << QString(256, 'a') << QString(255, 'a');
        // 254 bytes and 2 more make 256, one too many, so the whole character goes and 254 remain;
        // byte 255 stays unused.
        QTest::newRow("a two-byte character that would reach 256")
            << QString(254, 'a') + e << QString(254, 'a');
        // 128 characters take 256 bytes and 127 take 254, so the last one is dropped although the
        // text is far shorter than 255 characters.
        QTest::newRow("two-byte characters count both bytes") << e.repeated(128) << e.repeated(127);
        // 85 times 3 is exactly 255, the largest size that fits; the 86th character in the next
        // row would make it 258.
        QTest::newRow("85 three-byte characters fit") << yen.repeated(85) << yen.repeated(85);
        QTest::newRow("the 86th three-byte character goes") << yen.repeated(86) << yen.repeated(85);
        // 252 and 4 make 256. Dropping just half of the surrogate pair would leave a string that
        // is no valid UTF-16, so both halves must go.
        QTest::newRow("a character outside the basic plane goes whole")
            << QString(252, 'a') + face << QString(252, 'a');
        QTest::newRow("pasted far beyond the limit") << QString(1000, 'b') << QString(255, 'b');
    }

    void labelStaysBelowItsField()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        DeviceLabelWidget widget(QString(), TAVRIX_DEVICE_NAME_SIZE);
        widget.lineEdit()->setText(typed);
        QCOMPARE(widget.text(), kept);
        QCOMPARE(widget.lineEdit()->text(), kept);
        QCOMPARE(widget.labelBlockSize(), int(TAVRIX_DEVICE_NAME_SIZE));
        // The length is passed explicitly because the block contains zeros, at which a plain C
        // string would end.
        const QByteArray block(widget.labelBlock(), widget.labelBlockSize());
        const QByteArray utf8 = kept.toUtf8();
        QCOMPARE(block.left(utf8.size()), utf8);
        // The rest of the block has to be zeros up to its full size. With 254 bytes of text that
        // is 2 zeros, with 255 it is 1.
        QCOMPARE(block.mid(utf8.size()), QByteArray(TAVRIX_DEVICE_NAME_SIZE - utf8.size(), '\0'));
    }

    // Goes through key events instead of setText(), one character at a time. From 254 bytes, "x"
    // reaches 255 and stays, while "y" and "z" are turned away.
    void typingStopsAtTheLimit()
    {
        DeviceLabelWidget widget(QString(254, 'a'), TAVRIX_DEVICE_NAME_SIZE);
        widget.show();
        QApplication::setActiveWindow(&widget);
        // Keyboard focus needs an active window, so the test waits for that before it sets the
        // focus.
        QVERIFY(QTest::qWaitForWindowActive(&widget));
        widget.lineEdit()->setFocus();
        // Moves the cursor to the end without selecting anything; with a selection the first key
        // would replace the text.
        widget.lineEdit()->end(false);
        QTest::keyClicks(widget.lineEdit(), QStringLiteral("xyz"));
        QCOMPARE(widget.text(), QString(254, 'a') + QLatin1Char('x'));
    }

    void completenessAndUnlimitedBlock()
    {
        // A size of 0 switches the limit off, which the 300 characters below prove by staying
        // whole.
        DeviceLabelWidget widget(QStringLiteral("Office"), 0);
        QSignalSpy complete(&widget, &DeviceLabelWidget::completeChaged);
        QVERIFY(widget.isComplete());
        widget.lineEdit()->clear();
        // Looks at the last signal, so extra ones before it do no harm, but at least one must have
        // been sent: takeLast() may not be called on an empty list.
        QCOMPARE(complete.takeLast().at(0).toBool(), false);
        widget.lineEdit()->setText(QString(300, 'c'));
        QCOMPARE(complete.takeLast().at(0).toBool(), true);
        // Without a limit: the bytes and one zero.
        QCOMPARE(QByteArray(widget.labelBlock(), widget.labelBlockSize()), QByteArray(300, 'c') + QByteArray(1, '\0'));
    }

    void labelDialog()
    {
        Token token;
        QVERIFY(token.plug());

        {
            DeviceLabelDialog dialog(token.device, TAVRIX_DEVICE_NAME_SIZE);
            QCOMPARE(dialog.labelWidget()->text(), QStringLiteral("Office token"));
            QPushButton* ok = dialog.buttonBox()->button(QDialogButtonBox::Ok);
            QVERIFY(ok->isEnabled());
            dialog.labelWidget()->lineEdit()->clear();
            QVERIFY(!ok->isEnabled());
            dialog.labelWidget()->lineEdit()->setText(QStringLiteral("x"));
            QVERIFY(ok->isEnabled());
        }

        // The new label lands on the token and in the token's cached name.
        const QString label = QString::fromUtf8("Bureau d\xE2\x80\x99\xC3\xA9t\xC3\xA9 ") + QString(200, 'z');
        pins.answers = {adminPin};
        ModalDriver driver;
        driver.act = [&](QWidget* w) {
            auto* dialog = qobject_cast<DeviceLabelDialog*>(w);
            if (!dialog)
                return;
            dialog->labelWidget()->lineEdit()->setText(label);
            dialog->buttonBox()->button(QDialogButtonBox::Ok)->click();
        };
        DeviceLabelDialog dialog(token.device, TAVRIX_DEVICE_NAME_SIZE);
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(pins.asks.size(), 1);
        QCOMPARE(pins.asks.at(0).purpose, int(PinRequester::AdminPin));
        QVERIFY(driver.boxTexts.isEmpty());
        QCOMPARE(token.device->name(), label);
        QCOMPARE(token.emulator->status().value("name").toString(), label);

        // A cancelled PIN entry: nothing said, nothing changed.
        pins.reset();
        DeviceLabelDialog cancelled(token.device, TAVRIX_DEVICE_NAME_SIZE);
        driver.act = [&](QWidget* w) {
            if (auto* d = qobject_cast<DeviceLabelDialog*>(w)) {
                d->labelWidget()->lineEdit()->setText(QStringLiteral("Other"));
                d->buttonBox()->button(QDialogButtonBox::Ok)->click();
            }
        };
        QCOMPARE(cancelled.exec(), int(QDialog::Rejected));
        QVERIFY(driver.boxTexts.isEmpty());
        QCOMPARE(token.emulator->status().value("name").toString(), label);

        // A refused command is reported.
        pins.answers = {adminPin};
        // The PIN is right this time, so the armed failure of the naming command is the one thing
        // that can go wrong, and the message must carry its error text.
        QVERIFY(token.emulator->ctl({"fail", QString::number(TAVRIX_OP_SET_DEVICE_NAME)}));
        DeviceLabelDialog refused(token.device, TAVRIX_DEVICE_NAME_SIZE);
        QCOMPARE(refused.exec(), int(QDialog::Rejected));
        QCOMPARE(driver.boxTexts, QStringList{QStringLiteral("Failed to reset Tavrix label: %1.")
                                                  .arg(QString::fromLatin1(error_text(TAVRIX_E_ERROR)))});

        // A dialog without a device must come back as rejected instead of using the null handle.
        DeviceLabelDialog none(SPDevice(), TAVRIX_DEVICE_NAME_SIZE);
        QCOMPARE(none.exec(), int(QDialog::Rejected));
        QVERIFY(token.unplug());
    }

    void readOnlyDialog()
    {
        Token token;
        QVERIFY(token.plug());
        // A new token: the user may switch, read-only mode is off.
        ModalDriver driver;
        // Both start out as the opposite of what a new token should show, so the checks fail if
        // the handler never sees the dialog.
        bool shownUserSwitch = false;
        bool shownReadOnly = true;
        driver.act = [&](QWidget* w) {
            auto* dialog = qobject_cast<ReadOnlyModeManagementDialog*>(w);
            if (!dialog)
                return;
            shownUserSwitch = dialog->userSwitchCheckBox()->isChecked();
            shownReadOnly = dialog->readOnlyCheckBox()->isChecked();
            // Both flags at once: only the administrator PIN can take the
            // user's right away.
            dialog->userSwitchCheckBox()->setChecked(false);
            dialog->readOnlyCheckBox()->setChecked(true);
            dialog->buttonBox()->button(QDialogButtonBox::Ok)->click();
        };
        pins.answers = {adminPin};
        {
            ReadOnlyModeManagementDialog dialog(token.device);
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Read only mode management"));
            QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        }
        QVERIFY(shownUserSwitch);
        QVERIFY(!shownReadOnly);
        QVERIFY(driver.boxTexts.isEmpty());
        // The emulator's status shows what reached the token; the device object's copy below shows
        // that the dialog also brought that up to date.
        QCOMPARE(token.emulator->status().value("userMaySwitchReadOnly").toBool(), false);
        QCOMPARE(token.emulator->status().value("readOnly").toBool(), true);
        QCOMPARE(int(token.device->readOnlyInfo()->userSwitchAllowed), 0);
        QCOMPARE(int(token.device->readOnlyInfo()->readOnlyOn), 1);

        // The dialog opens with the token's settings.
        driver.act = [&](QWidget* w) {
            if (auto* dialog = qobject_cast<ReadOnlyModeManagementDialog*>(w)) {
                shownUserSwitch = dialog->userSwitchCheckBox()->isChecked();
                shownReadOnly = dialog->readOnlyCheckBox()->isChecked();
                dialog->reject();
            }
        };
        {
            ReadOnlyModeManagementDialog dialog(token.device);
            QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        }
        QVERIFY(!shownUserSwitch);
        QVERIFY(shownReadOnly);

        // A wrong administrator PIN three times: the blocked PIN is reported.
        pins.reset();
        // Three wrong PINs use up the attempts, so the last failure is a blocked PIN, and a single
        // message is expected for the whole run.
        pins.answers = {"11111111", "22222222", "33333333"};
        driver.act = [&](QWidget* w) {
            if (auto* dialog = qobject_cast<ReadOnlyModeManagementDialog*>(w))
                dialog->buttonBox()->button(QDialogButtonBox::Ok)->click();
        };
        {
            ReadOnlyModeManagementDialog dialog(token.device);
            QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        }
        QCOMPARE(driver.boxTexts.size(), 1);
        QVERIFY2(driver.boxTexts.at(0).contains(QString::fromLatin1(error_text(TAVRIX_E_PUK_BLOCKED))),
                 qPrintable(driver.boxTexts.at(0)));

        // Unplugged meanwhile: the dialog does not open.
        const int polls = driver.windowsSeen;
        QVERIFY(token.unplug());
        ReadOnlyModeManagementDialog gone(token.device);
        QCOMPARE(gone.exec(), int(QDialog::Rejected));
        // Gives a window that opens late time to be counted before the comparison.
        QTest::qWait(100);
        QCOMPARE(driver.windowsSeen, polls);
    }
};

QTEST_MAIN(TestDeviceSettingsDialogs)
#include "tst_devicesettingsdialogs.moc"
