#ifndef TAVRIXCTL_AUTH_REPORT_H
#define TAVRIXCTL_AUTH_REPORT_H

#include "protocol/tavrix_constants.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QString>

#include <cstdint>

// The token's password store for an owner who audits it: its groups and its
// entries (label, login, website, groups). Passwords are never read.
class AuthReport
{
    Q_DECLARE_TR_FUNCTIONS(AuthReport)

public:
    // Reads groups and entries with the user PIN into
    // {"groups": [{"number", "name", "entries": [numbers]}],
    //  "entries": [{"number", "label", "login", "website", "groups": [names]}]}.
    // The result is the first failing command's error code, or 0.
    static int read(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], QJsonObject* report);

    static QString text(const QJsonObject& report);
};

#endif
