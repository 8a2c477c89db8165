/*
 * Lays out the on-screen keys in a four-row grid and turns a click on a key into a keyPressed
 * signal with that key's character or control code. Keys with a nonzero code end in
 * buttonClicked(), which applies the letter case; Caps and Shift carry code 0 and have slots that
 * only change the case. The click slots share two flags, m_upperCase and m_oneShotShift, and
 * switchCase() refreshes the captions whenever the first one flips. Separately, an event filter on
 * the buttons moves the focus with the arrow keys, working from grid positions.
 */
#include "dialogs/pin/VirtualKeyboard.h"

#include "dialogs/pin/VirtualKeyboardButton.h"

#include <QGridLayout>
#include <QKeyEvent>

#include <cmath>

namespace {

// The shift symbol shows the letter case. Standard arrows (present in the
// DejaVu fonts the program ships with) rather than private-use code points,
// which no installed font draws: outlined while the letters are lower case,
// filled while they are upper case.
const QChar lowerCaseShiftSymbol(0x21E7);
const QChar upperCaseShiftSymbol(0x2B06);

// Control codes, digits, punctuation and the code 0 fail this test, so they are never shifted or
// relabelled.
bool isLowerLetter(char c)
{
    return c >= 'a' && c <= 'z';
}

} // namespace

VirtualKeyboard::VirtualKeyboard(QWidget* parent)
    : QWidget(parent)
{
    // Must be installed before the first addKey(): that method and neighbour() cast layout() back
    // to a QGridLayout without a check.
    auto* grid = new QGridLayout(this);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    grid->setContentsMargins(0, 0, 0, 0);

    // Row 0: ` 0-9 - = Bksp
    int column = 0;
    addKey(0, column++, 1, '`', QString(), tr("Grave accent"));
    for (char c = '0'; c <= '9'; ++c)
        addKey(0, column++, 1, c, QString(), QString(QLatin1Char(c)));
    addKey(0, column++, 1, '-', QString(), tr("Minus"));
    addKey(0, column++, 1, '=', QString(), tr("Equals"));
    // Starts at column 13 and spans 2, so the row ends at column 14. The other rows fill the same
    // 15 columns, for example row 2: Caps 2, nine letters, one semicolon, Enter 3.
    addKey(0, column, 2, Backspace, tr("Bksp"), tr("Backspace"));

    // Row 1: Tab q..p [ ] / Clr
    column = 0;
    addKey(1, column++, 1, Tab, tr("Tab"), tr("Tab"));
    // Looping over a QByteArray leaves out the terminating zero, which looping over the bare
    // literal would add as an extra key with code 0. The letters get no accessible name here
    // because updateCaseTexts() sets it.
    for (char c : QByteArray("qwertyuiop"))
        addKey(1, column++, 1, c, QString(), QString());
    addKey(1, column++, 1, '[', QString(), tr("Left bracket"));
    addKey(1, column++, 1, ']', QString(), tr("Right bracket"));
    addKey(1, column++, 1, '/', QString(), tr("Slash"));
    addKey(1, column, 1, Clear, tr("Clr"), tr("Clear"));

    // Row 2: Caps a..l ; Enter
    m_caps = addKey(2, 0, 2, 0, tr("Caps"), tr("Caps Lock"));
    column = 2;
    for (char c : QByteArray("asdfghjkl"))
        addKey(2, column++, 1, c, QString(), QString());
    addKey(2, column++, 1, ';', QString(), tr("Semicolon"));
    m_enter = addKey(2, column, 3, Enter, tr("Enter"), tr("Enter"));

    // Row 3: Shift z..m , . Shift
    m_leftShift = addKey(3, 0, 3, 0, QStringLiteral("Shift"), tr("Left Shift"));
    column = 3;
    for (char c : QByteArray("zxcvbnm"))
        addKey(3, column++, 1, c, QString(), QString());
    addKey(3, column++, 1, ',', QString(), tr("Comma"));
    addKey(3, column++, 1, '.', QString(), tr("Period"));
    m_rightShift = addKey(3, column, 3, 0, QStringLiteral("Shift"), tr("Right Shift"));

    // Named and connected by hand, since addKey() does both only for keys with a nonzero code.
    m_caps->setObjectName(QStringLiteral("key_caps"));
    m_leftShift->setObjectName(QStringLiteral("key_left_shift"));
    m_rightShift->setObjectName(QStringLiteral("key_right_shift"));
    connect(m_caps, &QToolButton::clicked, this, &VirtualKeyboard::capsButtonClicked);
    connect(m_leftShift, &QToolButton::clicked, this, &VirtualKeyboard::shiftButtonClicked);
    connect(m_rightShift, &QToolButton::clicked, this, &VirtualKeyboard::shiftButtonClicked);

    // Has to come last: it uses the letter list and the Caps and Shift pointers filled in above,
    // and replaces the plain Shift captions with ones that carry the symbol.
    updateCaseTexts();
}

// Every key goes through here and gets the event filter, so the arrows also work from Caps and
// Shift. Those two kinds stay out of m_keys, and key(0) therefore finds nothing.
VirtualKeyboardButton* VirtualKeyboard::addKey(int row, int column, int span, char code, const QString& caption,
                                               const QString& accessibleName)
{
    auto* button = new VirtualKeyboardButton(code, caption, this);
    if (!accessibleName.isEmpty())
        button->setAccessibleName(accessibleName);
    static_cast<QGridLayout*>(layout())->addWidget(button, row, column, 1, span);
    button->installEventFilter(this);
    if (code != 0) {
        // The name is the code as two hex digits: 'a' (97) gives key_61 and Backspace (8) gives
        // key_08.
        button->setObjectName(QStringLiteral("key_%1").arg(int(static_cast<unsigned char>(code)), 2, 16,
                                                            QLatin1Char('0')));
        // Caps and Shift (code 0) get their own slots below.
        connect(button, &QToolButton::clicked, this, &VirtualKeyboard::buttonClicked);
        m_keys.append(button);
    }
    if (isLowerLetter(code))
        m_letters.append(button);
    return button;
}

// While Enter is disabled the arrow keys pass it by as well, because neighbour() skips disabled
// keys.
void VirtualKeyboard::setEnterEnabled(bool enabled)
{
    m_enter->setEnabled(enabled);
}

bool VirtualKeyboard::isEnterEnabled() const
{
    return m_enter->isEnabled();
}

VirtualKeyboardButton* VirtualKeyboard::key(char code) const
{
    for (VirtualKeyboardButton* button : m_keys) {
        if (button->code() == code)
            return button;
    }
    return nullptr;
}

// The key is found through sender(), so a call that does not come from a key's signal emits
// nothing.
void VirtualKeyboard::buttonClicked()
{
    auto* button = qobject_cast<VirtualKeyboardButton*>(sender());
    if (!button)
        return;
    char c = button->code();
    // In ASCII a capital lies 32 below its small letter: 'q' is 113 and is sent as 81, 'Q'.
    if (isLowerLetter(c) && m_upperCase)
        c = char(c - 32);
    emit keyPressed(c);
    // Whichever coded key comes first uses up the Shift, even a digit or Tab. From lower case,
    // Shift then q sends 'Q', and the next q sends 'q' again.
    if (m_oneShotShift) {
        switchCase();
        m_oneShotShift = false;
    }
}

// Dropping the one-shot flag makes the new case last; otherwise the next key would flip it back.
void VirtualKeyboard::capsButtonClicked()
{
    switchCase();
    m_oneShotShift = false;
}

// Shift inverts the current case instead of forcing capitals: with Caps on, the next letter is
// sent in lower case and buttonClicked() then returns to upper case.
void VirtualKeyboard::shiftButtonClicked()
{
    switchCase();
    m_oneShotShift = true;
}

void VirtualKeyboard::switchCase()
{
    m_upperCase = !m_upperCase;
    updateCaseTexts();
}

void VirtualKeyboard::updateCaseTexts()
{
    for (VirtualKeyboardButton* button : m_letters) {
        // Worked out from the button's code, which stays lower case, and not from the text shown,
        // so repeated calls give the same result.
        const char c = m_upperCase ? char(button->code() - 32) : button->code();
        const QString text = QString(QLatin1Char(c));
        button->setText(text);
        button->setAccessibleName(text);
    }
    const QString symbol = m_upperCase ? QString(upperCaseShiftSymbol) : QString(lowerCaseShiftSymbol);
    // The symbol stands outside the word: before it on the left key, after it on the right.
    m_leftShift->setText(tr("%1 %2").arg(symbol, tr("Shift")));
    m_rightShift->setText(tr("%1 %2").arg(tr("Shift"), symbol));
    const QString state = m_upperCase ? tr("Letters are upper case") : tr("Letters are lower case");
    m_leftShift->setAccessibleDescription(state);
    m_rightShift->setAccessibleDescription(state);
    m_caps->setAccessibleDescription(state);
}

bool VirtualKeyboard::eventFilter(QObject* watched, QEvent* event)
{
    auto* key = qobject_cast<VirtualKeyboardButton*>(watched);
    if (key && key->parent() == this && event->type() == QEvent::KeyPress) {
        const auto* press = static_cast<QKeyEvent*>(event);
        const int arrow = press->key();
        // An arrow pressed with a modifier is left to the button's normal handling.
        if (press->modifiers() == Qt::NoModifier
            && (arrow == Qt::Key_Left || arrow == Qt::Key_Right || arrow == Qt::Key_Up || arrow == Qt::Key_Down)) {
            if (VirtualKeyboardButton* to = neighbour(key, arrow))
                to->setFocus(Qt::TabFocusReason);
            // Swallowed even when there is no neighbour, so that at the edge of the grid
            // QToolButton's own arrow handling does not move the focus elsewhere.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

VirtualKeyboardButton* VirtualKeyboard::neighbour(VirtualKeyboardButton* from, int arrow) const
{
    auto* grid = static_cast<QGridLayout*>(layout());
    int row = 0, column = 0, rowSpan = 0, span = 0;
    grid->getItemPosition(grid->indexOf(from), &row, &column, &rowSpan, &span);
    // Measured in columns, so keys of different widths compare fairly: Enter at column 12 with
    // span 3 has its centre at 13.5.
    const double centre = column + span / 2.0;
    VirtualKeyboardButton* best = nullptr;
    double bestDistance = 0;
    // Searches the child buttons instead of m_keys, because m_keys lacks Caps and Shift.
    for (VirtualKeyboardButton* key : findChildren<VirtualKeyboardButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (key == from || !key->isEnabled())
            continue;
        int r = 0, c = 0, rs = 0, cs = 0;
        grid->getItemPosition(grid->indexOf(key), &r, &c, &rs, &cs);
        double distance = 0;
        switch (arrow) {
        case Qt::Key_Left:
        case Qt::Key_Right:
            // Along the row, the nearest key on that side.
            if (r != row || (arrow == Qt::Key_Left ? c >= column : c <= column))
                continue;
            // Rows do not wrap: with no enabled key on that side, best stays null and the focus
            // does not move.
            distance = std::abs(c - column);
            break;
        default:
            // In the row above or below, the key drawn nearest under this one.
            if (r != row + (arrow == Qt::Key_Up ? -1 : 1))
                continue;
            distance = std::abs(c + cs / 2.0 - centre);
            break;
        }
        // On a tie the key created first wins. Down from 'a' (centre 2.5) is 1.0 away from both
        // the left Shift (1.5) and 'z' (3.5), and goes to Shift.
        if (!best || distance < bestDistance) {
            best = key;
            bestDistance = distance;
        }
    }
    return best;
}
