// libFuzzer target: the corporate key database reader, fed the input as the
// whole file.
#include "corporate/CorporateKeyDatabaseFile.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>

using NS_CorporateKeyManager::CorporateKeyDatabaseFile;
using NS_CorporateKeyManager::ExternalCorporateKeyGroup;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QList<ExternalCorporateKeyGroup*> groups;
    QString error;
    const bool ok = CorporateKeyDatabaseFile::read(&buffer, QStringLiteral("input"), &groups, &error);
    if (ok != error.isEmpty() || (!ok && !groups.isEmpty()))
        __builtin_trap();
    for (const ExternalCorporateKeyGroup* group : groups) {
        if (group->groupRecord().size() != size_t(ExternalCorporateKeyGroup::GroupRecordSize)
            || group->keyRecords().size() != size_t(group->keyCount()) * ExternalCorporateKeyGroup::KeyRecordSize
            || group->state() != NS_CorporateKeyManager::Actual)
            __builtin_trap();
    }
    // The group records come from one table inside the input, so there are
    // never more of them than the input could hold.
    if (qint64(groups.size()) * ExternalCorporateKeyGroup::GroupRecordSize > qint64(size))
        __builtin_trap();
    qDeleteAll(groups);
    return 0;
}
