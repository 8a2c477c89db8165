/*
 * Turns the groups and entries of a token's password store into one JSON report and renders that
 * report as text tables. read() fetches both lists through AuthenticationStore and joins them by
 * membership in both directions, from group to entry numbers and from entry to group names. text()
 * works from the JSON alone and makes no token call, so the keys it looks up must match the ones
 * read() writes.
 */
#include "AuthReport.h"

#include "device/AuthenticationStore.h"

#include <QJsonArray>
#include <QStringList>

#include <algorithm>

int AuthReport::read(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], QJsonObject* report)
{
    // Nothing reaches *report until both reads have returned 0, so after a failure the caller's
    // object still holds what it held before.
    QList<AuthenticationGroupRecord> groups;
    int code = AuthenticationStore::readGroups(slot, userPin, &groups);
    if (code != 0)
        return code;
    QList<AuthenticationEntry> entries;
    code = AuthenticationStore::readEntries(slot, userPin, &entries);
    if (code != 0)
        return code;

    QJsonArray groupList;
    for (const AuthenticationGroupRecord& group : groups) {
        QJsonArray members;
        for (const AuthenticationEntry& entry : entries) {
            if (AuthenticationStore::isMember(group.members, entry.number))
                members.append(int(entry.number));
        }
        groupList.append(QJsonObject{{"number", int(group.number)}, {"name", group.name}, {"entries", members}});
    }
    QJsonArray entryList;
    for (const AuthenticationEntry& entry : entries) {
        // The same membership test seen from the entry: names come in the order of groups, and an
        // entry in no group gets an empty array.
        QJsonArray names;
        for (const AuthenticationGroupRecord& group : groups) {
            if (AuthenticationStore::isMember(group.members, entry.number))
                names.append(group.name);
        }
        entryList.append(QJsonObject{{"number", int(entry.number)},
                                     {"label", entry.label},
                                     {"login", entry.login},
                                     {"website", entry.website},
                                     {"groups", names}});
    }
    *report = QJsonObject{{"groups", groupList}, {"entries", entryList}};
    return 0;
}

namespace {

// Columns as wide as their longest cell (two spaces apart); the last one is
// not padded.
QString table(const QList<QStringList>& rows)
{
    QList<int> widths;
    for (const QStringList& row : rows) {
        for (int i = 0; i < row.size(); ++i) {
            // Rows may differ in length. A column gets its slot when the first row reaches it, so
            // widths.at(i) is valid for each cell in the second pass.
            if (widths.size() <= i)
                widths.append(0);
            widths[i] = std::max(widths[i], int(row.at(i).size()));
        }
    }
    QString out;
    for (const QStringList& row : rows) {
        QString line;
        // If the longest cell of a column is GROUP, its width is 5 and its cells are padded to 7.
        for (int i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row.at(i).leftJustified(widths.at(i) + 2) : row.at(i);
        out += line + QLatin1Char('\n');
    }
    return out;
}

} // namespace

QString AuthReport::text(const QJsonObject& report)
{
    const QJsonArray groups = report.value("groups").toArray();
    const QJsonArray entries = report.value("entries").toArray();
    QString out;
    if (groups.isEmpty()) {
        out += tr("No groups.\n");
    } else {
        QList<QStringList> rows{{tr("GROUP"), tr("ENTRIES"), tr("NAME")}};
        for (const QJsonValue& value : groups) {
            const QJsonObject group = value.toObject();
            // The table shows how many entries a group has; their numbers are only in the JSON.
            rows.append({QString::number(group.value("number").toInt()),
                         QString::number(group.value("entries").toArray().size()), group.value("name").toString()});
        }
        out += table(rows);
    }
    out += QLatin1Char('\n');
    if (entries.isEmpty()) {
        out += tr("No entries.\n");
    } else {
        QList<QStringList> rows{{tr("ENTRY"), tr("LABEL"), tr("LOGIN"), tr("WEBSITE"), tr("GROUPS")}};
        for (const QJsonValue& value : entries) {
            const QJsonObject entry = value.toObject();
            // The group names share one cell, such as "Mail, Work". As the last column it can grow
            // long without padding the other rows.
            QStringList names;
            for (const QJsonValue& name : entry.value("groups").toArray())
                names << name.toString();
            rows.append({QString::number(entry.value("number").toInt()), entry.value("label").toString(),
                         entry.value("login").toString(), entry.value("website").toString(),
                         names.join(QStringLiteral(", "))});
        }
        out += table(rows);
    }
    return out;
}
