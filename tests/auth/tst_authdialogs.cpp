/*
 * Drives the dialogs for adding and editing groups and authentication records through their
 * fields, on-screen keys and getters. Where a test depends on focus, it activates the dialog,
 * focuses a field and then presses on-screen keys; that order matters, because a key press names
 * no target and lands in the focused field. Results are read back from the field text, the getters
 * and the enabled state of OK and Enter. Each dialog is a local of its test function, so no input
 * carries over from one test or data row to the next.
 */
#include "dialogs/auth/AuthenticationDataEditingDialog.h"
#include "dialogs/auth/AuthenticationGroupEditingDialog.h"
#include "dialogs/common/LineEdit.h"
#include "dialogs/pin/VirtualKeyboard.h"
#include "dialogs/pin/VirtualKeyboardButton.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <cstring>

using namespace NS_AuthenticationDataStorageDialog;

namespace {

// The groups are inserted out of alphabetical order, so that a test can tell sorting by name from
// insertion order. Bank has number 0 to show that zero counts as a real group and not as "none".
AuthenticationGroups someGroups()
{
    AuthenticationGroups groups;
    for (const auto& [name, number] : {std::pair<const char*, uint32_t>{"Work", 4}, {"Home", 9}, {"Bank", 0}}) {
        AuthenticationGroupRecord g;
        g.number = number;
        g.name = QString::fromLatin1(name);
        g.members = AuthenticationStore::emptyMembers();
        groups.insert(g.name, g);
    }
    return groups;
}

// Clicks the button of each character in turn, as a user would. A character without a button fails
// the check and leaves before the null pointer is used. That return ends this helper and not the
// calling test, which runs on although it is already marked as failed.
void press(VirtualKeyboard* keyboard, const QByteArray& keys)
{
    for (char c : keys) {
        VirtualKeyboardButton* key = keyboard->key(c);
        QVERIFY2(key, QByteArray("no key for ") + c);
        key->click();
    }
}

// The box must have an OK button: QDialogButtonBox::button() returns null for a button it lacks.
bool okEnabled(const QDialogButtonBox* box)
{
    return box->button(QDialogButtonBox::Ok)->isEnabled();
}

} // namespace

// Qt Test runs the private slots as tests and pairs a slot with the one of the same name ending in
// _data, which fills its table. The static helpers are not slots, so they are not run as tests.
class TestAuthenticationDialogs : public QObject
{
    Q_OBJECT

private:
    // Shows the dialog active, so that focus changes reach its fields.
    static bool activate(QWidget* dialog)
    {
        dialog->show();
        QApplication::setActiveWindow(dialog);
        // The result is returned and not checked here, so that the caller's QVERIFY ends the test
        // itself when the window does not become active.
        return QTest::qWaitForWindowActive(dialog);
    }

    // Needs an active window, since QApplication::focusWidget() reports the focus within the
    // active window. The check catches a field that refuses focus before later key presses go
    // astray.
    static void focus(QWidget* field)
    {
        field->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), field);
    }

private slots:
    // The name keeps within 255 UTF-8 bytes: typing past it drops the extra
    // character, a two-byte character included; OK needs a name.
    void groupNameLimit_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        const QString a255(255, QLatin1Char('a'));
        const QString zh127(127, QChar(0x0436));
        QTest::newRow("255 bytes") << a255 << a255;
        // 255 + 1 = 256 bytes, one too many, so the "b" is dropped and the 255 bytes before it
        // stay.
        QTest::newRow("256th byte") << a255 + "b" << a255;
        QTest::newRow("127 two-byte characters") << zh127 << zh127;
        // 127 characters take 254 bytes and leave one byte free. The 128th needs two, which would
        // make 256, so it is dropped whole and not cut in half.
        QTest::newRow("128th two-byte character") << zh127 + QChar(0x0436) << zh127;
        // Same sum with mixed widths: 254 + 2 = 256. A limit that counted characters would see 255
        // here and wrongly let the last one in.
        QTest::newRow("254 bytes and a two-byte character") << QString(254, QLatin1Char('a')) + QChar(0x0436)
                                                            << QString(254, QLatin1Char('a'));
    }

    void groupNameLimit()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        AuthenticationGroupAddingDialog dialog;
        QVERIFY(dialog.windowTitle().isEmpty());
        QVERIFY(!okEnabled(dialog.buttonBox()));
        // Typed in two steps: the field as it was, then the last character.
        dialog.nameField()->insert(typed.left(typed.size() - 1));
        dialog.nameField()->insert(typed.right(1));
        QCOMPARE(dialog.groupName(), kept);
        QVERIFY(okEnabled(dialog.buttonBox()));
        dialog.nameField()->clear();
        QVERIFY(!okEnabled(dialog.buttonBox()));

        // A name already at the limit must come through the editing dialog uncut, with OK enabled
        // without any typing.
        AuthenticationGroupEditingDialog editing(kept);
        QCOMPARE(editing.groupName(), kept);
        QVERIFY(okEnabled(editing.buttonBox()));
    }

    void groupChoice_data()
    {
        QTest::addColumn<int>("given");
        QTest::addColumn<QString>("current");
        QTest::newRow("a group") << 9 << "Home";
        QTest::newRow("group number 0") << 0 << "Bank";
        QTest::newRow("General") << int(AuthenticationStore::GeneralGroup) << "General";
        // No group in the test set has number 17, so the choice falls back to General and
        // groupNumber() must give the number of General, not 17.
        QTest::newRow("unknown number") << 17 << "General";
    }

    // "General" first, then the groups by name; the given group is current.
    void groupChoice()
    {
        QFETCH(int, given);
        QFETCH(QString, current);
        AuthenticationDataAddingDialog dialog(someGroups(), given);
        QComboBox* box = dialog.groupBox();
        // The three groups of the test set plus General.
        QCOMPARE(box->count(), 4);
        QCOMPARE(box->itemText(0), QStringLiteral("General"));
        QCOMPARE(box->itemData(0).toInt(), 32);
        QCOMPARE(box->itemText(1), QStringLiteral("Bank"));
        QCOMPARE(box->itemText(2), QStringLiteral("Home"));
        QCOMPARE(box->itemData(2).toInt(), 9);
        QCOMPARE(box->itemText(3), QStringLiteral("Work"));
        QCOMPARE(box->currentText(), current);
        QCOMPARE(dialog.groupName(), current);
        // The number comes from the data of the current item, so it must match the item shown even
        // when the given number was unknown.
        QCOMPARE(dialog.groupNumber(), box->currentData().toInt());
    }

    // Text limits, physical typing and the on-screen keys alike.
    void textFieldLimits_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        const QString zh(QChar(0x0436));
        QTest::newRow("description, 2-byte characters") << "description" << zh.repeated(128) << zh.repeated(127);
        QTest::newRow("description, 255 bytes") << "description" << QString(256, 'd') << QString(255, 'd');
        QTest::newRow("website, 255 bytes") << "website" << QString(300, 'w') << QString(255, 'w');
        QTest::newRow("login, 127 bytes") << "login" << QString(128, 'l') << QString(127, 'l');
        // The login limit is 127 bytes: 63 two-byte characters make 126, and the 64th would make
        // 128.
        QTest::newRow("login, 2-byte characters") << "login" << zh.repeated(64) << zh.repeated(63);
    }

    void textFieldLimits()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        AuthenticationDataAddingDialog dialog(someGroups(), 32);
        QVERIFY(activate(&dialog));
        // Any row name other than "description" and "website" selects the login field.
        LineEdit* edit = field == "description" ? dialog.descriptionField()
                         : field == "website"   ? dialog.websiteField()
                                                : dialog.loginField();
        focus(edit);
        // Inserted one character at a time, so that the limit is applied to each character on its
        // own. In the website row the last 45 of 300 insertions change nothing.
        for (const QChar c : typed)
            edit->insert(QString(c));
        QCOMPARE(edit->text(), kept);
        // The on-screen keys stop at the limit as well (a one-byte key still
        // fits after two-byte characters), and Backspace and Clear work on
        // the field.
        press(dialog.keyboard(), "x");
        // Compares bytes, not characters. 63 two-byte login characters make 126 bytes, which
        // leaves room for "x"; 127 one-byte characters leave none.
        const bool room = kept.toUtf8().size() < edit->maximumLength();
        QCOMPARE(edit->text(), room ? kept + "x" : kept);
        if (room)
            dialog.keyPress(VirtualKeyboard::Backspace);
        // If "x" went in, the Backspace before this one has removed it, so in every row this one
        // takes the last character of the kept text, be it one byte or two.
        dialog.keyPress(VirtualKeyboard::Backspace);
        QCOMPARE(edit->text(), kept.chopped(1));
        press(dialog.keyboard(), "x");
        QCOMPARE(edit->text(), kept.chopped(1) + "x");
        dialog.keyPress(VirtualKeyboard::Clear);
        QVERIFY(edit->text().isEmpty());
    }

    // Valid: a description, a login and a password equal to its
    // confirmation (both may be empty). OK and Enter follow together.
    void recordValidity()
    {
        AuthenticationDataAddingDialog dialog(someGroups(), 32);
        QVERIFY(activate(&dialog));
        VirtualKeyboard* keyboard = dialog.keyboard();
        const auto valid = [&] {
            const bool ok = okEnabled(dialog.buttonBox());
            return ok == keyboard->isEnterEnabled() ? ok : !ok;
        };
        QVERIFY(!okEnabled(dialog.buttonBox()));
        QVERIFY(!keyboard->isEnterEnabled());
        dialog.descriptionField()->setText("mail");
        QVERIFY(!valid());
        dialog.loginField()->setText("me");
        // Empty password and empty confirmation.
        QVERIFY(okEnabled(dialog.buttonBox()));
        QVERIFY(keyboard->isEnterEnabled());

        // The focus has to move before each press(), as it decides which of the two password
        // fields receives the keys.
        focus(dialog.passwordField());
        press(keyboard, "abc");
        QVERIFY(!okEnabled(dialog.buttonBox()));
        QVERIFY(!keyboard->isEnterEnabled());
        focus(dialog.confirmationField());
        // Same length as "abc" but a different last byte: both fields show three asterisks, so the
        // comparison has to be made on the bytes typed.
        press(keyboard, "abd");
        QVERIFY(!okEnabled(dialog.buttonBox()));
        QVERIFY(!keyboard->isEnterEnabled());
        dialog.keyPress(VirtualKeyboard::Backspace);
        press(keyboard, "c");
        QVERIFY(okEnabled(dialog.buttonBox()));
        QVERIFY(keyboard->isEnterEnabled());
        QCOMPARE(dialog.passwordField()->text(), QStringLiteral("***"));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(dialog.password().data()), dialog.password().size()),
                 QByteArray("abc"));

        // Matching passwords are not enough; the record becomes invalid again as soon as the login
        // is empty.
        dialog.loginField()->clear();
        QVERIFY(!okEnabled(dialog.buttonBox()));
        QVERIFY(!keyboard->isEnterEnabled());
        // Enter does nothing while the record is not valid ...
        dialog.keyPress(VirtualKeyboard::Enter);
        // The key went straight to keyPress() because a click on a disabled button does nothing in
        // Qt. This way the dialog's own handling of Enter is tested.
        QVERIFY(dialog.isVisible());
        dialog.loginField()->setText("me");
        // ... and accepts it once it is.
        keyboard->key(VirtualKeyboard::Enter)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.login(), QStringLiteral("me"));
        QCOMPARE(dialog.description(), QStringLiteral("mail"));
    }

    // The password takes 128 bytes; the 129th key is ignored. Nothing
    // typed on the computer's keyboard reaches it, and its text cannot be
    // selected.
    void passwordEntry()
    {
        AuthenticationDataAddingDialog dialog(someGroups(), 32);
        QVERIFY(activate(&dialog));
        focus(dialog.passwordField());
        QByteArray typed;
        // The letters cycle, so byte 128 is "x" (127 % 26 = 23) and byte 129 is "y" (128 % 26 =
        // 24). Comparing with the first 128 bytes shows that the "y" is dropped and nothing
        // earlier is pushed out.
        for (int i = 0; i < 129; ++i)
            typed.append(char('a' + i % 26));
        press(dialog.keyboard(), typed);
        QCOMPARE(dialog.password().size(), 128);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(dialog.password().data()), 128), typed.left(128));
        QCOMPARE(dialog.passwordField()->text(), QString(128, QLatin1Char('*')));

        QTest::keyClicks(dialog.passwordField(), "xyz");
        QCOMPARE(dialog.password().size(), 128);
        // Here a Backspace that got through would show as a size of 127.
        QTest::keyClick(dialog.passwordField(), Qt::Key_Backspace);
        QCOMPARE(dialog.password().size(), 128);
        dialog.passwordField()->selectAll();
        QVERIFY(!dialog.passwordField()->hasSelectedText());

        dialog.keyPress(VirtualKeyboard::Backspace);
        QCOMPARE(dialog.password().size(), 127);
        QCOMPARE(dialog.passwordField()->text(), QString(127, QLatin1Char('*')));
        dialog.keyPress(VirtualKeyboard::Clear);
        QCOMPARE(dialog.password().size(), 0);
        QVERIFY(dialog.passwordField()->text().isEmpty());

        // Tab on the keyboard moves on to the confirmation, which gets its
        // own bytes.
        dialog.keyPress(VirtualKeyboard::Tab);
        QCOMPARE(QApplication::focusWidget(), dialog.confirmationField());
        press(dialog.keyboard(), "q");
        QCOMPARE(dialog.confirmationField()->text(), QStringLiteral("*"));
        // Still zero, so the "q" went to the confirmation alone and the two fields do not share a
        // buffer.
        QCOMPARE(dialog.password().size(), 0);
    }

    // The focused field is highlighted; leaving it brings back the normal look.
    void focusHighlight()
    {
        AuthenticationDataAddingDialog dialog(someGroups(), 32);
        QVERIFY(activate(&dialog));
        // Taken from the description field and later compared with the login field, so the test
        // relies on both having the same normal style sheet.
        const QString normal = dialog.descriptionField()->styleSheet();
        focus(dialog.groupBox());
        QCOMPARE(dialog.groupBox()->styleSheet(), QStringLiteral("QComboBox { background-color: aqua; }"));
        // With the combo box focused, keys go to no field.
        press(dialog.keyboard(), "z");
        QVERIFY(dialog.descriptionField()->text().isEmpty());
        focus(dialog.loginField());
        // The combo box returns to an empty style sheet, while a line edit returns to the normal
        // one read above.
        QVERIFY(dialog.groupBox()->styleSheet().isEmpty());
        QCOMPARE(dialog.loginField()->styleSheet(), QStringLiteral("QLineEdit { background-color: aqua; }"));
        focus(dialog.passwordField());
        QCOMPARE(dialog.loginField()->styleSheet(), normal);
        QCOMPARE(dialog.passwordField()->styleSheet(), QStringLiteral("QLineEdit { background-color: aqua; }"));
    }

    // The stored password shows as one asterisk per byte, in both fields; the
    // caller's buffer is overwritten where it was read.
    void editingShowsTheStoredRecord_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("empty") << 0;
        QTest::newRow("20 bytes") << 20;
        QTest::newRow("128 bytes, no terminator") << 128;
    }

    void editingShowsTheStoredRecord()
    {
        QFETCH(int, length);
        // The dialog is given no length. A zero byte after the password ends it, as in the 20-byte
        // row; with all 128 bytes filled there is no zero, and reading must stop at the end of the
        // buffer.
        uint8_t buffer[128];
        std::memset(buffer, 0, sizeof buffer);
        // A separate copy of the password, needed because the buffer no longer holds it once the
        // dialog has been built.
        QByteArray password;
        for (int i = 0; i < length; ++i)
            password.append(char('A' + i % 26));
        std::memcpy(buffer, password.constData(), size_t(length));

        AuthenticationDataEditingDialog dialog(someGroups(), 4, "mail", "mail.example", "me", buffer);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Authentication data adding"));
        QCOMPARE(dialog.groupBox()->currentText(), QStringLiteral("Work"));
        QCOMPARE(dialog.description(), QStringLiteral("mail"));
        QCOMPARE(dialog.website(), QStringLiteral("mail.example"));
        QCOMPARE(dialog.login(), QStringLiteral("me"));
        QCOMPARE(dialog.passwordField()->text(), QString(length, QLatin1Char('*')));
        QCOMPARE(dialog.confirmationField()->text(), QString(length, QLatin1Char('*')));
        // The asterisks prove only the length, so the bytes themselves are compared as well.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(dialog.password().data()), dialog.password().size()),
                 password);
        // The confirmation is filled along with the password, so the stored record is valid before
        // the user changes anything.
        QVERIFY(okEnabled(dialog.buttonBox()));
        // The empty row has to be left out: memcmp() over zero bytes returns 0, and the check
        // would fail.
        if (length >= 16)
            QVERIFY(std::memcmp(buffer, password.constData(), size_t(length)) != 0);
    }
};

// Supplies main() with the application object that widgets need. The moc output is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestAuthenticationDialogs)
#include "tst_authdialogs.moc"
