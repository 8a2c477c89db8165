/*
 * Keeps a database file group as raw records, derives the key count from their size and scrubs key
 * bytes before their memory is released.
 */
#include "corporate/ExternalCorporateKeyGroup.h"

#include "device/ByteHelpers.h"

#include <cstring>
#include <utility>

namespace NS_CorporateKeyManager {

ExternalCorporateKeyGroup::ExternalCorporateKeyGroup(const QString& name, int keyCount)
    : CorporateKeyGroup(Added, name)
    , m_keyCount(keyCount)
{
}

// The count is taken from the member because the parameter has been moved from, which relies on
// m_keyRecords being declared before m_keyCount. 192 bytes give 3 keys.
ExternalCorporateKeyGroup::ExternalCorporateKeyGroup(const QString& name, std::vector<uint8_t> groupRecord,
                                                     std::vector<uint8_t> keyRecords)
    : CorporateKeyGroup(Actual, name)
    , m_groupRecord(std::move(groupRecord))
    , m_keyRecords(std::move(keyRecords))
    , m_keyCount(int(m_keyRecords.size() / KeyRecordSize))
{
}

ExternalCorporateKeyGroup::~ExternalCorporateKeyGroup()
{
    scrubBytes(m_keyRecords.data(), int(m_keyRecords.size()));
}

QString ExternalCorporateKeyGroup::recordName() const
{
    // Also keeps decodeName from reading past a record of another size.
    if (m_groupRecord.size() != size_t(GroupRecordSize))
        return QString();
    return decodeName(m_groupRecord.data() + NameOffset);
}

void ExternalCorporateKeyGroup::replaceRecords(std::vector<uint8_t> groupRecord, std::vector<uint8_t> keyRecords)
{
    // Must come before the move assignment, which gives up the old buffer.
    scrubBytes(m_keyRecords.data(), int(m_keyRecords.size()));
    m_groupRecord = std::move(groupRecord);
    m_keyRecords = std::move(keyRecords);
    m_keyCount = int(m_keyRecords.size() / KeyRecordSize);
}

QString ExternalCorporateKeyGroup::decodeName(const uint8_t* field)
{
    // A name filling all 224 bytes has no zero byte, so the search is bounded by the field.
    const void* end = std::memchr(field, 0, NameSize);
    const int length = end ? int(static_cast<const uint8_t*>(end) - field) : int(NameSize);
    return QString::fromUtf8(reinterpret_cast<const char*>(field), length);
}

} // namespace NS_CorporateKeyManager
