#ifndef TAVRIX_PLAIN_TEXT_EDIT_H
#define TAVRIX_PLAIN_TEXT_EDIT_H

#include <QPlainTextEdit>

namespace NS_QuickCryptographicTransformationDataDialog {

// The text editors of the quick transformation dialog: tell whether text is
// selected and whether pasting is possible now, so the tool bar follows.
class PlainTextEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit PlainTextEdit(QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(300, 200); }
    bool hasSelection() const { return m_copyAvailable; }
    // The editor can take a paste and the clipboard holds text.
    bool isPasteAvailable() const;

signals:
    void pasteAvailable(bool b);

public slots:
    void onCopyAvailable(bool b);
    void onClipboardDataChanged();

private:
    bool m_copyAvailable = false;
};

} // namespace NS_QuickCryptographicTransformationDataDialog

#endif
