#ifndef TAVRIX_PIN_DIALOG_H
#define TAVRIX_PIN_DIALOG_H

#include "dialogs/pin/PinWidget.h"

#include <QDialog>

namespace NS_PinDialog {

// Modal dialog around one PinWidget, titled with the token's name. It may be
// shown several times for one operation: each exec() wipes the previous
// entry but keeps a wrong-PIN message that was set in between.
class PinDialog : public QDialog
{
    Q_OBJECT

public:
    PinDialog(const QString& deviceName, int purpose, int minimumLength, QWidget* parent = nullptr,
              QDialogButtonBox::StandardButtons buttons = QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    PinWidget* pinWidget() const { return m_widget; }

    const QByteArray& currentPin() const { return m_widget->currentPin(); }
    const QByteArray& newPin() const { return m_widget->newPin(); }
    int purpose() const { return m_widget->purpose(); }
    Login currentPinKind() const { return m_widget->currentPinKind(); }
    bool isComplete() const { return m_widget->isComplete(); }
    void showWrongPin(unsigned attemptsLeft) { m_widget->showWrongPin(attemptsLeft); }

public slots:
    int exec() override;
    void pinComplete(QDialogButtonBox::StandardButtons standardButton);

private:
    PinWidget* m_widget;
};

} // namespace NS_PinDialog

#endif
