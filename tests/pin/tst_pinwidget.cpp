/*
 * Drives the PIN entry widget the way a person would, by focusing fields and clicking keys of its
 * on-screen keyboard, and compares the labels, styles, signals and stored bytes with expected
 * values. Key clicks go to whichever field has the focus, so tests that type first wait for an
 * active window and then move the focus. Tests with a table come in pairs: the _data slot fills
 * the columns and the slot of the same name fetches them row by row. The probe is used where a
 * test needs the confirmation entry or the address of a buffer. Each test builds its own widget,
 * so no entry carries over.
 */
#include "PinTestSupport.h"
#include "PinWidgetTestProbe.h"
#include "tests/support/LockedMemory.h"

#include "dialogs/pin/PinWidget.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <cstring>

using NS_PinDialog::PinWidget;
using NS_PinDialog::PinWidgetTestProbe;

namespace {

// Style sheets are compared as plain strings, so the widget has to set exactly this text on the
// focused field; even different spacing would fail.
const QString aquaEdit = QStringLiteral("QLineEdit { background-color: aqua; }");

// A shown, active widget, so that focus changes happen as for a person.
struct Shown
{
    // The null parent makes the widget a window of its own, which is what lets it become the
    // active window.
    explicit Shown(int purpose, int minimum = 4,
                   QDialogButtonBox::StandardButtons buttons = QDialogButtonBox::Ok | QDialogButtonBox::Cancel)
        : widget(purpose, minimum, nullptr, buttons)
    {
        // Showing comes first because a hidden window cannot be activated. Activation may finish
        // only later in the event loop, so construction alone proves nothing; callers check
        // active() before they rely on the focus.
        widget.show();
        QApplication::setActiveWindow(&widget);
    }
    // Runs the event loop until the window is active and returns false on timeout.
    // QApplication::focusWidget() reports the focus of the active window, so a test that skipped
    // this could see null or a stale widget.
    bool active() { return QTest::qWaitForWindowActive(&widget); }
    PinWidget widget;
};

// Where a buffer's bytes live (QCOMPARE on char pointers would compare strings).
const void* storageOf(const QByteArray& buffer)
{
    // constData() does not detach, and the parameter is a reference, so this is the address of the
    // buffer's real storage. A non-const data() could copy a shared buffer first and report the
    // address of the copy.
    return buffer.constData();
}

// Returns whether the focus really arrived, which fails for a disabled widget or an inactive
// window. The widget must not be null; typeInto checks that before calling.
bool focusOn(QWidget* w)
{
    w->setFocus(Qt::TabFocusReason);
    return QApplication::focusWidget() == w;
}

// Types through the on-screen keyboard after focusing the field. The steps are chained with &&, so
// nothing is typed if the field is missing or refuses the focus.
bool typeInto(PinWidget& widget, QLineEdit* field, const QByteArray& text)
{
    // Empty text succeeds before the field is looked at. A table row can therefore pair an empty
    // entry with a field its purpose does not have; text for a missing field still returns false.
    if (text.isEmpty())
        return true;
    return field && focusOn(field) && PinTest::typeOnKeyboard(widget.keyboard(), text);
}

} // namespace

// Qt Test runs the private slots in the order declared here, starting with initTestCase. A slot
// ending in _data is not a test itself; it runs just before its partner to fill the table.
class TestPinWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fieldsPerPurpose_data();
    void fieldsPerPurpose();
    void layoutOrderGapsAndAlignment_data();
    void layoutOrderGapsAndAlignment();
    void toolTips_data();
    void toolTips();
    void completeness_data();
    void completeness();
    void typingKeepsFocusAndTarget();
    void clearBackspaceAndMaximum();
    void tabMovesFocusAndHighlight();
    void physicalKeyboardCannotType();
    void selectionIsDropped();
    void loginSelector();
    void loginSelectorPopup();
    void wrongPinMessage_data();
    void wrongPinMessage();
    void resetWipesBuffersButKeepsMessage();
    void callerCopiesLeaveStorageInPlace();
    void buttonsAndEnterEmitCompleted();
};

// Runs once before the other slots, and a failure here stops the whole suite. With
// QT_SCALE_FACTOR=2 the application must report a ratio of 2; without the variable that check is
// skipped.
void TestPinWidget::initTestCase()
{
    // Before any widget exists: the login values are usable by name from the start.
    QVERIFY(QMetaType::type("NS_PinDialog::Login") != QMetaType::UnknownType);
    // QSignalSpy keeps signal arguments as QVariants, so this type has to be known to the
    // meta-type system before buttonsAndEnterEmitCompleted can read the buttons back.
    QVERIFY(QMetaType::type("QDialogButtonBox::StandardButtons") != QMetaType::UnknownType);
    // The suite runs again at twice the device pixel ratio; that run must really get it.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
        QCOMPARE(qApp->devicePixelRatio(), qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
}

// The labels column lists the rows from top to bottom. The kind column is the integer value of
// currentPinKind(): 0 for the administrator and 1 for the user, also for purposes that ask for no
// current PIN.
void TestPinWidget::fieldsPerPurpose_data()
{
    QTest::addColumn<int>("purpose");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<int>("kind");

    QTest::newRow("1") << int(PinPurposeUser) << QStringList{"User PIN"} << 1;
    QTest::newRow("2") << int(PinPurposeAdmin) << QStringList{"Administrator PIN"} << 0;
    QTest::newRow("4") << int(PinPurposeNewUser) << QStringList{"User PIN", "User PIN confirmation"} << 1;
    QTest::newRow("8") << int(PinPurposeNewAdmin) << QStringList{"Administrator PIN", "Administrator PIN confirmation"} << 0;
    QTest::newRow("16") << int(PinPurposeAdminNewUser) << QStringList{"Current administrator PIN", "New user PIN", "New user PIN confirmation"} << 0;
    QTest::newRow("32") << int(PinPurposeUserNewUser) << QStringList{"Current user PIN", "New user PIN", "New user PIN confirmation"} << 1;
    // The same labels and kind as row 16 with a Login row on top, because the selector starts on
    // the administrator. loginSelector() covers what changes when the user is chosen.
    QTest::newRow("48") << int(PinPurposeSelectableNewUser)
                        << QStringList{"Login", "Current administrator PIN", "New user PIN", "New user PIN confirmation"}
                        << 0;
    QTest::newRow("64") << int(PinPurposeAdminNewAdmin)
                        << QStringList{"Current administrator PIN", "New administrator PIN",
                                       "New administrator PIN confirmation"}
                        << 0;
    QTest::newRow("128") << int(PinPurposeNewAlarm) << QStringList{"Alarm PIN", "Alarm PIN confirmation"} << 1;
    QTest::newRow("256") << int(PinPurposeUserNewAlarm) << QStringList{"User PIN", "Alarm PIN", "Alarm PIN confirmation"} << 1;
    // A value the widget does not know must still construct: no labelled rows, and a kind of 0.
    QTest::newRow("unknown") << 3 << QStringList{} << 0;
}

// The widget is never shown here, so visibility and positions have to be obtained in ways that
// work on a hidden window.
void TestPinWidget::fieldsPerPurpose()
{
    QFETCH(int, purpose);
    QFETCH(QStringList, labels);
    QFETCH(int, kind);

    PinWidget widget(purpose, 4);
    QCOMPARE(widget.purpose(), purpose);
    QCOMPARE(int(widget.currentPinKind()), kind);
    QCOMPARE(widget.currentMaximumLength(), 16);
    QCOMPARE(widget.newMaximumLength(), 16);

    // Labels from top to bottom, each the buddy of its field.
    QList<QLabel*> rowLabels;
    // Only labels with a buddy count as rows. This leaves out labels that belong to no field, such
    // as the message label, whose text is in none of the expected lists.
    for (QLabel* label : widget.findChildren<QLabel*>()) {
        if (label->buddy())
            rowLabels.append(label);
    }
    // A hidden widget has not been laid out yet, so its labels would have no distinct positions.
    // Activating the layout gives them real y values, without which the sort below would mean
    // nothing.
    widget.layout()->activate();
    std::sort(rowLabels.begin(), rowLabels.end(), [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
    QStringList texts;
    for (QLabel* label : rowLabels)
        texts << label->text();
    QCOMPARE(texts, labels);

    const bool hasLogin = purpose == PinPurposeSelectableNewUser;
    QCOMPARE(widget.loginSelector() != nullptr, hasLogin);
    for (QLineEdit* field : widget.findChildren<QLineEdit*>()) {
        if (field->parent() != &widget)
            continue; // the selector's own editor, if any
        // Read-only stops the line edit's own key handling, so characters can come only from the
        // widget's code.
        QVERIFY(field->isReadOnly());
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        QVERIFY(!field->accessibleName().isEmpty());
    }
    // isVisible() would be false for every child of a hidden window. isVisibleTo() asks whether
    // the label would appear once the widget is shown, which is the real question here.
    QVERIFY(!widget.messageLabel()->isVisibleTo(&widget));
    QCOMPARE(widget.messageLabel()->styleSheet(), QStringLiteral("color: rgb(255, 0, 0);"));
    // With this constraint the window keeps to the layout's size hint, so it follows along when a
    // row such as the message appears.
    QCOMPARE(widget.layout()->sizeConstraint(), QLayout::SetFixedSize);
}

void TestPinWidget::layoutOrderGapsAndAlignment_data()
{
    QTest::addColumn<int>("purpose");
    QTest::addColumn<bool>("message");
    QTest::newRow("one field, message") << int(PinPurposeUser) << true;
    QTest::newRow("login row, no message") << int(PinPurposeSelectableNewUser) << false;
    QTest::newRow("alarm, message") << int(PinPurposeUserNewAlarm) << true;
}

// Positions are measured on an exposed window, since geometry is final only after the layout has
// run. The message is set before show() so that it takes part in that first layout.
void TestPinWidget::layoutOrderGapsAndAlignment()
{
    QFETCH(int, purpose);
    QFETCH(bool, message);

    PinWidget w(purpose, 4, nullptr, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    if (message)
        w.showWrongPin(2);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    QList<QWidget*> rows; // the selector and the fields, top to bottom
    // The order of this list is the expected order on screen. Accessors return null for rows a
    // purpose lacks, and those are skipped, so rows holds what is really there.
    for (QWidget* field : std::initializer_list<QWidget*>{w.loginSelector(), w.currentPinField(), w.newPinField(),
                                                          w.confirmationField()}) {
        if (field)
            rows.append(field);
    }
    QList<QLabel*> labels;
    for (QWidget* field : rows) {
        // The list is kept in a const local so that begin() and end() belong to the same container
        // and the iterator stays valid until the label has been appended.
        const QList<QLabel*> all = w.findChildren<QLabel*>();
        const auto label = std::find_if(all.begin(), all.end(), [field](QLabel* l) { return l->buddy() == field; });
        QVERIFY(label != all.end());
        labels.append(*label);
    }
    for (int i = 0; i < rows.size(); ++i) {
        // Label right-aligned against its field, fields left-aligned in one column.
        QCOMPARE(labels.at(i)->geometry().right(), labels.first()->geometry().right());
        // QRect::right() is the last pixel inside the rectangle. A label at x 10 with width 50
        // ends at 59, so a field starting at 60 passes and one starting at 59 overlaps and fails.
        QVERIFY(labels.at(i)->geometry().right() < rows.at(i)->x());
        QCOMPARE(rows.at(i)->x(), rows.first()->x());
        // One pixel of tolerance allows for integer rounding: a label and a field whose heights
        // differ by an odd number cannot share an exact centre.
        QVERIFY(qAbs(labels.at(i)->geometry().center().y() - rows.at(i)->geometry().center().y()) <= 1);
        if (i > 0)
            QVERIFY(rows.at(i)->y() > rows.at(i - 1)->geometry().bottom());
    }

    // The area inside the layout margins. Centring and the right edge of the message are measured
    // against it rather than against the whole window.
    const QRect area = w.contentsRect().marginsRemoved(w.layout()->contentsMargins());
    const QRect buttons = w.buttonBox()->geometry();
    const QRect keys = w.keyboard()->geometry();
    // bottom() is the last row of pixels inside the field, so a difference of 11 leaves 10 free
    // rows. More than 10 here therefore means a gap of at least 10 pixels.
    QVERIFY(buttons.top() - rows.last()->geometry().bottom() > 10);
    QVERIFY(qAbs(buttons.center().x() - area.center().x()) <= 1);
    QVERIFY(qAbs(keys.center().x() - area.center().x()) <= 1);
    // Holds the lower edge of whatever sits directly above the keyboard: the buttons, or the
    // message once it is shown. The geometry of a hidden message is not read, since it says
    // nothing about the layout.
    int aboveKeys = buttons.bottom();
    QCOMPARE(w.messageLabel()->isVisible(), message);
    if (message) {
        const QRect text = w.messageLabel()->geometry();
        QVERIFY(text.top() > buttons.bottom());
        QCOMPARE(text.right(), area.right());
        aboveKeys = text.bottom();
    }
    // As with the gap above the buttons, a difference of 21 is the smallest that passes and leaves
    // 20 free rows.
    QVERIFY(keys.top() - aboveKeys > 20);
}

// A negative minimum means there is none and drops the "min." part, while 0 is a real limit and is
// spelled out as "min. 0". The words "not set or" belong to the alarm PIN and its confirmation,
// but not to the current PIN asked for in the same dialog.
void TestPinWidget::toolTips_data()
{
    QTest::addColumn<int>("purpose");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("toolTip");

    QTest::newRow("user PIN") << int(PinPurposeUser) << 4 << "currentPinField" << "User PIN (min. 4 and max. 16 characters)";
    QTest::newRow("new admin PIN") << int(PinPurposeAdminNewAdmin) << 4 << "newPinField"
                                   << "New administrator PIN (min. 4 and max. 16 characters)";
    QTest::newRow("alarm PIN") << int(PinPurposeNewAlarm) << 4 << "newPinField"
                               << "Alarm PIN (not set or min. 4 and max. 16 characters)";
    QTest::newRow("alarm confirmation") << int(PinPurposeUserNewAlarm) << 4 << "confirmationField"
                                        << "Alarm PIN confirmation (not set or min. 4 and max. 16 characters)";
    QTest::newRow("current before alarm") << int(PinPurposeUserNewAlarm) << 4 << "currentPinField"
                                          << "User PIN (min. 4 and max. 16 characters)";
    QTest::newRow("no minimum") << int(PinPurposeAdmin) << -1 << "currentPinField" << "Administrator PIN (max. 16 characters)";
    QTest::newRow("no minimum, alarm") << int(PinPurposeNewAlarm) << -1 << "newPinField" << "Alarm PIN (not set or max. 16 characters)";
    QTest::newRow("minimum zero") << int(PinPurposeNewUser) << 0 << "confirmationField"
                                  << "User PIN confirmation (min. 0 and max. 16 characters)";
}

void TestPinWidget::toolTips()
{
    QFETCH(int, purpose);
    QFETCH(int, minimum);
    QFETCH(QString, field);
    QFETCH(QString, toolTip);

    PinWidget widget(purpose, minimum);
    // The field is looked up by its object name, so these names are part of what the test fixes.
    // Renaming one fails at the next check instead of dereferencing null.
    auto* edit = widget.findChild<QLineEdit*>(field);
    QVERIFY(edit);
    QCOMPARE(edit->toolTip(), toolTip);
}

// Row names start with the purpose, followed by the case. The minimum is 4 throughout, the default
// of Shown. An empty entry means nothing is typed, whether or not the purpose has that field.
void TestPinWidget::completeness_data()
{
    QTest::addColumn<int>("purpose");
    QTest::addColumn<QByteArray>("current");
    QTest::addColumn<QByteArray>("fresh");
    QTest::addColumn<QByteArray>("confirmation");
    QTest::addColumn<bool>("complete");

    QTest::newRow("1 empty") << int(PinPurposeUser) << QByteArray() << QByteArray() << QByteArray() << false;
    QTest::newRow("1 three") << int(PinPurposeUser) << QByteArray("123") << QByteArray() << QByteArray() << false;
    QTest::newRow("1 four") << int(PinPurposeUser) << QByteArray("1234") << QByteArray() << QByteArray() << true;
    QTest::newRow("2 sixteen") << int(PinPurposeAdmin) << QByteArray("abcdefghijklmnop") << QByteArray() << QByteArray() << true;
    QTest::newRow("4 equal") << int(PinPurposeNewUser) << QByteArray() << QByteArray("1234") << QByteArray("1234") << true;
    // Equal entries are not enough: both have 3 characters, one below the minimum.
    QTest::newRow("4 equal short") << int(PinPurposeNewUser) << QByteArray() << QByteArray("123") << QByteArray("123") << false;
    QTest::newRow("4 no confirmation") << int(PinPurposeNewUser) << QByteArray() << QByteArray("1234") << QByteArray() << false;
    // The two entries differ only in the case of the last letter, so the comparison must be
    // case-sensitive.
    QTest::newRow("8 case differs") << int(PinPurposeNewAdmin) << QByteArray() << QByteArray("abcd") << QByteArray("abcD") << false;
    QTest::newRow("16 all set") << int(PinPurposeAdminNewUser) << QByteArray("8765") << QByteArray("1234") << QByteArray("1234") << true;
    QTest::newRow("16 short current") << int(PinPurposeAdminNewUser) << QByteArray("876") << QByteArray("1234") << QByteArray("1234") << false;
    // Both entries have the full 16 characters and differ in the last one, 6 against 7. A
    // comparison that stopped early would call them equal.
    QTest::newRow("32 differ long") << int(PinPurposeUserNewUser) << QByteArray("1234") << QByteArray("1234567890123456")
                                    << QByteArray("1234567890123457") << false;
    // Both entries reach the minimum, but 1234 is only the start of 12345. Comparing just the
    // shorter length would wrongly accept the pair.
    QTest::newRow("32 prefix") << int(PinPurposeUserNewUser) << QByteArray("1234") << QByteArray("12345") << QByteArray("1234") << false;
    QTest::newRow("48 all set") << int(PinPurposeSelectableNewUser) << QByteArray("8765") << QByteArray("1234") << QByteArray("1234") << true;
    QTest::newRow("64 no current") << int(PinPurposeAdminNewAdmin) << QByteArray() << QByteArray("1234") << QByteArray("1234") << false;
    // The alarm PIN may stay unset, so two empty entries are complete. Once either is filled, both
    // must match and reach the minimum, as the next rows show.
    QTest::newRow("128 both empty") << int(PinPurposeNewAlarm) << QByteArray() << QByteArray() << QByteArray() << true;
    QTest::newRow("128 only new") << int(PinPurposeNewAlarm) << QByteArray() << QByteArray("1234") << QByteArray() << false;
    QTest::newRow("128 only confirmation") << int(PinPurposeNewAlarm) << QByteArray() << QByteArray() << QByteArray("1234") << false;
    QTest::newRow("128 short pair") << int(PinPurposeNewAlarm) << QByteArray() << QByteArray("12") << QByteArray("12") << false;
    QTest::newRow("128 pair") << int(PinPurposeNewAlarm) << QByteArray() << QByteArray("1234") << QByteArray("1234") << true;
    // Leaving the alarm PIN unset does not excuse the current PIN: 4 characters make this
    // complete, while 3 in the next row do not.
    QTest::newRow("256 alarm empty") << int(PinPurposeUserNewAlarm) << QByteArray("1234") << QByteArray() << QByteArray() << true;
    QTest::newRow("256 short current") << int(PinPurposeUserNewAlarm) << QByteArray("123") << QByteArray() << QByteArray() << false;
    QTest::newRow("256 half alarm") << int(PinPurposeUserNewAlarm) << QByteArray("1234") << QByteArray("5678") << QByteArray() << false;
    QTest::newRow("256 alarm set") << int(PinPurposeUserNewAlarm) << QByteArray("1234") << QByteArray("5678") << QByteArray("5678") << true;
    // Nothing is missing from a widget without fields, yet an unknown purpose must not count as
    // complete.
    QTest::newRow("unknown purpose") << 3 << QByteArray() << QByteArray() << QByteArray() << false;
}

void TestPinWidget::completeness()
{
    QFETCH(int, purpose);
    QFETCH(QByteArray, current);
    QFETCH(QByteArray, fresh);
    QFETCH(QByteArray, confirmation);
    QFETCH(bool, complete);

    Shown shown(purpose);
    QVERIFY(shown.active());
    PinWidget& w = shown.widget;
    // The spy is attached before typing so that it records the signals of each key.
    QSignalSpy spy(&w, &PinWidget::pinCompleteChaged);
    QVERIFY(typeInto(w, w.currentPinField(), current));
    QVERIFY(typeInto(w, w.newPinField(), fresh));
    QVERIFY(typeInto(w, w.confirmationField(), confirmation));
    // The buffers are checked first, so that a key that got lost shows up here and not as a wrong
    // completeness result.
    QCOMPARE(w.currentPin(), current);
    QCOMPARE(w.newPin(), fresh);
    QCOMPARE(PinWidgetTestProbe::confirmation(w), confirmation);

    // The OK button and the keyboard's Enter key have to agree with isComplete(). Cancel stays
    // enabled whatever has been typed.
    QCOMPARE(w.isComplete(), complete);
    QCOMPARE(w.buttonBox()->button(QDialogButtonBox::Ok)->isEnabled(), complete);
    QVERIFY(w.buttonBox()->button(QDialogButtonBox::Cancel)->isEnabled());
    QCOMPARE(w.keyboard()->isEnterEnabled(), complete);
    // Typing must emit the signal even when the result stays false, as in the row "1 three", so it
    // is not tied to a change of state. The last emission has to match the final state. Rows that
    // type nothing require no signal.
    if (!(current + fresh + confirmation).isEmpty()) {
        QVERIFY(spy.count() > 0);
        QCOMPARE(spy.last().at(0).toBool(), complete);
    }
}

// Clicks real mouse events on the keys, which would move the focus if a key accepted it. The
// characters must all land in the one focused field.
void TestPinWidget::typingKeepsFocusAndTarget()
{
    Shown shown(PinPurposeUserNewUser);
    QVERIFY(shown.active());
    PinWidget& w = shown.widget;
    QVERIFY(focusOn(w.newPinField()));
    QTest::mouseClick(w.keyboard()->key('7'), Qt::LeftButton);
    // Shift turns the x that follows into X. The later click on the caps key changes the
    // keyboard's state but must add no character, so two remain.
    QTest::mouseClick(w.keyboard()->leftShiftKey(), Qt::LeftButton);
    QTest::mouseClick(w.keyboard()->key('x'), Qt::LeftButton);
    QTest::mouseClick(w.keyboard()->capsKey(), Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), w.newPinField());
    QCOMPARE(w.newPin(), QByteArray("7X"));
    // The field's text holds one asterisk per character, not the PIN. The typed characters are
    // read from newPin().
    QCOMPARE(w.newPinField()->text(), QStringLiteral("**"));
    QVERIFY(w.currentPin().isEmpty());
    QVERIFY(PinWidgetTestProbe::confirmation(w).isEmpty());
    QCOMPARE(w.newPinField()->styleSheet(), aquaEdit);
}

void TestPinWidget::clearBackspaceAndMaximum()
{
    Shown shown(PinPurposeUserNewUser);
    QVERIFY(shown.active());
    PinWidget& w = shown.widget;
    VirtualKeyboard* keyboard = w.keyboard();
    QVERIFY(typeInto(w, w.currentPinField(), "1234"));
    QVERIFY(typeInto(w, w.newPinField(), "12345678901234567"));
    QCOMPARE(w.newPin(), QByteArray("1234567890123456")); // the 17th is dropped
    QCOMPARE(w.newPinField()->text().size(), 16);
    // All 16 show at once (the field is not scrolled), so they can be counted.
    // The scroll offset is worked out when the field paints.
    w.newPinField()->grab();
    // A point at the left edge maps to position 0 only while the first character is still there.
    // Had the field scrolled to fit 16 characters, a higher position would come back.
    QCOMPARE(w.newPinField()->cursorPositionAt(QPoint(1, w.newPinField()->height() / 2)), 0);

    QVERIFY(typeInto(w, w.confirmationField(), "ab"));
    keyboard->key(VirtualKeyboard::Backspace)->click();
    QCOMPARE(PinWidgetTestProbe::confirmation(w), QByteArray("a"));
    QCOMPARE(w.confirmationField()->text(), QStringLiteral("*"));
    keyboard->key(VirtualKeyboard::Backspace)->click();
    keyboard->key(VirtualKeyboard::Backspace)->click(); // on an empty field: nothing
    QVERIFY(PinWidgetTestProbe::confirmation(w).isEmpty());
    QVERIFY(w.confirmationField()->text().isEmpty());

    QVERIFY(focusOn(w.newPinField()));
    // Clear acts on the focused field alone, so the four characters typed into the current PIN
    // must survive in the buffer and on screen.
    keyboard->key(VirtualKeyboard::Clear)->click();
    QVERIFY(w.newPin().isEmpty());
    QVERIFY(w.newPinField()->text().isEmpty());
    QCOMPARE(w.currentPin(), QByteArray("1234")); // only the focused field
    QCOMPARE(w.currentPinField()->text(), QStringLiteral("****"));

    // No field has the focus: characters go nowhere.
    QVERIFY(focusOn(w.buttonBox()->button(QDialogButtonBox::Cancel)));
    keyboard->key('5')->click();
    keyboard->key(VirtualKeyboard::Clear)->click();
    QCOMPARE(w.currentPin(), QByteArray("1234"));
    QVERIFY(w.newPin().isEmpty());
}

// The widget is built directly instead of through Shown because the field needs a style sheet of
// its own before it first gets the focus.
void TestPinWidget::tabMovesFocusAndHighlight()
{
    PinWidget w(PinPurposeAdminNewUser, 4);
    w.currentPinField()->setStyleSheet(QStringLiteral("QLineEdit { color: navy; }"));
    // reset() asks for the focus while the window is still hidden. The checks below expect it to
    // arrive, with the highlight, once the window is active.
    w.reset();
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(QApplication::focusWidget(), w.currentPinField());
    QCOMPARE(w.currentPinField()->styleSheet(), aquaEdit);

    w.keyboard()->key(VirtualKeyboard::Tab)->click();
    QCOMPARE(QApplication::focusWidget(), w.newPinField());
    // The highlight replaces the field's own style sheet, which must come back when the focus
    // leaves. A field that had none returns to an empty one, as the new PIN field does further
    // down.
    QCOMPARE(w.currentPinField()->styleSheet(), QStringLiteral("QLineEdit { color: navy; }"));
    QCOMPARE(w.newPinField()->styleSheet(), aquaEdit);
    w.keyboard()->key('9')->click();
    QCOMPARE(w.newPin(), QByteArray("9"));

    // The physical Tab moves on as well.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.confirmationField());
    QVERIFY(w.newPinField()->styleSheet().isEmpty());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), w.newPinField());
}

// Tries plain keys, paste, space and an input method, each of which would change an ordinary line
// edit.
void TestPinWidget::physicalKeyboardCannotType()
{
    Shown shown(PinPurposeUser);
    QVERIFY(shown.active());
    PinWidget& w = shown.widget;
    w.reset();
    QLineEdit* field = w.currentPinField();
    QCOMPARE(QApplication::focusWidget(), field);
    QTest::keyClicks(field, QStringLiteral("12ab"));
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Space);
    // An input method delivers text in an event of its own, not as key presses, so blocking the
    // keys would not be enough.
    QInputMethodEvent im;
    im.setCommitString(QStringLiteral("99"));
    QApplication::sendEvent(field, &im);
    QVERIFY(field->text().isEmpty());
    QVERIFY(w.currentPin().isEmpty());
    // The on-screen keys still type.
    w.keyboard()->key('4')->click();
    QCOMPARE(w.currentPin(), QByteArray("4"));
    QCOMPARE(field->text(), QStringLiteral("*"));
}

// Tries both ways to select: from code with selectAll(), and by hand with Shift and Home. Neither
// may leave a selection behind.
void TestPinWidget::selectionIsDropped()
{
    Shown shown(PinPurposeUser);
    QVERIFY(shown.active());
    PinWidget& w = shown.widget;
    QVERIFY(typeInto(w, w.currentPinField(), "1234"));
    w.currentPinField()->selectAll();
    QVERIFY(!w.currentPinField()->hasSelectedText());
    QTest::keyClick(w.currentPinField(), Qt::Key_Home, Qt::ShiftModifier);
    QVERIFY(!w.currentPinField()->hasSelectedText());
}

void TestPinWidget::loginSelector()
{
    Shown shown(PinPurposeSelectableNewUser);
    QVERIFY(shown.active());
    PinWidget& w = shown.widget;
    QComboBox* selector = w.loginSelector();
    QVERIFY(selector);
    QCOMPARE(selector->count(), 2);
    QCOMPARE(selector->itemText(0), QStringLiteral("administrator"));
    QCOMPARE(selector->itemText(1), QStringLiteral("user"));
    // The item data carries the login value, so code need not depend on the translated text. The
    // order matters too: wrongPinMessage picks a login by index.
    QCOMPARE(selector->itemData(0).value<NS_PinDialog::Login>(), NS_PinDialog::Administrator);
    QCOMPARE(selector->itemData(1).value<NS_PinDialog::Login>(), NS_PinDialog::User);
    QCOMPARE(selector->currentIndex(), 0);
    QCOMPARE(selector->toolTip(), QStringLiteral("Select login"));

    w.reset();
    QCOMPARE(QApplication::focusWidget(), selector);
    QCOMPARE(selector->styleSheet(), QStringLiteral("QComboBox { background-color: aqua; }"));
    w.keyboard()->key('1')->click(); // the selector is no input target
    QVERIFY(w.currentPin().isEmpty());

    // Focusing the PIN field takes the highlight off the selector, which shows that only one of
    // them is marked at a time.
    QVERIFY(typeInto(w, w.currentPinField(), "4321"));
    QVERIFY(selector->styleSheet().isEmpty());
    // Changing the login must update the kind, the label and the tooltip together, while the PIN
    // typed so far stays.
    selector->setCurrentIndex(1);
    QCOMPARE(w.currentPinKind(), NS_PinDialog::User);
    QList<QLabel*> labels = w.findChildren<QLabel*>();
    // The iterator points into the local list, which is not changed afterwards, so the same label
    // can be read again after the login is switched back.
    const auto currentLabel = std::find_if(labels.begin(), labels.end(),
                                           [&](QLabel* l) { return l->buddy() == w.currentPinField(); });
    QVERIFY(currentLabel != labels.end());
    QCOMPARE((*currentLabel)->text(), QStringLiteral("Current user PIN"));
    QCOMPARE(w.currentPinField()->toolTip(), QStringLiteral("Current user PIN (min. 4 and max. 16 characters)"));
    QCOMPARE(w.currentPin(), QByteArray("4321")); // fits the maximum of either kind
    selector->setCurrentIndex(0);
    QCOMPARE(w.currentPinKind(), NS_PinDialog::Administrator);
    QCOMPARE((*currentLabel)->text(), QStringLiteral("Current administrator PIN"));
}

void TestPinWidget::loginSelectorPopup()
{
    // Opening the list moves the focus into the selector's popup and back.
    const QString aquaCombo = QStringLiteral("QComboBox { background-color: aqua; }");
    Shown shown(PinPurposeSelectableNewUser);
    QVERIFY(shown.active());
    PinWidget& w = shown.widget;
    QComboBox* selector = w.loginSelector();
    w.reset();
    QCOMPARE(QApplication::focusWidget(), selector);

    // Clicked while it has the focus (as after every reset).
    QTest::mouseClick(selector, Qt::LeftButton);
    // The popup opens and closes through the event loop, so its state is polled instead of checked
    // once.
    QTRY_VERIFY(selector->view()->isVisible());
    QCOMPARE(selector->styleSheet(), aquaCombo);
    w.keyboard()->key('1')->click(); // the list is no input target
    // The list starts at index 0, so one step down and Return select index 1, the user.
    QTest::keyClick(selector->view(), Qt::Key_Down);
    QTest::keyClick(selector->view(), Qt::Key_Return);
    QTRY_VERIFY(!selector->view()->isVisible());
    QCOMPARE(selector->currentIndex(), 1);
    QCOMPARE(w.currentPinKind(), NS_PinDialog::User);
    QTRY_COMPARE(QApplication::focusWidget(), selector);
    QCOMPARE(selector->styleSheet(), aquaCombo);
    QVERIFY(w.currentPin().isEmpty());

    // Clicked while a PIN field has the focus.
    QVERIFY(typeInto(w, w.currentPinField(), "12"));
    QTest::mouseClick(selector, Qt::LeftButton);
    QTRY_VERIFY(selector->view()->isVisible());
    QVERIFY(w.currentPinField()->styleSheet().isEmpty());
    QCOMPARE(selector->styleSheet(), aquaCombo);
    // Closes the list without choosing, after which the focus is expected on the selector and not
    // on the PIN field it came from.
    selector->hidePopup();
    QTRY_COMPARE(QApplication::focusWidget(), selector);
    QTest::keyClick(selector, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.currentPinField());
    QVERIFY(selector->styleSheet().isEmpty());
    QCOMPARE(w.currentPinField()->styleSheet(), aquaEdit);
    // Types without focusing first, so it relies on the focus that Tab just moved. The result 1234
    // also shows that the 12 entered before opening the list was kept.
    QVERIFY(PinTest::typeOnKeyboard(w.keyboard(), "34"));
    QCOMPARE(w.currentPin(), QByteArray("1234"));
}

// A loginIndex of -1 marks a purpose without a selector, which the test then leaves alone. The
// count is appended as it is, so 0 and 1 use the same wording as larger numbers.
void TestPinWidget::wrongPinMessage_data()
{
    QTest::addColumn<int>("purpose");
    QTest::addColumn<int>("loginIndex");
    QTest::addColumn<uint>("attempts");
    QTest::addColumn<QString>("message");

    QTest::newRow("user") << int(PinPurposeUser) << -1 << 2u << "Wrong user PIN entered;\nnumber of attempts left: 2";
    QTest::newRow("administrator") << int(PinPurposeAdmin) << -1 << 9u << "Wrong administrator PIN entered;\nnumber of attempts left: 9";
    QTest::newRow("change user PIN") << int(PinPurposeUserNewUser) << -1 << 1u << "Wrong user PIN entered;\nnumber of attempts left: 1";
    QTest::newRow("selected user") << int(PinPurposeSelectableNewUser) << 1 << 0u << "Wrong user PIN entered;\nnumber of attempts left: 0";
    QTest::newRow("selected administrator") << int(PinPurposeSelectableNewUser) << 0 << 3u
                                            << "Wrong administrator PIN entered;\nnumber of attempts left: 3";
}

void TestPinWidget::wrongPinMessage()
{
    QFETCH(int, purpose);
    QFETCH(int, loginIndex);
    QFETCH(uint, attempts);
    QFETCH(QString, message);

    PinWidget w(purpose, 4);
    w.show();
    if (loginIndex >= 0)
        w.loginSelector()->setCurrentIndex(loginIndex);
    QVERIFY(!w.messageLabel()->isVisible());
    // The message names the login in use at this moment, which is why the selector was set
    // beforehand.
    w.showWrongPin(attempts);
    QCOMPARE(w.messageLabel()->text(), message);
    QVERIFY(w.messageLabel()->isVisible());
}

// Looks at the raw memory behind the buffers, before and after a reset. It depends on the widget
// keeping its storage allocated: the pointers taken below are read again after the wipe.
void TestPinWidget::resetWipesBuffersButKeepsMessage()
{
    Shown shown(PinPurposeUserNewUser);
    QVERIFY(shown.active());
    PinWidget& w = shown.widget;
    const QByteArray current("Secret12");
    const QByteArray fresh("Fresh987654");
    QVERIFY(typeInto(w, w.currentPinField(), current));
    QVERIFY(typeInto(w, w.newPinField(), fresh));
    QVERIFY(typeInto(w, w.confirmationField(), fresh));
    QVERIFY(w.isComplete());
    // Taken through the probe with constData(), so no copy or detach comes between the test and
    // the widget's own bytes.
    const char* currentBytes = PinWidgetTestProbe::current(w).constData();
    const char* newBytes = PinWidgetTestProbe::fresh(w).constData();
    const char* confirmationBytes = PinWidgetTestProbe::confirmation(w).constData();
    // The typed bytes are on locked pages a core dump leaves out.
    for (const char* bytes : {currentBytes, newBytes, confirmationBytes}) {
        const QString problem = TavrixTest::lockedPagesProblem(bytes);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
    // Shown before the reset so that the end of the test can tell that the message outlives it,
    // unlike the entries.
    w.showWrongPin(2);

    w.reset();
    // The storage that held the PINs no longer holds them.
    QVERIFY(std::memcmp(currentBytes, current.constData(), size_t(current.size())) != 0);
    QVERIFY(std::memcmp(newBytes, fresh.constData(), size_t(fresh.size())) != 0);
    QVERIFY(std::memcmp(confirmationBytes, fresh.constData(), size_t(fresh.size())) != 0);
    // Not merely zeroed either: everything past the terminator is random.
    QVERIFY(std::memcmp(currentBytes + 1, QByteArray(current.size() - 1, '\0').constData(),
                        size_t(current.size() - 1)) != 0);
    QVERIFY(w.currentPin().isEmpty());
    QVERIFY(w.newPin().isEmpty());
    QVERIFY(PinWidgetTestProbe::confirmation(w).isEmpty());
    for (QLineEdit* field : {w.currentPinField(), w.newPinField(), w.confirmationField()})
        QVERIFY(field->text().isEmpty());
    QVERIFY(!w.isComplete());
    QVERIFY(!w.buttonBox()->button(QDialogButtonBox::Ok)->isEnabled());
    QCOMPARE(QApplication::focusWidget(), w.currentPinField());
    QVERIFY(w.messageLabel()->isVisible());
    QCOMPARE(w.messageLabel()->text(), QStringLiteral("Wrong user PIN entered;\nnumber of attempts left: 2"));

    // Clr scrubs what it removes as well, and typing again reuses the storage.
    QVERIFY(typeInto(w, w.newPinField(), "Another"));
    // The address has to be the one noted before the reset, so new characters go into the same
    // storage and not into a fresh block.
    QCOMPARE(storageOf(PinWidgetTestProbe::fresh(w)), static_cast<const void*>(newBytes));
    w.keyboard()->key(VirtualKeyboard::Clear)->click();
    // Byte 0 is skipped because an emptied buffer has its terminator there. The 6 bytes after it
    // held the rest of "Another".
    QVERIFY(std::memcmp(newBytes + 1, "nother", 6) != 0);
}

void TestPinWidget::callerCopiesLeaveStorageInPlace()
{
    // A caller may copy a buffer (e.g. on pinCompleteChaged) while the user
    // goes on typing, or keep its copy across a reset. Neither may move the
    // widget's storage: every move would leave PIN bytes in a block of
    // ordinary memory.
    Shown shown(PinPurposeNewUser);
    QVERIFY(shown.active());
    PinWidget& w = shown.widget;
    VirtualKeyboard* keyboard = w.keyboard();
    QVERIFY(typeInto(w, w.newPinField(), "1234"));
    // QByteArray shares its data on copy, and appending to a shared array would normally detach it
    // into a new block. Holding this copy while typing goes on provokes exactly that case.
    const QByteArray midway = w.newPin();
    QVERIFY(PinTest::typeOnKeyboard(keyboard, "5"));
    const char* storage = PinWidgetTestProbe::fresh(w).constData();
    // These 11 characters bring the 5 already there up to the maximum of 16, so the address is
    // checked over the whole range of lengths.
    QVERIFY(PinTest::typeOnKeyboard(keyboard, "67890abcdef"));
    QCOMPARE(w.newPin(), QByteArray("1234567890abcdef"));
    QCOMPARE(storageOf(PinWidgetTestProbe::fresh(w)), static_cast<const void*>(storage));

    // Shortening a shared buffer could also detach it. Another copy is held while one character is
    // removed and typed again, from 16 down to 15 and back.
    const QByteArray beforeBackspace = w.newPin();
    keyboard->key(VirtualKeyboard::Backspace)->click();
    storage = PinWidgetTestProbe::fresh(w).constData();
    QVERIFY(PinTest::typeOnKeyboard(keyboard, "f"));
    QCOMPARE(storageOf(PinWidgetTestProbe::fresh(w)), static_cast<const void*>(storage));

    const QByteArray finished = w.newPin();
    w.reset();
    QVERIFY(w.newPin().isEmpty());
    // One character is typed before the address is noted and 15 after it, filling the buffer again
    // while the copy from before the reset is still held.
    QVERIFY(typeInto(w, w.newPinField(), "z"));
    storage = PinWidgetTestProbe::fresh(w).constData();
    QVERIFY(PinTest::typeOnKeyboard(keyboard, "yxwvutsrqponmlk"));
    QCOMPARE(w.newPin(), QByteArray("zyxwvutsrqponmlk"));
    QCOMPARE(storageOf(PinWidgetTestProbe::fresh(w)), static_cast<const void*>(storage));

    // A copy shares the widget's locked bytes rather than taking them to
    // the heap: what the widget scrubs is gone from the copy as well.
    QCOMPARE(storageOf(midway), static_cast<const void*>(storage));
    QCOMPARE(storageOf(finished), static_cast<const void*>(storage));
    // The copies still point at the widget's bytes, which the reset and the new entry have
    // overwritten. A caller that needs the PIN for longer has to use it before then, since its
    // copy is no snapshot.
    QVERIFY(finished != QByteArray("1234567890abcdef"));
    QVERIFY(beforeBackspace != QByteArray("1234567890abcdef"));
}

// Checks that all ways to finish report through the same signal, and that the widget can do
// without buttons altogether.
void TestPinWidget::buttonsAndEnterEmitCompleted()
{
    {
        Shown shown(PinPurposeUser, 4, QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help);
        QVERIFY(shown.active());
        PinWidget& w = shown.widget;
        QSignalSpy spy(&w, &PinWidget::completed);
        QVERIFY(typeInto(w, w.currentPinField(), "1234"));
        // Enter is reported as OK. It needs the complete PIN typed above, because the key is
        // disabled until then.
        w.keyboard()->key(VirtualKeyboard::Enter)->click();
        QTest::mouseClick(w.buttonBox()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QTest::mouseClick(w.buttonBox()->button(QDialogButtonBox::Help), Qt::LeftButton);
        QTest::mouseClick(w.buttonBox()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        // The count is checked before the entries are read, so the loop below cannot index past
        // the end of the spy.
        QCOMPARE(spy.count(), 4);
        const QList<QDialogButtonBox::StandardButtons> expected{QDialogButtonBox::Ok, QDialogButtonBox::Cancel,
                                                                QDialogButtonBox::Help, QDialogButtonBox::Ok};
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(spy.at(i).at(0).value<QDialogButtonBox::StandardButtons>(), expected.at(i));
    }
    {
        // Embedded without buttons (as in a wizard page): no button box shown.
        PinWidget w(PinPurposeNewUser, 4, nullptr, QDialogButtonBox::NoButton);
        w.show();
        // The button box exists even with no buttons requested, so it can be called without a null
        // check; it just stays hidden.
        QVERIFY(!w.buttonBox()->isVisible());
        QVERIFY(!w.keyboard()->isEnterEnabled());
    }
}

// Creates a QApplication, which widgets need, and runs the test object. The moc output is included
// after it because the class with Q_OBJECT is declared in a source file rather than a header.
QTEST_MAIN(TestPinWidget)
#include "tst_pinwidget.moc"
