#include "StatusBarNotice.h"

#include <QEvent>
#include <QPainter>
#include <QSizeGrip>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>

StatusBarNotice::StatusBarNotice(QStatusBar* bar) : QObject(bar), m_bar(bar)
{
    m_bar->installEventFilter(this);
    connect(m_bar, &QStatusBar::messageChanged, this, &StatusBarNotice::updateToolTip);
}

QRect StatusBarNotice::messageArea() const
{
    // The margins QStatusBar leaves around its message.
    int left = 6;
    int right = m_bar->width() - 12;
    for (const QSizeGrip* grip : m_bar->findChildren<QSizeGrip*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!grip->isVisible())
            continue;
        if (m_bar->layoutDirection() == Qt::RightToLeft)
            left = qMax(left, grip->geometry().right() + 1);
        else
            right = qMin(right, grip->x());
    }
    return QRect(left, 0, qMax(0, right - left), m_bar->height());
}

QString StatusBarNotice::shownText() const
{
    // Cut in the middle: notices name a token or a disk there and say what
    // happened to it at the end.
    const QString message = m_bar->currentMessage().simplified();
    return m_bar->fontMetrics().elidedText(message, Qt::ElideMiddle, messageArea().width());
}

void StatusBarNotice::updateToolTip()
{
    const QString message = m_bar->currentMessage();
    m_bar->setToolTip(!message.isEmpty() && shownText() != message.simplified() ? message.trimmed() : QString());
}

bool StatusBarNotice::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_bar)
        return false;
    if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)
        updateToolTip();
    if (event->type() != QEvent::Paint || m_bar->currentMessage().isEmpty())
        return false;
    // The bar's own painting, with the message elided instead of clipped.
    // While a message shows, QStatusBar hides its other widgets.
    QPainter painter(m_bar);
    QStyleOption option;
    option.initFrom(m_bar);
    m_bar->style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, m_bar);
    painter.setPen(m_bar->palette().color(QPalette::WindowText));
    painter.drawText(messageArea(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
    return true;
}
