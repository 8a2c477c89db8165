#include "dialogs/pin/PinDialogRequester.h"

#include "dialogs/pin/PinDialog.h"

#include <QWidget>

#include <cstring>

namespace NS_PinDialog {

namespace {
constexpr int pinBytes = 16;
constexpr int minimumPinLength = 4;
} // namespace

PinDialogRequester::PinDialogRequester(QWidget* dialogParent)
    : m_parent(dialogParent)
{
}

PinDialogRequester::~PinDialogRequester()
{
    finish();
}

PinDialog* PinDialogRequester::dialog() const
{
    return m_dialog.data();
}

bool PinDialogRequester::requestPin(int purpose, const QString& deviceName, int attemptsLeft, uint8_t pin[16])
{
    // Replacing the open dialog from inside its own modal loop would pull it
    // away from the ask that is waiting on it.
    if (m_asking || (purpose != UserPin && purpose != AdminPin))
        return false;
    // A first ask, or an ask for another PIN or token, starts a new session.
    if (!m_dialog || attemptsLeft < 0 || purpose != m_purpose || deviceName != m_deviceName) {
        finish();
        m_dialog = new PinDialog(deviceName, purpose, minimumPinLength, m_parent.data(),
                                 QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        m_purpose = purpose;
        m_deviceName = deviceName;
    }
    if (attemptsLeft >= 0)
        m_dialog->showWrongPin(unsigned(attemptsLeft));

    m_asking = true;
    const bool accepted = m_dialog->exec() == QDialog::Accepted;
    m_asking = false;
    if (!m_dialog) // its parent went away while it was open
        return false;
    if (accepted) {
        const QByteArray& entered = m_dialog->currentPin();
        const int count = qMin(entered.size(), pinBytes);
        std::memset(pin, 0, pinBytes);
        std::memcpy(pin, entered.constData(), size_t(count));
    }
    // The caller has its copy; the dialog keeps none until the next ask.
    m_dialog->pinWidget()->wipe();
    return accepted;
}

void PinDialogRequester::cancel()
{
    if (m_asking && m_dialog)
        m_dialog->reject();
}

void PinDialogRequester::finish()
{
    delete m_dialog.data();
    m_dialog.clear();
    m_purpose = 0;
    m_deviceName.clear();
}

} // namespace NS_PinDialog
