#ifndef TAVRIX_INTERNAL_CORPORATE_KEY_GROUP_H
#define TAVRIX_INTERNAL_CORPORATE_KEY_GROUP_H

#include "corporate/CorporateKeyGroup.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace NS_CorporateKeyManager {

// One key of a token group. A key read from the token has only its slot and
// digest; a key copied from the file carries its value until it is sent.
class CorporateKeyEntry
{
public:
    enum { DigestSize = 28, ValueSize = 32 };

    // id -1 and a digest of 0xFF bytes: a key that does not exist yet.
    CorporateKeyEntry();
    CorporateKeyEntry(int id, const uint8_t digest[DigestSize]);
    CorporateKeyEntry(CorporateKeyEntry&&) = default;
    CorporateKeyEntry& operator=(CorporateKeyEntry&&) = default;
    ~CorporateKeyEntry();

    int id = -1;
    std::array<uint8_t, DigestSize> digest;

    bool hasValue() const { return bool(m_value); }
    const uint8_t* value() const { return m_value ? m_value->data() : nullptr; }
    void setValue(const uint8_t value[ValueSize]);
    // Scrubs and frees the value.
    void clearValue();

private:
    std::unique_ptr<std::array<uint8_t, ValueSize>> m_value;
};

// A group of the token's corporate key store.
class InternalCorporateKeyGroup : public CorporateKeyGroup
{
public:
    enum { DigestSize = 28 };

    // A group read from the token: Actual, slot `id`, with its digest, no keys yet.
    InternalCorporateKeyGroup(int id, const QString& name, const uint8_t digest[DigestSize]);
    // A group made in the window: Added, not on the token, no digest.
    explicit InternalCorporateKeyGroup(const QString& name);
    ~InternalCorporateKeyGroup() override;

    int keyCount() const override { return int(m_keys.size()); }

    int id() const { return m_id; }
    void setId(int id) { m_id = id; }
    bool hasDigest() const { return m_hasDigest; }
    const uint8_t* digest() const { return m_hasDigest ? m_digest.data() : nullptr; }
    void setDigest(const uint8_t digest[DigestSize]);
    QString storedName() const { return m_storedName; }
    void setStoredName(const QString& name) { m_storedName = name; }

    std::vector<CorporateKeyEntry>& keys() { return m_keys; }
    const std::vector<CorporateKeyEntry>& keys() const { return m_keys; }

private:
    int m_id;
    bool m_hasDigest = false;
    std::array<uint8_t, DigestSize> m_digest{};
    std::vector<CorporateKeyEntry> m_keys;
    QString m_storedName;
};

} // namespace NS_CorporateKeyManager

#endif
