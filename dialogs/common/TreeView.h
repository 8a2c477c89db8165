#ifndef TAVRIX_TREE_VIEW_H
#define TAVRIX_TREE_VIEW_H

#include <QModelIndex>
#include <QTreeView>

// A tree view that tells when the user moved its current row: after a mouse
// press, or a press of Home, End, Left, Up, Right, Down, PageUp or PageDown,
// that changed the current index. Changes made by code are not reported.
class TreeView : public QTreeView
{
    Q_OBJECT

public:
    explicit TreeView(QWidget* parent = nullptr);

signals:
    void itemSelectionChanged(QModelIndex current);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void reportIfMoved(const QPersistentModelIndex& before);
};

#endif
