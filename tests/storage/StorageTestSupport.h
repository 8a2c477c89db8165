#ifndef TAVRIX_TESTS_STORAGE_TEST_SUPPORT_H
#define TAVRIX_TESTS_STORAGE_TEST_SUPPORT_H

#include "tests/device/DeviceTestSupport.h"
#include "tests/device/ScriptedPinRequester.h"
#include "tests/support/BoxAnswerer.h"
#include "tests/support/EmulatorProcess.h"

#include "device/ByteHelpers.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_constants.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QWindow>
#include <QTimer>

#include <cstring>
#include <functional>

namespace StorageTest {

const QByteArray userPin = "1234";
const QByteArray adminPin = "87654321";

// Starts a provisioned token with `args` and returns its Device, read anew
// from the token.
inline SPDevice plugToken(TavrixTest::EmulatorProcess& emu, const QStringList& args)
{
    emu.setArgs(QStringList({"--long-polls", "0"}) + args);
    if (!emu.provision(QString::fromLatin1(userPin), QString::fromLatin1(adminPin), QString(), QStringLiteral("Desk")))
        return SPDevice();
    if (!emu.start())
        return SPDevice();
    DeviceTest::rescan();
    return DeviceTest::deviceWithSerial(emu.serialHex());
}

// Lays a storage out directly through the protocol library, for set-ups.
inline int layOut(const SPDevice& device, uint8_t storage, uint32_t publicMiB, uint32_t privateMiB,
                  const char* publicLabel, const char* privateLabel)
{
    char pub[TAVRIX_DISK_LABEL_SIZE] = {};
    char priv[TAVRIX_DISK_LABEL_SIZE] = {};
    std::strncpy(pub, publicLabel, sizeof pub - 1);
    std::strncpy(priv, privateLabel, sizeof priv - 1);
    uint8_t pin[TAVRIX_PIN_SIZE];
    toPinBuffer(userPin, pin, TAVRIX_PIN_SIZE);
    const int rc = init_storage(device->slot(), pin, storage, TAVRIX_INIT_STORAGE_FULL, publicMiB * 2048,
                                privateMiB * 2048, pub, priv, nullptr, nullptr);
    scrubBytes(pin, sizeof pin);
    return rc == TAVRIX_OK && device->readStorageInfo() ? TAVRIX_OK : (rc == TAVRIX_OK ? -1 : rc);
}

inline int mount(const SPDevice& device, uint8_t mask)
{
    uint8_t pin[TAVRIX_PIN_SIZE];
    toPinBuffer(userPin, pin, TAVRIX_PIN_SIZE);
    const int rc = mount_private_disks(device->slot(), pin, mask);
    scrubBytes(pin, sizeof pin);
    device->readStorageInfo();
    return rc;
}

// Lets events in until `widget`'s window is exposed, at most 5 s.
inline bool waitUntilExposed(QWidget* widget)
{
    QPointer<QWidget> guard(widget);
    QElapsedTimer elapsed;
    elapsed.start();
    while (guard && !(guard->windowHandle() && guard->windowHandle()->isExposed())) {
        if (elapsed.elapsed() > 5000)
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return guard;
}

// Closes a dialog run by runDialog when its checks end early, so that a
// failed check fails the test instead of leaving the dialog's loop running.
struct DialogCloser
{
    QDialog& dialog;
    ~DialogCloser()
    {
        if (dialog.isVisible())
            dialog.reject();
    }
};

// Runs `inside` once the dialog's own modal loop runs and the dialog is on
// the screen, then leaves the dialog to `inside` (which accepts, rejects or
// presses buttons). A Wayland compositor maps a window some round trips
// after it is shown, and until then a widget's repaint() paints nothing, as
// it would for a person who clicked before seeing the dialog.
template <typename Dialog>
int runDialog(Dialog& dialog, const std::function<void(Dialog&)>& inside)
{
    QPointer<Dialog> guard(&dialog);
    QTimer::singleShot(0, &dialog, [guard, inside] {
        if (guard && guard->isVisible() && waitUntilExposed(guard.data()) && guard)
            inside(*guard);
    });
    return dialog.exec();
}

} // namespace StorageTest

#endif
