#ifndef TAVRIX_CORPORATE_KEY_GROUP_H
#define TAVRIX_CORPORATE_KEY_GROUP_H

#include "corporate/GroupState.h"

#include <QMetaType>
#include <QString>

namespace NS_CorporateKeyManager {

// A named set of corporate keys as one of the managing window's trees shows
// it: a group of the database file or of a token. Not a QObject; the window
// owns its groups and deletes them when their rows go.
class CorporateKeyGroup
{
public:
    CorporateKeyGroup(quint32 state, const QString& name);
    virtual ~CorporateKeyGroup();
    virtual int keyCount() const = 0;

    quint32 state() const { return m_state; }
    void setState(quint32 state) { m_state = state; }
    bool is(GroupState bit) const { return (m_state & bit) != 0; }
    void set(GroupState bit) { m_state |= bit; }
    void clear(GroupState bit) { m_state &= ~quint32(bit); }
    // Added, Updated or Removed: the group counts as one pending change.
    bool isPending() const { return (m_state & (Added | Updated | Removed)) != 0; }

    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }

    CorporateKeyGroup(const CorporateKeyGroup&) = delete;
    CorporateKeyGroup& operator=(const CorporateKeyGroup&) = delete;

private:
    quint32 m_state;
    QString m_name;
};

} // namespace NS_CorporateKeyManager

// Travels in the item data of the tree row that shows the group.
Q_DECLARE_METATYPE(NS_CorporateKeyManager::CorporateKeyGroup*)

#endif
