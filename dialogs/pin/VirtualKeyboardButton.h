#ifndef TAVRIX_VIRTUAL_KEYBOARD_BUTTON_H
#define TAVRIX_VIRTUAL_KEYBOARD_BUTTON_H

#include <QToolButton>

// One key of the on-screen keyboard. It carries the byte it sends. Clicking it
// leaves the focus in the PIN field; Tab reaches it, so that someone without
// a mouse can move along the keys and press the focused one with Space.
class VirtualKeyboardButton : public QToolButton
{
    Q_OBJECT

public:
    // Shows `caption`, or the character itself when the caption is empty.
    VirtualKeyboardButton(char code, const QString& caption, QWidget* parent = nullptr);

    char code() const { return m_code; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    char m_code;
};

#endif
