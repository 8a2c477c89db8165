#ifndef TAVRIX_CHECK_BOX_DELEGATE_H
#define TAVRIX_CHECK_BOX_DELEGATE_H

#include <QStyledItemDelegate>

namespace NS_CryptographicTransformationFileDialog {

// Draws a checkable cell's box centred in the cell, and toggles it on a mouse
// release inside the box or on Space/Select; other cells are drawn as usual.
class CheckBoxDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit CheckBoxDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Where the box of a cell with `option` is drawn.
    static QRect checkBoxRect(const QStyleOptionViewItem& option);

private:
    static bool isCheckable(const QModelIndex& index);
};

} // namespace NS_CryptographicTransformationFileDialog

#endif
