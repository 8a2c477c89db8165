/*
 * Runs the PIN dialog for its different purposes against an emulated token, with prepared entries
 * in place of a user. A script attached to a ModalDriver takes the next entry each time the dialog
 * is presented, records what the dialog showed, fills in the fields and presses OK. When the
 * entries run out it rejects the dialog, so a test ends even if the dialog asks more often than
 * expected. The tests then compare the result of exec(), the recorded red lines, the message
 * boxes, and the PINs and attempt counters on the token. Each test begins with a newly made token.
 */
#include "AdminTestSupport.h"

#include "dialogs/admin/PINResetDialog.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

using namespace AdminTest;

namespace {

// In these names the first role is the one whose current PIN authorizes the change, and the part
// after "New" is the PIN being set.
constexpr int resetUserByAdmin = PinPurposeAdminNewUser;
constexpr int changeUser = PinPurposeUserNewUser;
constexpr int chooseLogin = PinPurposeSelectableNewUser;
constexpr int changeAdmin = PinPurposeAdminNewAdmin;
constexpr int setAlarm = PinPurposeUserNewAlarm;

// One filling of the dialog's three fields. For the alarm PIN the last two may be left empty.
struct Entry
{
    QByteArray current;
    QByteArray fresh;
    QByteArray confirmation;
};

// Each entry is typed and confirmed with OK in turn; what the red line said
// before each entry and whether the fields were empty are recorded.
struct EntryScript
{
    // Used up from the front, one for each time the dialog is handled; the number left decides
    // whether it is filled in or rejected.
    QList<Entry> entries;
    QStringList redLines;
    // Once false it stays false, so a single leftover PIN in any round is enough to fail the
    // check.
    bool fieldsEmptyEachTime = true;
    // A negative value leaves the selector alone, as needed for dialogs of a fixed purpose.
    int login = -1; // purpose 48: the selector's index

    // The handler keeps a pointer to this script, so the script must not be moved or destroyed
    // while a dialog is being driven.
    void attach(ModalDriver& driver)
    {
        driver.act = [this](QWidget* w) {
            auto* dialog = qobject_cast<PINResetDialog*>(w);
            if (!dialog || entries.isEmpty()) {
                QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
                return;
            }
            NS_PinDialog::PinWidget* pins = dialog->pinWidget();
            // A field the dialog does not have is null and is skipped. The check has to come
            // before fillPins(), which puts text into the fields.
            for (QLineEdit* field : {pins->currentPinField(), pins->newPinField(), pins->confirmationField()})
                if (field && !field->text().isEmpty())
                    fieldsEmptyEachTime = false;
            // A hidden label is recorded as an empty string, even if it still holds text, so each
            // round adds exactly one line and the index in the list is the number of the round.
            redLines << (pins->messageLabel()->isVisible() ? pins->messageLabel()->text() : QString());
            if (login >= 0)
                pins->loginSelector()->setCurrentIndex(login);
            const Entry e = entries.takeFirst();
            if (!fillPins(pins, e.current, e.fresh, e.confirmation)) {
                QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
                return;
            }
            QPushButton* ok = pins->buttonBox()->button(QDialogButtonBox::Ok);
            // Clicking a disabled button does nothing and would leave the dialog open for good, so
            // an entry that the dialog does not accept ends in a rejection.
            if (ok->isEnabled())
                ok->click();
            else
                QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
        };
    }
};

QString errorText(int code)
{
    return QString::fromLatin1(error_text(code));
}

} // namespace

// The PIN change dialogs against a virtual token: what reaches the token and
// what the user is told.
class TestPinResetDialog : public QObject
{
    Q_OBJECT

private:
    // init() replaces it and plugs it in before each test, so spent attempts and changed PINs do
    // not carry over.
    Token token;

    // Runs the dialog of `purpose` with `script`; returns exec()'s result.
    int run(int purpose, EntryScript& script, ModalDriver& driver)
    {
        script.attach(driver);
        PINResetDialog dialog(token.device, purpose, 4);
        return dialog.exec();
    }

    // Asks the token itself, not the device object. A wrong PIN costs an attempt there, so use
    // this after the counters have been compared.
    bool userPinIs(const QByteArray& pin)
    {
        return check_user_pin(token.device->slot(), PinBuffer(pin).bytes) == TAVRIX_OK;
    }
    bool adminPinIs(const QByteArray& pin)
    {
        return check_admin_pin(token.device->slot(), PinBuffer(pin).bytes) == TAVRIX_OK;
    }

private slots:
    void initTestCase() { QVERIFY(DeviceTest::initProtocol()); }

    void init()
    {
        token = Token();
        QVERIFY(token.plug());
    }

    void cleanup() { QVERIFY(token.unplug()); }

    void changeUserPin()
    {
        ModalDriver driver;
        EntryScript script;
        script.entries = {{userPin, "4321", "4321"}};
        QCOMPARE(run(changeUser, script, driver), int(QDialog::Accepted));
        QVERIFY(driver.boxTexts.isEmpty());
        QVERIFY(userPinIs("4321"));
    }

    // The attempts go from 3 to 2, 1 and 0. The first two failures bring the dialog back with a
    // red line; the third blocks the PIN and ends in a message box instead. The three recorded
    // lines are therefore empty, "2" and "1".
    void wrongCurrentUserPinRetriesThenBlocks()
    {
        ModalDriver driver;
        EntryScript script;
        script.entries = {{"1111", "4321", "4321"}, {"2222", "4321", "4321"}, {"3333", "4321", "4321"}};
        QCOMPARE(run(changeUser, script, driver), int(QDialog::Rejected));

        // Shown again after each wrong entry, empty, with the attempts left.
        QCOMPARE(script.redLines.size(), 3);
        QCOMPARE(script.redLines.at(0), QString());
        QCOMPARE(script.redLines.at(1), QStringLiteral("Wrong user PIN entered;\nnumber of attempts left: 2"));
        QCOMPARE(script.redLines.at(2), QStringLiteral("Wrong user PIN entered;\nnumber of attempts left: 1"));
        QVERIFY(script.fieldsEmptyEachTime);
        QCOMPARE(driver.boxTitles, QStringList{QStringLiteral("Error")});
        QCOMPARE(driver.boxTexts,
                 QStringList{QStringLiteral("Failed to reset user PIN: %1.").arg(errorText(TAVRIX_E_PIN_BLOCKED))});
        QCOMPARE(token.status("userAttempts"), 0);
        QCOMPARE(int(token.device->securityInfo()->userAttempts), 0);
    }

    void administratorResetsABlockedUserPin()
    {
        for (int i = 0; i < 3; ++i)
            QCOMPARE(check_user_pin(token.device->slot(), PinBuffer("0000").bytes), int(TAVRIX_E_WRONG_PIN));
        // The wrong PINs above went straight to the slot, so the device object learns of the block
        // only by reading the counters again.
        QVERIFY(token.device->readSecurityInfo());
        QCOMPARE(int(token.device->securityInfo()->userAttempts), 0);

        ModalDriver driver;
        EntryScript script;
        script.entries = {{adminPin, "5678", "5678"}};
        QCOMPARE(run(resetUserByAdmin, script, driver), int(QDialog::Accepted));
        QVERIFY(driver.boxTexts.isEmpty());
        // The dialog read the counters back: the user PIN is usable again.
        QCOMPARE(int(token.device->securityInfo()->userAttempts), 3);
        QVERIFY(userPinIs("5678"));
    }

    void wrongAdministratorPinForAUserPinReset()
    {
        ModalDriver driver;
        EntryScript script;
        script.entries = {{"11111111", "5678", "5678"}, {adminPin, "5678", "5678"}};
        QCOMPARE(run(resetUserByAdmin, script, driver), int(QDialog::Accepted));
        // value() gives an empty string if there was no second round, so the test then fails with
        // a readable comparison, where at() would stop the program.
        QCOMPARE(script.redLines.value(1), QStringLiteral("Wrong administrator PIN entered;\nnumber of attempts left: 2"));
        QVERIFY(userPinIs("5678"));
    }

    void loginSelectorPicksTheAuthorizingPin_data()
    {
        QTest::addColumn<int>("login");
        QTest::addColumn<QByteArray>("current");
        QTest::addColumn<QString>("label");
        QTest::newRow("administrator") << 0 << adminPin << "Current administrator PIN";
        QTest::newRow("user") << 1 << userPin << "Current user PIN";
    }

    void loginSelectorPicksTheAuthorizingPin()
    {
        QFETCH(int, login);
        QFETCH(QByteArray, current);
        QFETCH(QString, label);
        ModalDriver driver;
        EntryScript script;
        script.login = login;
        script.entries = {{current, "9999", "9999"}};
        QString shownLabel;
        script.attach(driver);
        // A copy is needed, since the next statement overwrites driver.act; the new handler calls
        // the copy after it has read the label.
        auto act = driver.act;
        driver.act = [&](QWidget* w) {
            if (auto* d = qobject_cast<PINResetDialog*>(w)) {
                // The script selects the login too, but only later, inside act(). The label
                // follows the selection, so the index has to be set before the label is read.
                d->pinWidget()->loginSelector()->setCurrentIndex(login);
                for (QLabel* l : d->pinWidget()->findChildren<QLabel*>())
                    if (l->buddy() == d->pinWidget()->currentPinField())
                        shownLabel = l->text();
            }
            act(w);
        };
        // Built here and not through run(), which would attach the script again and so replace the
        // wrapped handler.
        PINResetDialog dialog(token.device, chooseLogin, 4);
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(shownLabel, label);
        QVERIFY(driver.boxTexts.isEmpty());
        QVERIFY(userPinIs("9999"));
    }

    void changeAdminPinAndBlockIt()
    {
        {
            ModalDriver driver;
            EntryScript script;
            script.entries = {{adminPin, "13572468", "13572468"}};
            QCOMPARE(run(changeAdmin, script, driver), int(QDialog::Accepted));
            QVERIFY(adminPinIs("13572468"));
        }
        ModalDriver driver;
        EntryScript script;
        // The block above changed the administrator PIN to "13572468", and that success left all
        // three attempts, so these three wrong entries block it. The third round shows 1 attempt
        // left, after two failures.
        const Entry wrong{"00000000", "11112222", "11112222"};
        script.entries = {wrong, wrong, wrong};
        QCOMPARE(run(changeAdmin, script, driver), int(QDialog::Rejected));
        QCOMPARE(script.redLines.value(2), QStringLiteral("Wrong administrator PIN entered;\nnumber of attempts left: 1"));
        QCOMPARE(driver.boxTexts,
                 QStringList{QStringLiteral("Failed to reset admin PIN: %1.").arg(errorText(TAVRIX_E_PUK_BLOCKED))});
        QCOMPARE(token.status("adminAttempts"), 0);
    }

    void alarmPin()
    {
        // A failure armed on the alarm command is left for the first one
        // that really reaches the token.
        QVERIFY(token.emulator->ctl({"fail", QString::number(TAVRIX_OP_SET_ALARM_PIN)}));
        {
            ModalDriver driver;
            EntryScript script;
            // An empty alarm PIN is accepted without a command to the token. Had one been sent,
            // the armed failure would have struck here and the dialog would not have been
            // accepted.
            script.entries = {{userPin, "", ""}};
            QCOMPARE(run(setAlarm, script, driver), int(QDialog::Accepted));
            QVERIFY(driver.boxTexts.isEmpty());
            QVERIFY(!token.flag("alarmPinSet"));
        }
        {
            // A refused alarm PIN is reported, not passed off as set.
            ModalDriver driver;
            EntryScript script;
            // The failure armed at the start is still waiting and strikes this command, the first
            // to be sent. It is used up by that, so the last part of the test can succeed.
            script.entries = {{userPin, "5555", "5555"}};
            QCOMPARE(run(setAlarm, script, driver), int(QDialog::Rejected));
            QCOMPARE(driver.boxTexts,
                     QStringList{QStringLiteral("Failed to set alarm PIN: %1.").arg(errorText(TAVRIX_E_ERROR))});
            QVERIFY(!token.flag("alarmPinSet"));
        }
        ModalDriver driver;
        EntryScript script;
        // The wrong user PIN comes first, to show that it costs an attempt and brings the dialog
        // back; the second entry then sets the alarm PIN.
        script.entries = {{"0000", "5555", "5555"}, {userPin, "5555", "5555"}};
        QCOMPARE(run(setAlarm, script, driver), int(QDialog::Accepted));
        QCOMPARE(script.redLines.value(1), QStringLiteral("Wrong user PIN entered;\nnumber of attempts left: 2"));
        QVERIFY(driver.boxTexts.isEmpty());
        QVERIFY(token.flag("alarmPinSet"));
    }

    void unusableTokenShowsNothing()
    {
        ModalDriver driver;
        PINResetDialog none(SPDevice(), changeUser, 4);
        QCOMPARE(none.exec(), int(QDialog::Rejected));
        QVERIFY(token.unplug());
        // Confirms that the token can really no longer be read, so that the dialog below meets a
        // device object whose token is gone, not a null one as above.
        QVERIFY(!token.device->readSecurityInfo());
        PINResetDialog gone(token.device, changeUser, 4);
        QCOMPARE(gone.exec(), int(QDialog::Rejected));
        QCOMPARE(driver.windowsSeen, 0);
        // cleanup() unplugs the token after each test and checks that this worked, so it has to be
        // plugged in again here.
        QVERIFY(token.replug());
    }
};

QTEST_MAIN(TestPinResetDialog)
#include "tst_pinresetdialog.moc"
