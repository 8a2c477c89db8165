#ifndef TAVRIX_EXTERNAL_CORPORATE_KEY_GROUP_H
#define TAVRIX_EXTERNAL_CORPORATE_KEY_GROUP_H

#include "corporate/CorporateKeyGroup.h"

#include <cstdint>
#include <vector>

namespace NS_CorporateKeyManager {

// A group of the corporate key database file. It keeps its records in the
// file's layout: the 264-byte group record and key count x 64 bytes of key
// records (key values in the clear, as the file holds them). A group that
// was never saved has neither.
class ExternalCorporateKeyGroup : public CorporateKeyGroup
{
public:
    enum {
        GroupRecordSize = 264,
        KeyRecordSize = 64,
        NameOffset = 28,
        NameSize = 224,
        KeyBlockOffsetAt = 256,
        KeyBlockSizeAt = 260,
        KeyDigestAt = 32
    };

    // A new group of the window: Added, without records.
    ExternalCorporateKeyGroup(const QString& name, int keyCount);
    // A group read from a file: Actual, with copies of its records.
    ExternalCorporateKeyGroup(const QString& name, std::vector<uint8_t> groupRecord,
                              std::vector<uint8_t> keyRecords);
    // Scrubs the key records.
    ~ExternalCorporateKeyGroup() override;

    int keyCount() const override { return m_keyCount; }
    bool hasRecords() const { return !m_groupRecord.empty(); }
    const std::vector<uint8_t>& groupRecord() const { return m_groupRecord; }
    const std::vector<uint8_t>& keyRecords() const { return m_keyRecords; }
    // The name held in the group record; empty for a group never saved.
    QString recordName() const;
    // Takes the records of a save; the old key records are scrubbed.
    void replaceRecords(std::vector<uint8_t> groupRecord, std::vector<uint8_t> keyRecords);

    // Name field <-> text: up to the first zero byte, or the whole field.
    static QString decodeName(const uint8_t* field);

private:
    std::vector<uint8_t> m_groupRecord;
    std::vector<uint8_t> m_keyRecords;
    int m_keyCount;
};

} // namespace NS_CorporateKeyManager

#endif
