/*
 * Turns a corporate key database file into a JSON object and renders that object as text. read()
 * builds the whole report in m_report and text() works from that object alone, so both outputs
 * show the same data. A read() that fails leaves the earlier report in place.
 */
#include "CorporateDatabaseReport.h"

#include "corporate/CorporateKeyDatabaseFile.h"
#include "corporate/ExternalCorporateKeyGroup.h"

#include <QJsonArray>

using NS_CorporateKeyManager::CorporateKeyDatabaseFile;
using NS_CorporateKeyManager::ExternalCorporateKeyGroup;

namespace {

const int kDigestSize = 28;

QString hex(const uint8_t* data, int size)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(data), size).toHex());
}

} // namespace

bool CorporateDatabaseReport::read(const QString& path, QString* error)
{
    QList<ExternalCorporateKeyGroup*> groups;
    if (!CorporateKeyDatabaseFile::readFile(path, &groups, error))
        return false;
    QJsonArray list;
    for (const ExternalCorporateKeyGroup* group : groups) {
        QJsonArray keys;
        for (int k = 0; k < group->keyCount(); ++k) {
            // Records lie back to back, so key 2 starts at 2 * KeyRecordSize, and only the digest
            // field inside a record is copied out. The size_t cast keeps the product from being
            // computed as int.
            const uint8_t* record = group->keyRecords().data() + size_t(k) * ExternalCorporateKeyGroup::KeyRecordSize;
            keys.append(hex(record + ExternalCorporateKeyGroup::KeyDigestAt, kDigestSize));
        }
        list.append(QJsonObject{{"name", group->name()},
                                {"keyCount", group->keyCount()},
                                {"digest", hex(group->groupRecord().data(), kDigestSize)},
                                {"keyDigests", keys}});
    }
    // The groups are heap objects owned here; what the report needs of them has been copied into
    // the JSON by now.
    qDeleteAll(groups);
    m_report = QJsonObject{{"file", path}, {"groups", list}};
    return true;
}

QString CorporateDatabaseReport::text() const
{
    const QJsonArray groups = m_report.value("groups").toArray();
    QString out = tr("%1: corporate key groups: %2\n")
                      .arg(m_report.value("file").toString(), QString::number(groups.size()));
    for (const QJsonValue& value : groups) {
        const QJsonObject group = value.toObject();
        out += tr("\ngroup \"%1\", keys: %2\n")
                   .arg(group.value("name").toString(), QString::number(group.value("keyCount").toInt()));
        out += tr("  group digest  %1\n").arg(group.value("digest").toString());
        const QJsonArray keys = group.value("keyDigests").toArray();
        // Indexes are padded to two places, so key 3 lines up with key 12.
        for (int k = 0; k < keys.size(); ++k)
            out += tr("  key %1 digest %2\n").arg(QString::number(k).rightJustified(2), keys.at(k).toString());
    }
    return out;
}
