#ifndef TAVRIX_VIRTUAL_KEYBOARD_H
#define TAVRIX_VIRTUAL_KEYBOARD_H

#include <QList>
#include <QWidget>

class VirtualKeyboardButton;

// Fixed QWERTY on-screen keyboard for PIN entry. Every key press becomes one
// keyPressed(char): a printable character, or 8 (Bksp), 9 (Tab), 10 (Enter),
// 24 (Clr). Caps toggles the letter case; Shift toggles it for one key.
class VirtualKeyboard : public QWidget
{
    Q_OBJECT

public:
    enum SpecialKey : char { Backspace = 8, Tab = 9, Enter = 10, Clear = 24 };

    explicit VirtualKeyboard(QWidget* parent = nullptr);

    // The PIN widget keeps Enter disabled while its entry is incomplete.
    void setEnterEnabled(bool enabled);
    bool isEnterEnabled() const;

    bool isUpperCase() const { return m_upperCase; }
    bool isOneShotShift() const { return m_oneShotShift; }

    // The key that sends `code` (letters by their lower-case code), or null.
    VirtualKeyboardButton* key(char code) const;
    VirtualKeyboardButton* capsKey() const { return m_caps; }
    VirtualKeyboardButton* leftShiftKey() const { return m_leftShift; }
    VirtualKeyboardButton* rightShiftKey() const { return m_rightShift; }

signals:
    void keyPressed(char character);

protected:
    // The arrow keys move the focus among the keys as they are drawn.
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void buttonClicked();
    void capsButtonClicked();
    void shiftButtonClicked();

private:
    VirtualKeyboardButton* addKey(int row, int column, int span, char code, const QString& caption,
                                  const QString& accessibleName);
    void switchCase();
    // The enabled key next to `from` in the direction of an arrow key, or null.
    VirtualKeyboardButton* neighbour(VirtualKeyboardButton* from, int arrow) const;
    void updateCaseTexts();

    QList<VirtualKeyboardButton*> m_keys;
    QList<VirtualKeyboardButton*> m_letters;
    VirtualKeyboardButton* m_enter = nullptr;
    VirtualKeyboardButton* m_caps = nullptr;
    VirtualKeyboardButton* m_leftShift = nullptr;
    VirtualKeyboardButton* m_rightShift = nullptr;
    bool m_upperCase = false;
    bool m_oneShotShift = false;
};

#endif
