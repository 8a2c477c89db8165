#ifndef TAVRIX_DEVICE_LABEL_WIDGET_H
#define TAVRIX_DEVICE_LABEL_WIDGET_H

#include <QByteArray>
#include <QString>
#include <QWidget>

class QLineEdit;

namespace NS_DeviceLabelDialog {

namespace Ui {
class DeviceLabelWidget;
}

// "Label" and a line edit for a token's name. The text is kept below
// `maximumBytes` UTF-8 bytes (typing that would reach it is taken back
// character by character), so the name always fits its field with a
// terminating zero. Used by the label dialog and the initialization wizard.
class DeviceLabelWidget : public QWidget
{
    Q_OBJECT

public:
    // `maximumBytes` <= 0: no limit.
    explicit DeviceLabelWidget(const QString& initialText, int maximumBytes, QWidget* parent = nullptr);
    ~DeviceLabelWidget() override;

    QString text() const;
    int maximumBytes() const { return m_maximumBytes; }
    // A label is complete when it is not empty.
    bool isComplete() const;

    // The label as the token's name field: the UTF-8 bytes zero-filled to
    // maximumBytes (or followed by one zero without a limit). Valid until the
    // text changes or the widget goes.
    const char* labelBlock() const;
    int labelBlockSize() const;

    QLineEdit* lineEdit() const;

signals:
    void completeChaged(bool complete);

public slots:
    void labelChanged(const QString& text);

private:
    void rebuildBlock();

    Ui::DeviceLabelWidget* ui;
    int m_maximumBytes;
    QByteArray m_block;
};

} // namespace NS_DeviceLabelDialog

#endif
