/*
 * Turns the PINs entered in the base dialog into one token command and decides from its result
 * whether the dialog closes. accept() resolves the purpose, sends the command and, on success,
 * refreshes the security info before closing. On failure retryAfterWrongPin() either keeps the
 * dialog open or leaves it to report() to show the error and reject.
 */
#include "dialogs/admin/PINResetDialog.h"

#include "device/ByteHelpers.h"
#include "device/PinPurpose.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_protocol.h"

#include <QMessageBox>

namespace {

// The 16-byte forms of the entered PINs, wiped however the command ends.
struct PinBuffers
{
    uint8_t current[TAVRIX_PIN_SIZE];
    uint8_t fresh[TAVRIX_PIN_SIZE];

    PinBuffers(const QByteArray& currentPin, const QByteArray& newPin)
    {
        toPinBuffer(currentPin, current, TAVRIX_PIN_SIZE);
        toPinBuffer(newPin, fresh, TAVRIX_PIN_SIZE);
    }
    ~PinBuffers()
    {
        scrubBytes(current, TAVRIX_PIN_SIZE);
        scrubBytes(fresh, TAVRIX_PIN_SIZE);
    }
    PinBuffers(const PinBuffers&) = delete;
    PinBuffers& operator=(const PinBuffers&) = delete;
};

} // namespace

PINResetDialog::PINResetDialog(const SPDevice& device, int purpose, int minimumLength, QWidget* parent)
    : NS_PinDialog::PinDialog(device ? device->name() : QString(), purpose, minimumLength, parent)
    , m_device(device)
{
    setObjectName(QStringLiteral("PINResetDialog"));
}

int PINResetDialog::exec()
{
    if (!m_device || !m_device->isOk())
        return QDialog::Rejected;
    return NS_PinDialog::PinDialog::exec();
}

int PINResetDialog::effectivePurpose() const
{
    // The selectable purpose (48) becomes 16 when the administrator PIN is selected and 32
    // otherwise. The steps after this work only with the resolved value.
    if (purpose() == PinPurposeSelectableNewUser)
        return currentPinKind() == NS_PinDialog::Administrator ? PinPurposeAdminNewUser : PinPurposeUserNewUser;
    return purpose();
}

int PINResetDialog::sendCommand(int purpose)
{
    // Lives until the function returns, so the buffers are wiped after the command has used them,
    // whichever branch is taken.
    PinBuffers pins(currentPin(), newPin());
    const int slot = m_device->slot();
    switch (purpose) {
    case PinPurposeAdminNewAdmin:
        // The new PIN is passed before the current one that authorizes it.
        return set_admin_pin(slot, pins.fresh, pins.current);
    case PinPurposeUserNewUser:
        // The kind tells the token which PIN pins.current holds.
        return set_user_pin(slot, pins.fresh, TAVRIX_PIN_KIND_USER, pins.current);
    case PinPurposeAdminNewUser:
        return set_user_pin(slot, pins.fresh, TAVRIX_PIN_KIND_ADMIN, pins.current);
    case PinPurposeUserNewAlarm:
        return set_alarm_pin(slot, pins.fresh, pins.current);
    default:
        return TAVRIX_OK;
    }
}

void PINResetDialog::accept()
{
    const int purpose = effectivePurpose();
    // Purposes that sendCommand() has no command for close as accepted, with nothing sent.
    if (purpose != PinPurposeAdminNewAdmin && purpose != PinPurposeUserNewUser && purpose != PinPurposeAdminNewUser
        && purpose != PinPurposeUserNewAlarm) {
        m_device->readSecurityInfo();
        QDialog::accept();
        return;
    }
    // An empty alarm PIN means that none is set: nothing to send.
    if (purpose == PinPurposeUserNewAlarm && newPin().isEmpty()) {
        m_device->readSecurityInfo();
        QDialog::accept();
        return;
    }

    const int code = sendCommand(purpose);
    if (code == TAVRIX_OK) {
        m_device->readSecurityInfo();
        QDialog::accept();
        return;
    }
    int reportCode = code;
    if (retryAfterWrongPin(purpose, code, &reportCode))
        return;
    report(purpose, reportCode);
}

bool PINResetDialog::retryAfterWrongPin(int purpose, int code, int* reportCode)
{
    // The PIN that authorizes the command, not the one being changed, selects the error code and
    // the counter. PinPurposeAdminNewUser sets a user PIN, yet a wrong entry is matched against
    // TAVRIX_E_WRONG_PUK and adminAttempts.
    const bool byUserPin = purpose == PinPurposeUserNewUser || purpose == PinPurposeUserNewAlarm;
    const int wrongCode = byUserPin ? TAVRIX_E_WRONG_PIN : TAVRIX_E_WRONG_PUK;
    if (code != wrongCode)
        return false;

    pinWidget()->reset();
    // When the counters cannot be read, there is no retry and the command's own code is reported.
    if (!m_device->readSecurityInfo())
        return false;
    // Fetched after the refresh above, so that the count takes in the attempt that has just
    // failed.
    const SecurityInfo* security = m_device->securityInfo();
    const unsigned left = byUserPin ? security->userAttempts : security->adminAttempts;
    // With 0 left, the blocked code replaces the wrong-PIN code, and report() then words it as a
    // plain failure instead of a firmware or internal error.
    if (left == 0) {
        // The last attempt is gone: the token now holds the PIN blocked.
        *reportCode = byUserPin ? TAVRIX_E_PIN_BLOCKED : TAVRIX_E_PUK_BLOCKED;
        emit m_device->pinBlocked();
        return false;
    }
    showWrongPin(left);
    return true;
}

void PINResetDialog::report(int purpose, int code)
{
    const QString error = QString::fromLatin1(error_text(code));
    QString text;
    // An error state of the device takes precedence over the command's code, whatever the purpose.
    if (!m_device->isOk())
        text = m_device->errorString();
    else if (purpose == PinPurposeAdminNewAdmin)
        text = code == TAVRIX_E_PUK_BLOCKED ? tr("Failed to reset admin PIN: %1.").arg(error)
                                            : tr("Tavrix firmware or internal error: failed to reset admin PIN: %1.").arg(error);
    else if (purpose == PinPurposeUserNewAlarm)
        text = tr("Failed to set alarm PIN: %1.").arg(error);
    else
        text = code == TAVRIX_E_PIN_BLOCKED || code == TAVRIX_E_PUK_BLOCKED
                   ? tr("Failed to reset user PIN: %1.").arg(error)
                   : tr("Tavrix firmware or internal error: failed to reset user PIN: %1.").arg(error);
    QMessageBox::critical(this, tr("Error"), text);
    reject();
}
