#ifndef TAVRIX_TESTS_ADMIN_TEST_SUPPORT_H
#define TAVRIX_TESTS_ADMIN_TEST_SUPPORT_H

#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "device/DeviceList.h"
#include "dialogs/pin/PinWidget.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_protocol.h"
#include "tests/device/DeviceTestSupport.h"
#include "tests/pin/PinTestSupport.h"
#include "tests/support/BoxAnswerer.h"
#include "tests/support/EmulatorProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace AdminTest {

const QByteArray userPin = "1234";
const QByteArray adminPin = "87654321";

// One virtual token seen through the device list.
struct Token
{
    std::unique_ptr<TavrixTest::EmulatorProcess> emulator = std::make_unique<TavrixTest::EmulatorProcess>();
    SPDevice device;

    // Starts the token (provisioned with the two PINs unless `provision` is
    // false) and waits until the device list has it.
    bool plug(const QStringList& args = {"--attempts", "3"}, bool provision = true,
              const QString& name = QStringLiteral("Office token"))
    {
        emulator->setArgs(args);
        if (provision && !emulator->provision(QString::fromLatin1(userPin), QString::fromLatin1(adminPin), QString(), name))
            return false;
        return replug();
    }

    // Starts the stopped emulator again and waits for its token.
    bool replug()
    {
        if (!emulator->start())
            return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 15000) {
            DeviceTest::rescan();
            device = DeviceTest::deviceWithSerial(emulator->serialHex());
            if (device && device->isOk())
                return true;
            QTest::qWait(20);
        }
        return false;
    }

    // Stops the emulator and waits until the device list lost the token.
    bool unplug()
    {
        if (!emulator->stop())
            return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 15000) {
            DeviceTest::rescan();
            if (!DeviceList::instance()->contains(device))
                return true;
            QTest::qWait(20);
        }
        return false;
    }

    int status(const char* field) { return emulator->status().value(QLatin1String(field)).toInt(); }
    bool flag(const char* field) { return emulator->status().value(QLatin1String(field)).toBool(); }
};

// The 16-byte form of a PIN, as the dialogs send it.
struct PinBuffer
{
    uint8_t bytes[TAVRIX_PIN_SIZE];
    explicit PinBuffer(const QByteArray& pin) { toPinBuffer(pin, bytes, TAVRIX_PIN_SIZE); }
};

// Plays the person in front of the screen from inside modal loops: message
// boxes are recorded and closed with their first button; any other modal
// window is handed to `act`, once per poll while it stays visible (a
// handler that finishes an entry makes the window close or reset itself).
class ModalDriver : public QObject
{
public:
    QStringList boxTitles;
    QStringList boxTexts;
    int windowsSeen = 0;
    std::function<void(QWidget*)> act;
    // The button boxes are answered with; none: their first button.
    QMessageBox::StandardButton boxAnswer = QMessageBox::NoButton;

    ModalDriver()
    {
        connect(&timer, &QTimer::timeout, this, &ModalDriver::poll);
        timer.start(20);
    }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        // Boxes are answered even while a handler runs (they open inside it).
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // The main window's own questions are the QuestionDecliner's.
            if (TavrixTest::BoxAnswerer::isWindowQuestion(box))
                return;
            if (box != lastBox) {
                lastBox = box;
                boxTitles << box->windowTitle();
                boxTexts << box->text();
                QTimer::singleShot(0, TavrixTest::BoxAnswerer::buttonFor(box, boxAnswer), &QAbstractButton::click);
            }
        } else if (!busy) {
            // Acts from a timer of its own: Qt never fires one timer inside
            // its own slot, and the handler's clicks may open boxes that
            // this poll must answer.
            busy = true;
            ++windowsSeen;
            QPointer<QWidget> window(modal);
            QTimer::singleShot(0, this, [this, window] {
                if (window && window->isVisible()) {
                    QApplication::setActiveWindow(window);
                    if (act)
                        act(window);
                    else
                        QMetaObject::invokeMethod(window, "reject", Qt::QueuedConnection);
                }
                busy = false;
            });
        }
    }

    QTimer timer;
    QPointer<QMessageBox> lastBox;
    bool busy = false;
};

// Types `text` into one PIN field on the on-screen keyboard.
inline bool typeInto(NS_PinDialog::PinWidget* widget, QLineEdit* field, const QByteArray& text)
{
    if (!field)
        return text.isEmpty();
    // A message box that was just closed may have left no window active.
    QApplication::setActiveWindow(field->window());
    field->setFocus(Qt::TabFocusReason);
    if (!QTest::qWaitFor([field] { return field->hasFocus(); }, 5000))
        return false;
    return PinTest::typeOnKeyboard(widget->keyboard(), text);
}

// Fills the current, new and confirmation fields that the widget has.
inline bool fillPins(NS_PinDialog::PinWidget* widget, const QByteArray& current, const QByteArray& fresh,
                     const QByteArray& confirmation)
{
    return typeInto(widget, widget->currentPinField(), current) && typeInto(widget, widget->newPinField(), fresh)
           && typeInto(widget, widget->confirmationField(), confirmation);
}

} // namespace AdminTest

#endif
