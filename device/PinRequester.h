#ifndef TAVRIX_PIN_REQUESTER_H
#define TAVRIX_PIN_REQUESTER_H

#include "device/PinPurpose.h"

#include <QString>

#include <cstdint>

// How the device layer asks the person at the keyboard for a PIN without
// knowing about widgets. The GUI installs an implementation backed by the
// on-screen PIN dialog; tests install a scripted one.
class PinRequester
{
public:
    // The device layer only ever asks for a current PIN.
    static constexpr PinPurpose UserPin = PinPurposeUser;
    static constexpr PinPurpose AdminPin = PinPurposeAdmin;

    virtual ~PinRequester() = default;

    // Asks for the PIN of `purpose` for the token named `deviceName`.
    // `attemptsLeft` is negative on the first ask of a session; after a wrong
    // PIN it is the number of attempts the token has left, to be shown.
    // On success fills `pin` with the entered bytes cut at 16 and zero-padded
    // and returns true; returns false when the user cancels.
    virtual bool requestPin(int purpose, const QString& deviceName, int attemptsLeft, uint8_t pin[16]) = 0;

    // Ends a session of repeated asks (the dialog may close and wipe itself).
    virtual void finish() {}

    // Ends an ask that is open as if the user had cancelled it: its token
    // has gone, and no answer could be used any more.
    virtual void cancel() {}
};

#endif
