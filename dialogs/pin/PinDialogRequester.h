#ifndef TAVRIX_PIN_DIALOG_REQUESTER_H
#define TAVRIX_PIN_DIALOG_REQUESTER_H

#include "device/PinRequester.h"

#include <QPointer>
#include <QString>

class QWidget;

namespace NS_PinDialog {

class PinDialog;

// Answers the device layer's PIN requests with the on-screen PIN dialog.
// One dialog serves a session of repeated asks (a wrong PIN shows the
// attempts left and the same dialog again); finish() or a new first ask
// closes it. The dialog is a child of `dialogParent`, when given. An ask made
// while the dialog is open (from its nested event loop) is refused.
class PinDialogRequester : public PinRequester
{
public:
    explicit PinDialogRequester(QWidget* dialogParent = nullptr);
    ~PinDialogRequester() override;

    bool requestPin(int purpose, const QString& deviceName, int attemptsLeft, uint8_t pin[16]) override;
    void finish() override;
    // Rejects the open dialog, so that its ask returns false.
    void cancel() override;

    // The dialog of the running session, or null; tests drive it.
    PinDialog* dialog() const;

private:
    QPointer<QWidget> m_parent;
    QPointer<PinDialog> m_dialog;
    int m_purpose = 0;
    QString m_deviceName;
    bool m_asking = false;
};

} // namespace NS_PinDialog

#endif
