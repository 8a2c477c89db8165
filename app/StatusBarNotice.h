#ifndef TAVRIX_STATUS_BAR_NOTICE_H
#define TAVRIX_STATUS_BAR_NOTICE_H

#include <QObject>
#include <QRect>
#include <QString>

class QStatusBar;

// Shows a status bar's temporary message so that it can be read whatever
// its length: on one line (line breaks read as spaces), cut in the middle
// with an ellipsis where it is wider than the bar, and then whole in the
// bar's tooltip. The message itself (currentMessage(), messageChanged()) stays
// as it was given. QStatusBar alone paints a long message clipped mid-word.
class StatusBarNotice : public QObject
{
    Q_OBJECT

public:
    explicit StatusBarNotice(QStatusBar* bar);

    // What the bar shows of its current message; empty without one.
    QString shownText() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where QStatusBar puts a message: the bar less its margins and size grip.
    QRect messageArea() const;
    void updateToolTip();

    QStatusBar* m_bar;
};

#endif
