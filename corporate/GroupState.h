#ifndef TAVRIX_CORPORATE_GROUP_STATE_H
#define TAVRIX_CORPORATE_GROUP_STATE_H

#include <QtGlobal>

namespace NS_CorporateKeyManager {

// Bits of a group's state. A group is either Added alone, or Actual with any
// combination of Updated and Removed.
enum GroupState : quint32 {
    Actual = 1,   // exists in the store its tree shows (the file or the token)
    Updated = 2,  // renamed; the new name is not stored yet
    Added = 4,    // created in the window, not stored yet
    Removed = 8   // marked for removal; shown until the change is stored
};

} // namespace NS_CorporateKeyManager

#endif
