#ifndef TAVRIX_PIN_WIDGET_H
#define TAVRIX_PIN_WIDGET_H

#include "device/LockedBuffer.h"
#include "device/PinPurpose.h"

#include <QByteArray>
#include <QDialogButtonBox>
#include <QHash>
#include <QMetaType>
#include <QWidget>

class QAbstractButton;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class VirtualKeyboard;

namespace NS_PinDialog {

// Which PIN the current PIN field of PinPurposeSelectableNewUser asks for;
// also the kind of a widget's current PIN in general.
enum Login { Administrator = 0, User = 1 };

// PIN fields for one purpose, the on-screen keyboard, an optional button box
// and a red message line. The typed characters live only in the byte
// buffers here, on a locked page of the widget's own that core dumps leave
// out (a wizard page keeps them until the wizard ends); the line edits show
// one asterisk per character and are read-only, so the physical keyboard can
// move the focus but never type.
//
// The purpose (PinPurpose, passed as an int) selects the fields; an unknown
// purpose shows none and is never complete.
class PinWidget : public QWidget
{
    Q_OBJECT

public:
    PinWidget(int purpose, int minimumLength, QWidget* parent = nullptr,
              QDialogButtonBox::StandardButtons buttons = QDialogButtonBox::NoButton);
    ~PinWidget() override;

    // The typed bytes. Read them after the entry is finished and before the
    // next reset(), which wipes them; do not keep copies: a copy shares the
    // widget's bytes, which change as the user types, are scrubbed by
    // reset() and are unmapped with the widget.
    const QByteArray& currentPin() const { return m_currentPin; }
    const QByteArray& newPin() const { return m_newPin; }

    int purpose() const { return m_purpose; }
    int minimumLength() const { return m_minimumLength; }
    int currentMaximumLength() const { return m_currentMaximumLength; }
    int newMaximumLength() const { return m_newMaximumLength; }
    // User or administrator: fixed by the purpose, or the login selector's
    // value for PinPurposeSelectableNewUser.
    Login currentPinKind() const;
    bool isComplete() const { return m_complete; }

    // Shows the red wrong-PIN line with the attempts left; it stays visible
    // across reset() so it is still there when the dialog is shown again.
    void showWrongPin(unsigned attemptsLeft);

    // Wipes every buffer (random bytes, then empty) and empties the fields.
    void wipe();
    // wipe(), then focus on the first field, ready for a new entry.
    void reset();

    VirtualKeyboard* keyboard() const { return m_keyboard; }
    QDialogButtonBox* buttonBox() const { return m_buttonBox; }
    QLabel* messageLabel() const { return m_messageLabel; }
    QComboBox* loginSelector() const { return m_loginSelector; }
    QLineEdit* currentPinField() const { return m_currentEdit; }
    QLineEdit* newPinField() const { return m_newEdit; }
    QLineEdit* confirmationField() const { return m_confirmationEdit; }

signals:
    void pinCompleteChaged(bool complete);
    void completed(QDialogButtonBox::StandardButtons standardButton);

public slots:
    void keyPress(char character);
    void loginChange(int index);
    void standardButtonClick(QAbstractButton* button);
    void lineEditDeselet();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* addField(int row, const QString& label, int maximum, QLabel** labelOut);
    QString toolTipFor(const QString& label, bool alarmField, int maximum) const;
    QByteArray* bufferOf(const QLineEdit* edit);
    char* storageOf(const QByteArray& buffer) const;
    void appendByte(QByteArray& buffer, char byte);
    void dropLastByte(QByteArray& buffer);
    void wipeBuffer(QByteArray& buffer);
    int maximumOf(const QLineEdit* edit) const;
    void highlight(QWidget* widget, const QString& styleSheet);
    void restoreStyle(QWidget* widget);
    bool isFocusInSelectorPopup() const;
    void updateCompleteness();
    bool computeCompleteness() const;
    bool isAlarmPurpose() const;
    static void sendTab();
    bool isKeyboardKey(const QObject* object) const;
    void moveTargetToNextField();

    int m_purpose;
    int m_minimumLength;
    int m_currentMaximumLength = 16;
    int m_newMaximumLength = 16;
    bool m_complete = false;
    Login m_fixedKind = Administrator;

    // The three fields' bytes; the buffers below are views of them.
    LockedBuffer m_memory;
    QByteArray m_currentPin;
    QByteArray m_newPin;
    QByteArray m_confirmation;

    QGridLayout* m_rows = nullptr;
    QLabel* m_loginLabel = nullptr;
    QComboBox* m_loginSelector = nullptr;
    QLabel* m_currentLabel = nullptr;
    QLineEdit* m_currentEdit = nullptr;
    QLabel* m_newLabel = nullptr;
    QLineEdit* m_newEdit = nullptr;
    QLabel* m_confirmationLabel = nullptr;
    QLineEdit* m_confirmationEdit = nullptr;
    QDialogButtonBox* m_buttonBox = nullptr;
    QLabel* m_messageLabel = nullptr;
    VirtualKeyboard* m_keyboard = nullptr;

    QLineEdit* m_target = nullptr;
    // The PIN field that had the focus last; the keys type into it when Tab
    // brings the focus to them from elsewhere.
    QLineEdit* m_lastField = nullptr;
    QHash<QWidget*, QString> m_savedStyleSheets;

    // Lets tests look at the raw buffers; defined only in test code.
    friend class PinWidgetTestProbe;
};

} // namespace NS_PinDialog

Q_DECLARE_METATYPE(NS_PinDialog::Login)

#endif
