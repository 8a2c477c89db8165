#ifndef TAVRIXCTL_TERMINAL_TEXT_H
#define TAVRIXCTL_TERMINAL_TEXT_H

#include <QString>

// What the tool prints holds texts that others chose: token names, storage
// labels, password store labels, group names of a database file. Printed
// raw, control characters in them (ESC sequences, C1 controls) would drive
// the terminal: retitle it, clear it, rewrite lines. The tool's output goes
// through safe(), which keeps line breaks and tabs and replaces every other
// control character with U+FFFD.
class TerminalText
{
public:
    static QString safe(const QString& text);
};

#endif
