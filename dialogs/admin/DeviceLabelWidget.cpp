/*
 * Edits a label and keeps its byte form in step with the text. A change goes through
 * labelChanged(), which shortens the text if needed, rebuilds the block from what the line edit
 * then holds and reports completeness. The constructor runs the same path once, so the block is
 * filled before any typing.
 */
#include "dialogs/admin/DeviceLabelWidget.h"

#include "ui_DeviceLabelWidget.h"

#include <QSignalBlocker>

namespace NS_DeviceLabelDialog {

namespace {

// Drops the last character, both halves of a surrogate pair included, so the
// text never ends in half a character.
void chopCharacter(QString& text)
{
    if (text.isEmpty())
        return;
    // Sizes here count UTF-16 units: an emoji outside the basic plane takes two.
    const int cut = text.size() >= 2 && text.at(text.size() - 1).isLowSurrogate()
                            && text.at(text.size() - 2).isHighSurrogate()
                        ? 2
                        : 1;
    text.chop(cut);
}

} // namespace

DeviceLabelWidget::DeviceLabelWidget(const QString& initialText, int maximumBytes, QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::DeviceLabelWidget)
    , m_maximumBytes(maximumBytes)
{
    ui->setupUi(this);
    ui->labelLineEdit->setText(initialText);
    // Whoever gives this widget the focus (a wizard page, a dialog) means its field.
    setFocusProxy(ui->labelLineEdit);
    connect(ui->labelLineEdit, &QLineEdit::textChanged, this, &DeviceLabelWidget::labelChanged);
    labelChanged(ui->labelLineEdit->text());
}

DeviceLabelWidget::~DeviceLabelWidget()
{
    delete ui;
}

QString DeviceLabelWidget::text() const
{
    return ui->labelLineEdit->text();
}

bool DeviceLabelWidget::isComplete() const
{
    return !ui->labelLineEdit->text().isEmpty();
}

const char* DeviceLabelWidget::labelBlock() const
{
    return m_block.constData();
}

int DeviceLabelWidget::labelBlockSize() const
{
    return m_block.size();
}

QLineEdit* DeviceLabelWidget::lineEdit() const
{
    return ui->labelLineEdit;
}

void DeviceLabelWidget::labelChanged(const QString& text)
{
    // Reaching the limit is already too long, as one byte is kept for the zero. With a limit of 8,
    // "abcd" plus a four-byte emoji makes 8 bytes and is cut to "abcd".
    if (m_maximumBytes > 0 && text.toUtf8().size() >= m_maximumBytes) {
        QString shorter = text;
        while (!shorter.isEmpty() && shorter.toUtf8().size() >= m_maximumBytes)
            chopCharacter(shorter);
        // Keeps setText() from entering this slot again through textChanged.
        const QSignalBlocker blocker(ui->labelLineEdit);
        ui->labelLineEdit->setText(shorter);
    }
    rebuildBlock();
    emit completeChaged(isComplete());
}

void DeviceLabelWidget::rebuildBlock()
{
    const QByteArray bytes = ui->labelLineEdit->text().toUtf8();
    if (m_maximumBytes > 0) {
        m_block = bytes;
        // labelChanged() has left fewer bytes than the limit, so at least one zero follows: 3
        // bytes with a limit of 8 get 5.
        m_block.append(QByteArray(m_maximumBytes - bytes.size(), '\0'));
    } else {
        m_block = bytes + QByteArray(1, '\0');
    }
}

} // namespace NS_DeviceLabelDialog
