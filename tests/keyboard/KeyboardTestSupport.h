#ifndef TAVRIX_TESTS_KEYBOARD_TEST_SUPPORT_H
#define TAVRIX_TESTS_KEYBOARD_TEST_SUPPORT_H

// Plays someone with a keyboard and no mouse: key events go where the window
// system would send them (the open menu, else the focused widget), and the
// steps inside modal dialogs run from the dialogs' own event loops.

#include "dialogs/pin/VirtualKeyboard.h"
#include "dialogs/pin/VirtualKeyboardButton.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QKeySequence>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>

namespace KeyboardTest {

// Gives `window` the keyboard as the window system does when it activates a
// window, without waiting for a window manager (a compositor without a seat
// activates nothing). `focus`, or the window's own focus widget, gets the
// focus and its focus event.
inline void giveKeyboard(QWidget* window, QWidget* focus = nullptr)
{
    QApplication::setActiveWindow(window);
    QWidget* target = focus ? focus : window->focusWidget();
    if (!target)
        return;
    target->setFocus(Qt::TabFocusReason);
    if (QApplication::focusWidget() != target) {
        QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
        QApplication::sendEvent(target, &in);
    }
}

// Where a key pressed now goes.
inline QWidget* keyTarget()
{
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup;
    if (QWidget* focus = QApplication::focusWidget())
        return focus;
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

inline void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* target = keyTarget();
    QVERIFY2(target, "no window has the keyboard");
    QTest::keyClick(target, key, modifiers);
}

// Presses the key of a character (Cyrillic too: QTest::keyClick takes only
// Latin-1), with its text, as a keyboard layout for that script sends it.
inline void pressCharacter(QChar character, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* target = keyTarget();
    QVERIFY2(target, "no window has the keyboard");
    QTest::sendKeyEvent(QTest::Click, target, Qt::Key(character.toUpper().unicode()), QString(character.toLower()),
                        modifiers);
}

// The character a text's '&' marks, or a null QChar.
inline QChar mnemonic(const QString& text)
{
    const QKeySequence sequence = QKeySequence::mnemonic(text);
    if (sequence.isEmpty())
        return QChar();
    return QChar(uint(sequence[0] & ~Qt::KeyboardModifierMask)).toLower();
}

inline void typeText(const QString& text)
{
    for (QChar c : text) {
        QWidget* target = keyTarget();
        QVERIFY2(target, "no window has the keyboard");
        QTest::keyClicks(target, QString(c));
    }
}

inline bool isOnScreenKey(const VirtualKeyboard* keyboard, const QWidget* widget)
{
    return qobject_cast<const VirtualKeyboardButton*>(widget) && widget->parent() == keyboard;
}

// The on-screen keys in the order Tab passes them.
inline QList<QWidget*> onScreenKeys(VirtualKeyboard* keyboard)
{
    QList<QWidget*> keys;
    for (QWidget* w = keyboard->nextInFocusChain(); w != keyboard; w = w->nextInFocusChain()) {
        if (isOnScreenKey(keyboard, w) && !keys.contains(w))
            keys << w;
        if (keys.size() > 100)
            break;
    }
    return keys;
}

// Presses the on-screen key that sends `code` (letters by their lower-case
// code) with Space, after moving the focus to it as a person would: from a
// PIN field Shift+Tab goes back round to the last key, keeping that field
// the one typed into; among the keys Tab goes right, Shift+Tab left. Shift is
// not used: the PINs of these tests have no capitals.
inline bool pressOnScreenKey(VirtualKeyboard* keyboard, char code)
{
    VirtualKeyboardButton* key = keyboard->key(code);
    if (!key)
        return false;
    for (int i = 0; i < 20 && !isOnScreenKey(keyboard, QApplication::focusWidget()); ++i)
        QTest::keyClick(keyTarget(), Qt::Key_Backtab);
    const QList<QWidget*> keys = onScreenKeys(keyboard);
    const int at = keys.indexOf(QApplication::focusWidget());
    const int to = keys.indexOf(key);
    if (at < 0 || to < 0) {
        qWarning("on-screen key %d: focus on %s (%d of %d keys)", code,
                 QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing",
                 at, int(keys.size()));
        return false;
    }
    // Tab passes over a disabled key (Enter, while the entry is incomplete).
    for (int i = 0; i < keys.size() && QApplication::focusWidget() != key; ++i)
        QTest::keyClick(keyTarget(), to > at ? Qt::Key_Tab : Qt::Key_Backtab);
    if (QApplication::focusWidget() != key)
        return false;
    QTest::keyClick(key, Qt::Key_Space);
    return true;
}

inline bool typeOnScreen(VirtualKeyboard* keyboard, const QByteArray& text)
{
    for (char c : text) {
        if (!pressOnScreenKey(keyboard, c))
            return false;
    }
    return true;
}

// Runs steps inside modal dialogs. Each step waits for the active modal
// window to be one the step accepts, gives it the keyboard and runs; a step
// may open the next dialog (a nested event loop) and the next step runs in
// there. When a step fails, or a dialog does not come within a minute (a
// guard against hanging, not a time limit on the program), every modal
// dialog still open is rejected so that the test goes on to report.
class DialogScript : public QObject
{
public:
    using Match = std::function<bool(QWidget*)>;
    using Step = std::function<void(QWidget*)>;

    DialogScript()
    {
        connect(&timer, &QTimer::timeout, this, &DialogScript::look);
        timer.start(10);
        clock.start();
    }
    ~DialogScript() override { timer.stop(); }

    // `match` may be empty: any modal window.
    void then(const Match& match, const Step& step) { steps.append({match, step}); }
    template <typename T>
    void then(const std::function<void(T*)>& step)
    {
        then([](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
             [step](QWidget* w) { step(qobject_cast<T*>(w)); });
    }

    bool finished() const { return next == steps.size() && !starting; }
    // Set when a dialog never came: what the script waited for.
    QString missed;

    static void rejectAllModals()
    {
        for (int i = 0; i < 10; ++i) {
            auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!modal)
                return;
            modal->reject();
            // QWizard-style reject() overrides may ask first; the base closes.
            if (modal->isVisible())
                modal->QDialog::reject();
            QCoreApplication::processEvents();
        }
    }

private:
    struct Entry
    {
        Match match;
        Step step;
    };

    void look()
    {
        if (starting || next >= steps.size())
            return;
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || (steps.at(next).match && !steps.at(next).match(modal))) {
            if (clock.elapsed() > 60000 && missed.isEmpty()) {
                missed = QStringLiteral("step %1 never found its window").arg(next + 1);
                rejectAllModals();
            }
            return;
        }
        starting = true;
        const int index = next++;
        QPointer<QWidget> window(modal);
        // Run from a timer of its own, so that this one fires again in the
        // event loop of a dialog the step opens, for the next step.
        QTimer::singleShot(0, this, [this, index, window] {
            starting = false;
            clock.restart();
            if (!window)
                return;
            giveKeyboard(window);
            steps.at(index).step(window);
            if (QTest::currentTestFailed())
                rejectAllModals();
            clock.restart();
        });
    }

    QList<Entry> steps;
    int next = 0;
    bool starting = false;
    QTimer timer;
    QElapsedTimer clock;
};

} // namespace KeyboardTest

#endif
