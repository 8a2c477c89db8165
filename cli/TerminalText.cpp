/*
 * Replaces control characters one for one, so the text keeps its length; DEL (0x7F) counts as one
 * too.
 */
#include "TerminalText.h"

QString TerminalText::safe(const QString& text)
{
    QString result = text;
    for (QChar& c : result) {
        const ushort u = c.unicode();
        const bool control = (u < 0x20 && u != '\n' && u != '\t') || (u >= 0x7F && u <= 0x9F);
        if (control)
            c = QChar(QChar::ReplacementCharacter);
    }
    return result;
}
