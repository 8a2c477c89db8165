/*
 * Compares the current index before and after the base class has handled a press, and emits the
 * signal when the two differ.
 */
#include "dialogs/common/TreeView.h"

#include <QKeyEvent>
#include <QMouseEvent>

TreeView::TreeView(QWidget* parent)
    : QTreeView(parent)
{
}

void TreeView::mousePressEvent(QMouseEvent* event)
{
    // Persistent, so that it follows its row if handling the press inserts or removes rows; a
    // plain index could then point at another row.
    const QPersistentModelIndex before(currentIndex());
    QTreeView::mousePressEvent(event);
    reportIfMoved(before);
}

void TreeView::keyPressEvent(QKeyEvent* event)
{
    const QPersistentModelIndex before(currentIndex());
    QTreeView::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        reportIfMoved(before);
        break;
    default:
        break;
    }
}

void TreeView::reportIfMoved(const QPersistentModelIndex& before)
{
    const QModelIndex now = currentIndex();
    if (now != QModelIndex(before))
        emit itemSelectionChanged(now);
}
