#ifndef TAVRIX_PIN_RESET_DIALOG_H
#define TAVRIX_PIN_RESET_DIALOG_H

#include "device/Device.h"
#include "dialogs/pin/PinDialog.h"

// Changes the administrator PIN (PinPurposeAdminNewAdmin), changes the user
// PIN by the current one (PinPurposeUserNewUser), resets it by the
// administrator PIN (PinPurposeAdminNewUser, the way out of a blocked user
// PIN), lets the user pick one of the two (PinPurposeSelectableNewUser) or
// sets the alarm PIN (PinPurposeUserNewAlarm). The PIN entry itself is the PIN dialog's; accept() sends the
// command. A wrong current PIN with attempts left keeps the dialog open for
// another try.
class PINResetDialog : public NS_PinDialog::PinDialog
{
    Q_OBJECT

public:
    PINResetDialog(const SPDevice& device, int purpose, int minimumLength, QWidget* parent = nullptr);

    SPDevice device() const { return m_device; }

public slots:
    // Rejected at once, without showing anything, for a token that is not usable.
    int exec() override;
    void accept() override;

private:
    // The purpose whose command is sent: the selectable one resolves by the selector.
    int effectivePurpose() const;
    int sendCommand(int purpose);
    // After a wrong current PIN: true when the dialog stays open for another try.
    bool retryAfterWrongPin(int purpose, int code, int* reportCode);
    void report(int purpose, int code);

    SPDevice m_device;
};

#endif
