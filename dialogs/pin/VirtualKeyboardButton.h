#ifndef TAVRIX_VIRTUAL_KEYBOARD_BUTTON_H
#define TAVRIX_VIRTUAL_KEYBOARD_BUTTON_H

#include <QToolButton>

// One key of the on-screen keyboard. It carries the byte it sends and never
// takes the keyboard focus, so clicking it leaves the focus in the PIN field.
class VirtualKeyboardButton : public QToolButton
{
    Q_OBJECT

public:
    // Shows `caption`, or the character itself when the caption is empty.
    VirtualKeyboardButton(char code, const QString& caption, QWidget* parent = nullptr);

    char code() const { return m_code; }

    QSize sizeHint() const override;

private:
    char m_code;
};

#endif
