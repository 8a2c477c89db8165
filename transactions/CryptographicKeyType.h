#ifndef TAVRIX_CRYPTOGRAPHIC_KEY_TYPE_H
#define TAVRIX_CRYPTOGRAPHIC_KEY_TYPE_H

#include <QMetaType>

// The kind of key a cipher stream runs with. The values are carried as item
// data of the key choosers, so they are fixed.
enum CryptographicKeyType {
    RandomKey = 1,    // made by the token when an encryption begins
    SynchroKey = 2,   // a numbered key stored in the token
    CorporateKey = 4  // a key of a corporate key group stored in the token
};

Q_DECLARE_METATYPE(CryptographicKeyType)

#endif
