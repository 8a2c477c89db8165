#ifndef TAVRIXCTL_TOKEN_SCANNER_H
#define TAVRIXCTL_TOKEN_SCANNER_H

#include "protocol/tavrix_commands.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

// One token as seen by the tool: its drives (slots) grouped by serial.
struct ScannedToken
{
    QByteArray serial; // 12 bytes
    QVector<int> slotNumbers;
    DeviceInfo info;

    QString serialHex() const;
    int firstSlot() const { return slotNumbers.isEmpty() ? -1 : slotNumbers.first(); }
    bool isFirmwareMode() const { return info.mode == TAVRIX_MODE_FIRMWARE; }
};

// A drive whose device information could not be read.
struct ScanFailure
{
    int slot;
    int code;
};

// Initializes the protocol library, runs the first enumeration once and
// groups the slots it reported into tokens by the serial of their device
// information, in the order of their lowest slot.
class TokenScanner
{
public:
    TokenScanner();
    ~TokenScanner();
    TokenScanner(const TokenScanner&) = delete;
    TokenScanner& operator=(const TokenScanner&) = delete;

    // 0, or the error of protocol_init / events_loop.
    int scan();

    const QList<ScannedToken>& tokens() const { return m_tokens; }
    const QList<ScanFailure>& failures() const { return m_failures; }

    // The tokens matching `serialHex` (case-insensitive); all tokens when it is empty.
    QList<ScannedToken> select(const QString& serialHex) const;

private:
    bool m_initialized = false;
    QList<ScannedToken> m_tokens;
    QList<ScanFailure> m_failures;
};

#endif
