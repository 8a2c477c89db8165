/*
 * A QLabel that paints a shortened copy of its text while text() stays whole. shownText() works
 * out what fits the present width, and both paintEvent() and updateToolTip() compare its result
 * with text() to tell whether anything was cut. limited() caps the two size hints, so the layout
 * is asked for a bounded width. A change of text, width limit, size or font therefore has to end
 * in updateToolTip().
 */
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

void ElidedLabel::setFullText(const QString& text, Qt::TextElideMode mode, const QString& kept)
{
    // The mode and the kept ending both enter limited(), so the layout has to ask for the size
    // hints again when either changes.
    if (mode != m_mode || kept != m_kept) {
        m_mode = mode;
        m_kept = kept;
        updateGeometry();
    }
    setText(text + kept);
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
    const QFontMetrics metrics = fontMetrics();
    const int width = textRect().width();
    if (m_kept.isEmpty())
        return metrics.elidedText(text(), m_mode, width);
    if (metrics.horizontalAdvance(text()) <= width)
        return text();
    // Removes the kept ending from the whole text to get back the part that may be cut. In a 100
    // pixel label with an ending 40 pixels wide, that part is elided to 60 pixels and the ending
    // is put back after it.
    const QString cut = text().left(text().size() - m_kept.size());
    return metrics.elidedText(cut, m_mode, width - metrics.horizontalAdvance(m_kept)) + m_kept;
}

QSize ElidedLabel::limited(QSize hint) const
{
    if (m_mode == Qt::ElideNone)
        return hint;
    // The kept ending is drawn whole, beyond the limit.
    const int limit = m_widthLimit * fontMetrics().averageCharWidth() + fontMetrics().horizontalAdvance(m_kept)
                      + contentsMargins().left() + contentsMargins().right() + 2 * margin();
    // Can only narrow the hint: a text shorter than the limit keeps the width QLabel asked for.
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
    // An empty tooltip shows nothing, so a text that fits whole gets none.
    setToolTip(shownText() == text() ? QString() : text());
}
