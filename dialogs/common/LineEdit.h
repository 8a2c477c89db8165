#ifndef TAVRIX_LINE_EDIT_H
#define TAVRIX_LINE_EDIT_H

#include <QLineEdit>
#include <QString>

// A line edit that carries the length limits of the token field its text
// goes to, counted in bytes of the UTF-8 form. The widget does not enforce
// them: the dialog that owns it decides when and how (typically by clipping
// the text in its textChanged handler with clipped()).
class LineEdit : public QLineEdit
{
    Q_OBJECT

public:
    // The smaller of the two numbers is the minimum, the larger the maximum.
    LineEdit(int length1, int length2, QWidget* parent = nullptr);
    // No limits yet (0 to 32767 bytes): for forms, which set them afterwards.
    explicit LineEdit(QWidget* parent = nullptr);

    // The same rule as the constructor's.
    void setLengthLimits(int length1, int length2);

    int minimumLength() const { return m_minimumLength; }
    int maximumLength() const { return m_maximumLength; }

    // UTF-8 bytes of `text`.
    static int utf8Length(const QString& text);
    // `text` with whole characters dropped from its end until its UTF-8 form
    // has at most `maximumBytes` bytes (a surrogate pair counts as one
    // character and is never split).
    static QString clipped(const QString& text, int maximumBytes);

    // The field's own text within its own limits.
    bool fitsMaximum() const;
    bool reachesMinimum() const;
    QString clippedText() const;

private:
    int m_minimumLength;
    int m_maximumLength;
};

#endif
