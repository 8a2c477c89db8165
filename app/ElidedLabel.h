#ifndef TAVRIX_ELIDED_LABEL_H
#define TAVRIX_ELIDED_LABEL_H

#include <QLabel>
#include <QString>

// A one-line plain-text label for a text of any length (a token's name, which
// its owner sets). A short text asks the layout for the room it needs, as a
// QLabel does; a long one asks for no more than widthLimit() average
// characters and takes whatever room its column has beyond that, so it never
// widens the window. What does not fit is drawn cut with an ellipsis and
// shown whole in the tooltip; text() and what screen readers read stay whole.
// A kept ending (a disk's size after its name) is never cut: only what comes
// before it is, and the label asks for the ending's room beyond the limit.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // Shows `text` followed by `kept`; where the whole does not fit, `text` is
    // cut as `mode` says and `kept` drawn whole. Qt::ElideNone asks for all
    // the room the whole needs however long it is.
    void setFullText(const QString& text, Qt::TextElideMode mode = Qt::ElideMiddle, const QString& kept = QString());
    // What the label draws at its present width.
    QString shownText() const;

    void setWidthLimit(int characters);
    int widthLimit() const { return m_widthLimit; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QRect textRect() const;
    QSize limited(QSize hint) const;
    void updateToolTip();

    Qt::TextElideMode m_mode = Qt::ElideMiddle;
    QString m_kept;
    int m_widthLimit = 16;
};

#endif
