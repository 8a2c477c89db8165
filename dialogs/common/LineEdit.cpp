/*
 * Measures and shortens text by the size of its UTF-8 form rather than by QChar count, so a
 * Cyrillic letter weighs two. The limits are only stored here; the checks and the clipping compare
 * against them when called.
 */
#include "dialogs/common/LineEdit.h"

#include <algorithm>

LineEdit::LineEdit(int length1, int length2, QWidget* parent)
    : QLineEdit(parent)
    , m_minimumLength(std::min(length1, length2))
    , m_maximumLength(std::max(length1, length2))
{
}

LineEdit::LineEdit(QWidget* parent)
    : LineEdit(0, 32767, parent)
{
}

void LineEdit::setLengthLimits(int length1, int length2)
{
    m_minimumLength = std::min(length1, length2);
    m_maximumLength = std::max(length1, length2);
}

int LineEdit::utf8Length(const QString& text)
{
    return text.toUtf8().size();
}

QString LineEdit::clipped(const QString& text, int maximumBytes)
{
    QString result = text;
    // A negative maximum acts as 0 and gives an empty string. With a maximum of 3, two Cyrillic
    // letters (4 bytes) lose one and end at 2.
    while (!result.isEmpty() && utf8Length(result) > std::max(0, maximumBytes)) {
        const int n = result.size();
        if (n >= 2 && result.at(n - 1).isLowSurrogate() && result.at(n - 2).isHighSurrogate())
            result.chop(2);
        else
            result.chop(1);
    }
    return result;
}

bool LineEdit::fitsMaximum() const
{
    return utf8Length(text()) <= m_maximumLength;
}

bool LineEdit::reachesMinimum() const
{
    return utf8Length(text()) >= m_minimumLength;
}

QString LineEdit::clippedText() const
{
    return clipped(text(), m_maximumLength);
}
