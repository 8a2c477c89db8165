#ifndef TAVRIXCTL_TOKEN_REPORT_H
#define TAVRIXCTL_TOKEN_REPORT_H

#include "TokenScanner.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Reads a token's state through the protocol commands into JSON objects, and
// renders those objects as readable text. A command that fails is recorded
// as {"error": code, "errorText": error_text(code)} in its section.
class TokenReport
{
    Q_DECLARE_TR_FUNCTIONS(TokenReport)

public:
    // Serial, slots, mode, firmware version and, in firmware mode, the name.
    static QJsonObject summary(const ScannedToken& token);
    // The summary plus security, read-only, storage and last disconnection.
    static QJsonObject details(const ScannedToken& token);
    // Used records of the event log, read with the administrator PIN.
    // 0, or the first error (then `events` holds what was read before it).
    static int events(const ScannedToken& token, const uint8_t adminPin[TAVRIX_PIN_SIZE], QJsonArray* events);

    // True when a section holds an error that is a failure rather than a
    // state of the token (such as a name that was never set).
    static bool hasFailure(const QJsonObject& report);

    static QString summaryTable(const QJsonArray& tokens);
    static QString detailsText(const QJsonObject& report);
    static QString eventsTable(const QJsonArray& events);

    static QString modeName(uint32_t mode);
    static QString eventText(uint32_t type);
};

#endif
