/*
 * Holds the state bits and the name for the group classes derived from it.
 */
#include "corporate/CorporateKeyGroup.h"

namespace NS_CorporateKeyManager {

CorporateKeyGroup::CorporateKeyGroup(quint32 state, const QString& name)
    : m_state(state)
    , m_name(name)
{
}

CorporateKeyGroup::~CorporateKeyGroup() = default;

} // namespace NS_CorporateKeyManager
