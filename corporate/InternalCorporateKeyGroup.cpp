/*
 * Builds token groups and the keys in them, and looks after the memory of key values. A value
 * lives in its own heap block, which clearValue overwrites before freeing it.
 */
#include "corporate/InternalCorporateKeyGroup.h"

#include "device/ByteHelpers.h"

#include <cstring>

namespace NS_CorporateKeyManager {

CorporateKeyEntry::CorporateKeyEntry()
{
    digest.fill(0xFF);
}

CorporateKeyEntry::CorporateKeyEntry(int keyId, const uint8_t keyDigest[DigestSize])
    : id(keyId)
{
    std::memcpy(digest.data(), keyDigest, DigestSize);
}

CorporateKeyEntry::~CorporateKeyEntry()
{
    clearValue();
}

// Reuses the block of an earlier value, so replacing a value overwrites the old one in place.
void CorporateKeyEntry::setValue(const uint8_t value[ValueSize])
{
    if (!m_value)
        m_value.reset(new std::array<uint8_t, ValueSize>);
    std::memcpy(m_value->data(), value, ValueSize);
}

void CorporateKeyEntry::clearValue()
{
    // A moved-from entry has no block either, so its destructor stops here.
    if (!m_value)
        return;
    scrubBytes(m_value->data(), ValueSize);
    m_value.reset();
}

InternalCorporateKeyGroup::InternalCorporateKeyGroup(int id, const QString& name, const uint8_t digest[DigestSize])
    : CorporateKeyGroup(Actual, name)
    , m_id(id)
    , m_storedName(name)
{
    setDigest(digest);
}

// The digest bytes stay zeroed and m_hasDigest false, so digest() gives null until setDigest runs.
InternalCorporateKeyGroup::InternalCorporateKeyGroup(const QString& name)
    : CorporateKeyGroup(Added, name)
    , m_id(-1)
    , m_storedName(name)
{
}

InternalCorporateKeyGroup::~InternalCorporateKeyGroup() = default;

void InternalCorporateKeyGroup::setDigest(const uint8_t digest[DigestSize])
{
    std::memcpy(m_digest.data(), digest, DigestSize);
    m_hasDigest = true;
}

} // namespace NS_CorporateKeyManager
