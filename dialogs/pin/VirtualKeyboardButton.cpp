#include "dialogs/pin/VirtualKeyboardButton.h"

#include <QPainter>

VirtualKeyboardButton::VirtualKeyboardButton(char code, const QString& caption, QWidget* parent)
    : QToolButton(parent)
    , m_code(code)
{
    setText(caption.isEmpty() ? QString(QLatin1Char(code)) : caption);
    // Tab only: a click must not take the focus from the PIN field.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QSize VirtualKeyboardButton::sizeHint() const
{
    QSize hint = QToolButton::sizeHint();
    hint.rheight() += 20;
    if (hint.width() < hint.height())
        hint.setWidth(hint.height());
    return hint;
}

void VirtualKeyboardButton::paintEvent(QPaintEvent* event)
{
    QToolButton::paintEvent(event);
    if (!hasFocus())
        return;
    // Styles draw a tool button's focus faintly or not at all; among 52 keys
    // the focused one must stand out.
    QPainter painter(this);
    QPen pen(palette().color(QPalette::Highlight), 2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(1, 1, -1, -1));
}
