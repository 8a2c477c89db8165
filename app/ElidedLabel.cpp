#include "ElidedLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    // The text comes from outside (a token): never read as markup.
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setFullText(const QString& text, Qt::TextElideMode mode)
{
    if (mode != m_mode) {
        m_mode = mode;
        updateGeometry();
    }
    setText(text);
    updateToolTip();
}

void ElidedLabel::setWidthLimit(int characters)
{
    m_widthLimit = characters;
    updateGeometry();
    updateToolTip();
}

QRect ElidedLabel::textRect() const
{
    // Where QLabel draws a plain text: inside the frame and the margin.
    return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

QString ElidedLabel::shownText() const
{
    if (m_mode == Qt::ElideNone)
        return text();
    return fontMetrics().elidedText(text(), m_mode, textRect().width());
}

QSize ElidedLabel::limited(QSize hint) const
{
    if (m_mode == Qt::ElideNone)
        return hint;
    const int limit = m_widthLimit * fontMetrics().averageCharWidth() + contentsMargins().left()
                      + contentsMargins().right() + 2 * margin();
    hint.setWidth(qMin(hint.width(), limit));
    return hint;
}

QSize ElidedLabel::sizeHint() const
{
    return limited(QLabel::sizeHint());
}

QSize ElidedLabel::minimumSizeHint() const
{
    return limited(QLabel::minimumSizeHint());
}

void ElidedLabel::paintEvent(QPaintEvent* event)
{
    const QString shown = shownText();
    if (shown == text()) {
        // Whole: QLabel's own drawing, selection included.
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, textRect(), QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shown, foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    updateToolTip();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateToolTip();
}

void ElidedLabel::updateToolTip()
{
    setToolTip(shownText() == text() ? QString() : text());
}
