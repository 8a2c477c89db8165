/*
 * Checks the on-screen PIN keyboard from the outside: the characters it sends, the captions and
 * accessible names it shows, where its keys sit and how large they ask to be. The table-driven
 * tests name keys by short strings, which keyByName() turns into buttons of the keyboard under
 * test. Clicks on those buttons come back through the keyPressed signal, and the tests compare the
 * collected characters and the case state with the expected ones. Each test builds its own
 * keyboard, so no Shift or Caps state passes from one to the next.
 */
#include "dialogs/pin/VirtualKeyboard.h"
#include "dialogs/pin/VirtualKeyboardButton.h"

#include <QGridLayout>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

namespace {

// The hollow arrow marks the Shift keys while letters are lower case, the solid one while they are
// upper case; captionsFollowCase() checks the switch.
const QString lowerShift = QString(QChar(0x21E7));
const QString upperShift = QString(QChar(0x2B06));

// Lets the data tables hold plain strings instead of buttons, which don't exist yet when the rows
// are built. A null result means an unknown name, and both callers check for it before they use
// the button.
VirtualKeyboardButton* keyByName(VirtualKeyboard& keyboard, const QString& name)
{
    if (name == QLatin1String("lshift"))
        return keyboard.leftShiftKey();
    if (name == QLatin1String("rshift"))
        return keyboard.rightShiftKey();
    if (name == QLatin1String("caps"))
        return keyboard.capsKey();
    if (name == QLatin1String("bksp"))
        return keyboard.key(VirtualKeyboard::Backspace);
    if (name == QLatin1String("tab"))
        return keyboard.key(VirtualKeyboard::Tab);
    if (name == QLatin1String("clr"))
        return keyboard.key(VirtualKeyboard::Clear);
    if (name == QLatin1String("enter"))
        return keyboard.key(VirtualKeyboard::Enter);
    // A one-character name is looked up as that character, so "q" and "`" need no entry above. A
    // longer name that matched nothing gives null.
    return name.size() == 1 ? keyboard.key(name.at(0).toLatin1()) : nullptr;
}

} // namespace

class TestVirtualKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void keySequences_data();
    void keySequences();
    void captionsFollowCase();
    void russianTranslatesEveryCaption();
    void gridLayout_data();
    void gridLayout();
    void keysAreAccessibleAndTakeNoClickFocus();
    void enterCanBeDisabled();
    void keySizeHint();
};

// Each row lists the keys to click, the bytes that must arrive, and the case and pending-Shift
// state left afterwards.
void TestVirtualKeyboard::keySequences_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QByteArray>("emitted");
    QTest::addColumn<bool>("upperAfter");
    QTest::addColumn<bool>("shiftAfter");

    QTest::newRow("plain letters") << QStringList{"q", "m"} << QByteArray("qm") << false << false;
    QTest::newRow("shift letter") << QStringList{"lshift", "a", "b"} << QByteArray("Ab") << false << false;
    QTest::newRow("right shift letter") << QStringList{"rshift", "q"} << QByteArray("Q") << false << false;
    // Each Shift press flips the case, and the next letter flips it back once. Here it goes lower,
    // upper, lower, so "z" is sent, and the flip after the letter leaves upper case on.
    QTest::newRow("shift shift letter") << QStringList{"lshift", "rshift", "z"} << QByteArray("z") << true << false;
    QTest::newRow("shift pending") << QStringList{"lshift"} << QByteArray() << true << true;
    QTest::newRow("caps letter letter") << QStringList{"caps", "a", "b"} << QByteArray("AB") << true << false;
    QTest::newRow("caps caps letter") << QStringList{"caps", "caps", "a"} << QByteArray("a") << false << false;
    // Shift inverts Caps for one letter: Caps gives upper, Shift gives lower, "a" is sent, then
    // the case returns to upper and "B" follows.
    QTest::newRow("shift with caps on") << QStringList{"caps", "lshift", "a", "b"} << QByteArray("aB") << true << false;
    // Caps flips the case back to lower and also drops the pending Shift. If the Shift stayed
    // pending, the case would flip again after "a" and end as upper.
    QTest::newRow("shift then caps") << QStringList{"lshift", "caps", "a"} << QByteArray("a") << false << false;
    // A digit looks the same in both cases but still uses up the pending Shift, so the "a" after
    // it is lower case. The next row shows the same for Backspace.
    QTest::newRow("shift then digit") << QStringList{"lshift", "1", "a"} << QByteArray("1a") << false << false;
    QTest::newRow("shift then special key") << QStringList{"lshift", "bksp", "a"} << QByteArray("\ba") << false << false;
    QTest::newRow("caps leaves digits and punctuation")
        << QStringList{"caps", "`", "0", "9", "-", "=", "[", "]", "/", ";", ",", "."}
        << QByteArray("`09-=[]/;,.") << true << false;
    // The special keys send control codes: 8 for Bksp, 9 for Tab, 24 for Clr and 10 for Enter.
    QTest::newRow("special keys") << QStringList{"bksp", "tab", "clr", "enter"} << QByteArray("\x08\x09\x18\x0a")
                                  << false << false;
}

void TestVirtualKeyboard::keySequences()
{
    QFETCH(QStringList, keys);
    QFETCH(QByteArray, emitted);
    QFETCH(bool, upperAfter);
    QFETCH(bool, shiftAfter);

    VirtualKeyboard keyboard;
    QByteArray received;
    // Sender and receiver live in one thread, so the lambda runs inside each click and the bytes
    // are complete when the loop ends.
    connect(&keyboard, &VirtualKeyboard::keyPressed, this, [&](char c) { received.append(c); });
    for (const QString& name : keys) {
        VirtualKeyboardButton* key = keyByName(keyboard, name);
        QVERIFY2(key, qPrintable(name));
        QTest::mouseClick(key, Qt::LeftButton);
    }
    QCOMPARE(received, emitted);
    QCOMPARE(keyboard.isUpperCase(), upperAfter);
    QCOMPARE(keyboard.isOneShotShift(), shiftAfter);
    // Letter captions always match the case that would be sent.
    QCOMPARE(keyboard.key('g')->text(), upperAfter ? QStringLiteral("G") : QStringLiteral("g"));
}

// Walks through lower case, Caps on and Caps off again, to show that captions are refreshed in
// both directions and not just set once.
void TestVirtualKeyboard::captionsFollowCase()
{
    VirtualKeyboard keyboard;
    QCOMPARE(keyboard.key(VirtualKeyboard::Backspace)->text(), QStringLiteral("Bksp"));
    QCOMPARE(keyboard.key(VirtualKeyboard::Tab)->text(), QStringLiteral("Tab"));
    QCOMPARE(keyboard.key(VirtualKeyboard::Clear)->text(), QStringLiteral("Clr"));
    QCOMPARE(keyboard.key(VirtualKeyboard::Enter)->text(), QStringLiteral("Enter"));
    QCOMPARE(keyboard.capsKey()->text(), QStringLiteral("Caps"));
    QCOMPARE(keyboard.leftShiftKey()->text(), lowerShift + QStringLiteral(" Shift"));
    QCOMPARE(keyboard.rightShiftKey()->text(), QStringLiteral("Shift ") + lowerShift);

    keyboard.capsKey()->click();
    QCOMPARE(keyboard.leftShiftKey()->text(), upperShift + QStringLiteral(" Shift"));
    QCOMPARE(keyboard.rightShiftKey()->text(), QStringLiteral("Shift ") + upperShift);
    for (char c = 'a'; c <= 'z'; ++c) {
        QVERIFY(keyboard.key(c));
        // Upper-case ASCII letters lie 32 below the lower-case ones: 'a' is 97 and 'A' is 65. The
        // key is still looked up by its lower-case letter while Caps is on.
        QCOMPARE(keyboard.key(c)->text(), QString(QLatin1Char(char(c - 32))));
    }
    QCOMPARE(keyboard.key('1')->text(), QStringLiteral("1"));
    QCOMPARE(keyboard.key(';')->text(), QStringLiteral(";"));

    keyboard.capsKey()->click();
    QCOMPARE(keyboard.key('a')->text(), QStringLiteral("a"));
    QCOMPARE(keyboard.leftShiftKey()->text(), lowerShift + QStringLiteral(" Shift"));
}

void TestVirtualKeyboard::russianTranslatesEveryCaption()
{
    // All the special keys' captions are translated, or the Russian
    // keyboard mixes two languages.
    QTranslator russian;
    // Fails if the Russian translation isn't built into the resources of the test program; without
    // this check the captions would just stay untranslated.
    QVERIFY(russian.load(QStringLiteral("Tavrix_manager_ru"), QStringLiteral(":/translations")));
    QCoreApplication::installTranslator(&russian);
    VirtualKeyboard keyboard;
    // The translator is installed only while the keyboard is built, so the captions compared below
    // are those looked up during construction.
    QCoreApplication::removeTranslator(&russian);
    const QList<QPair<QString, QString>> captions = {
        {keyboard.key(VirtualKeyboard::Backspace)->text(), QStringLiteral("Забой")},
        {keyboard.key(VirtualKeyboard::Tab)->text(), QStringLiteral("Таб")},
        {keyboard.key(VirtualKeyboard::Clear)->text(), QStringLiteral("Сброс")},
        {keyboard.key(VirtualKeyboard::Enter)->text(), QStringLiteral("Ввод")},
        {keyboard.capsKey()->text(), QStringLiteral("Регистр")},
        {keyboard.leftShiftKey()->text(), lowerShift + QStringLiteral(" Шифт")},
        {keyboard.rightShiftKey()->text(), QStringLiteral("Шифт ") + lowerShift},
    };
    for (const auto& caption : captions)
        QCOMPARE(caption.first, caption.second);
}

void TestVirtualKeyboard::gridLayout_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("span");

    // The rows pick keys at the ends of each run, which pins the keys between them too. Spans must
    // fill 15 columns: in row 0, 13 single keys take columns 0 to 12 and Bksp takes 13 and 14.
    QTest::newRow("`") << "`" << 0 << 0 << 1;
    QTest::newRow("0 before 1") << "0" << 0 << 1 << 1;
    QTest::newRow("9") << "9" << 0 << 10 << 1;
    QTest::newRow("=") << "=" << 0 << 12 << 1;
    QTest::newRow("Bksp") << "bksp" << 0 << 13 << 2;
    QTest::newRow("Tab") << "tab" << 1 << 0 << 1;
    QTest::newRow("q") << "q" << 1 << 1 << 1;
    QTest::newRow("p") << "p" << 1 << 10 << 1;
    QTest::newRow("/") << "/" << 1 << 13 << 1;
    QTest::newRow("Clr") << "clr" << 1 << 14 << 1;
    QTest::newRow("Caps") << "caps" << 2 << 0 << 2;
    QTest::newRow("a") << "a" << 2 << 2 << 1;
    QTest::newRow(";") << ";" << 2 << 11 << 1;
    QTest::newRow("Enter") << "enter" << 2 << 12 << 3;
    QTest::newRow("left Shift") << "lshift" << 3 << 0 << 3;
    QTest::newRow("z") << "z" << 3 << 3 << 1;
    QTest::newRow(".") << "." << 3 << 11 << 1;
    QTest::newRow("right Shift") << "rshift" << 3 << 12 << 3;
}

void TestVirtualKeyboard::gridLayout()
{
    QFETCH(QString, key);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, span);

    VirtualKeyboard keyboard;
    auto* grid = qobject_cast<QGridLayout*>(keyboard.layout());
    QVERIFY(grid);
    QCOMPARE(grid->horizontalSpacing(), 0);
    QCOMPARE(grid->verticalSpacing(), 0);
    // With this constraint the layout holds the keyboard at its size hint, so it can't be
    // stretched or squeezed.
    QCOMPARE(grid->sizeConstraint(), QLayout::SetFixedSize);
    QCOMPARE(grid->columnCount(), 15);
    QCOMPARE(grid->rowCount(), 4);
    VirtualKeyboardButton* button = keyByName(keyboard, key);
    QVERIFY(button);
    // The starting values match no row of the table, so a position that is never filled in fails
    // the comparisons.
    int r = -1, c = -1, rs = 0, cs = 0;
    grid->getItemPosition(grid->indexOf(button), &r, &c, &rs, &cs);
    QCOMPARE(r, row);
    QCOMPARE(c, column);
    QCOMPARE(cs, span);
    QCOMPARE(rs, 1);
}

void TestVirtualKeyboard::keysAreAccessibleAndTakeNoClickFocus()
{
    VirtualKeyboard keyboard;
    const QList<VirtualKeyboardButton*> keys = keyboard.findChildren<VirtualKeyboardButton*>();
    QCOMPARE(keys.size(), 52); // 45 characters, Bksp, Tab, Clr, Enter, Caps and two Shift keys
    QSet<QString> names;
    for (VirtualKeyboardButton* key : keys) {
        // Reached by Tab, never by a click, which leaves the focus in the PIN field.
        QCOMPARE(key->focusPolicy(), Qt::TabFocus);
        QVERIFY2(!key->accessibleName().isEmpty(), qPrintable(key->text()));
        // The set drops repeated names, so two keys sharing one would leave it smaller than the
        // key list.
        names.insert(key->accessibleName());
    }
    QCOMPARE(names.size(), keys.size()); // a screen reader can tell every key apart
    QCOMPARE(keyboard.key(VirtualKeyboard::Backspace)->accessibleName(), QStringLiteral("Backspace"));
    QCOMPARE(keyboard.leftShiftKey()->accessibleName(), QStringLiteral("Left Shift"));
    QCOMPARE(keyboard.key('/')->accessibleName(), QStringLiteral("Slash"));
    keyboard.capsKey()->click();
    // The accessible name of a letter follows the case, as its caption does.
    QCOMPARE(keyboard.key('k')->accessibleName(), QStringLiteral("K"));
}

// Clicks Enter while it is disabled and again after enabling it; the count of 0 and then 1 shows
// that the first click was neither sent nor kept for later.
void TestVirtualKeyboard::enterCanBeDisabled()
{
    VirtualKeyboard keyboard;
    QSignalSpy spy(&keyboard, &VirtualKeyboard::keyPressed);
    keyboard.setEnterEnabled(false);
    QVERIFY(!keyboard.isEnterEnabled());
    QVERIFY(keyboard.key('1')->isEnabled());
    QTest::mouseClick(keyboard.key(VirtualKeyboard::Enter), Qt::LeftButton);
    QCOMPARE(spy.count(), 0);
    keyboard.setEnterEnabled(true);
    QTest::mouseClick(keyboard.key(VirtualKeyboard::Enter), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<char>(), char(10));
}

// Measures against a plain QToolButton with the same text, so the check holds whatever font or
// style is in use.
void TestVirtualKeyboard::keySizeHint()
{
    VirtualKeyboard keyboard;
    VirtualKeyboardButton* key = keyboard.key('1');
    QToolButton plain;
    plain.setText(key->text());
    const QSize base = plain.sizeHint();
    QCOMPARE(key->sizeHint().height(), base.height() + 20);
    // A key is at least as wide as it is high. With a plain button of 24 by 22, the height is 42
    // and the width max(24, 42) = 42; a plain width of 60 would stay 60.
    QCOMPARE(key->sizeHint().width(), qMax(base.width(), base.height() + 20));
    QCOMPARE(key->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(key->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
}

// Widgets need an application object, which this macro creates before it runs the tests.
QTEST_MAIN(TestVirtualKeyboard)
#include "tst_virtualkeyboard.moc"
