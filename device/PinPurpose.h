#ifndef TAVRIX_PIN_PURPOSE_H
#define TAVRIX_PIN_PURPOSE_H

// What a PIN entry asks for: which fields the PIN widget shows and which PIN
// the device layer checks. The values are fixed; windows pass them on as
// plain ints, so the enum converts implicitly. Every "new" PIN comes with a
// confirmation field.
enum PinPurpose : int {
    PinPurposeUser = 1,                 // user PIN
    PinPurposeAdmin = 2,                // administrator PIN
    PinPurposeNewUser = 4,              // new user PIN
    PinPurposeNewAdmin = 8,             // new administrator PIN
    PinPurposeAdminNewUser = 16,        // administrator PIN + new user PIN
    PinPurposeUserNewUser = 32,         // user PIN + new user PIN
    PinPurposeSelectableNewUser = 48,   // either current PIN (login selector) + new user PIN
    PinPurposeAdminNewAdmin = 64,       // administrator PIN + new administrator PIN
    PinPurposeNewAlarm = 128,           // new alarm PIN, may stay empty
    PinPurposeUserNewAlarm = 256        // user PIN + new alarm PIN, may stay empty
};

#endif
