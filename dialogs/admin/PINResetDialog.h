#ifndef TAVRIX_PIN_RESET_DIALOG_H
#define TAVRIX_PIN_RESET_DIALOG_H

#include "device/Device.h"
#include "dialogs/pin/PinDialog.h"

// Changes the administrator PIN (purpose 64), changes the user PIN by the
// current one (32), resets it by the administrator PIN (16, the way out of a
// blocked user PIN), lets the user pick one of the two (48) or sets the alarm
// PIN (256). The PIN entry itself is the PIN dialog's; accept() sends the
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
    // The purpose whose command is sent: 48 resolves to 16 or 32 by the selector.
    int effectivePurpose() const;
    int sendCommand(int purpose);
    // After a wrong current PIN: true when the dialog stays open for another try.
    bool retryAfterWrongPin(int purpose, int code, int* reportCode);
    void report(int purpose, int code);

    SPDevice m_device;
};

#endif
