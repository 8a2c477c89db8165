#include "dialogs/pin/VirtualKeyboardButton.h"

VirtualKeyboardButton::VirtualKeyboardButton(char code, const QString& caption, QWidget* parent)
    : QToolButton(parent)
    , m_code(code)
{
    setText(caption.isEmpty() ? QString(QLatin1Char(code)) : caption);
    setFocusPolicy(Qt::NoFocus);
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
