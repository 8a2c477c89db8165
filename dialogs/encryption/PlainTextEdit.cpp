#include "PlainTextEdit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace NS_QuickCryptographicTransformationDataDialog {

PlainTextEdit::PlainTextEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Tab moves on to the next control instead of typing a tab, so that the
    // dialog can be left without a mouse; a pasted text keeps its tabs.
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::copyAvailable, this, &PlainTextEdit::onCopyAvailable);
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &PlainTextEdit::onClipboardDataChanged);
}

bool PlainTextEdit::isPasteAvailable() const
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return canPaste() && data && data->hasText() && !data->text().isEmpty();
}

void PlainTextEdit::onCopyAvailable(bool b)
{
    m_copyAvailable = b;
}

void PlainTextEdit::onClipboardDataChanged()
{
    emit pasteAvailable(isPasteAvailable());
}

} // namespace NS_QuickCryptographicTransformationDataDialog
