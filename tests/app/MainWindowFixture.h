/*
 * Test support for the main-window suites: one window for a whole suite, as
 * in the program, against virtual tokens that each test plugs and unplugs.
 * A suite class derives from it beside QObject and calls it from its slots:
 *
 *     void initTestCase() { QVERIFY(showWindow()); }
 *     void cleanupTestCase() { closeWindow(); }
 *     void init() { pins.reset(); }
 *     void cleanup() { stopTokens(); QTRY_COMPARE_WITH_TIMEOUT(combo()->count(), 0, 15000); }
 *
 *     EmulatorProcess* emu = plug({"--no-sd"}, true, "Office");
 */
#ifndef TAVRIX_TEST_MAINWINDOWFIXTURE_H
#define TAVRIX_TEST_MAINWINDOWFIXTURE_H

#include "EmulatorProcess.h"
#include "MainWindow.h"
#include "device/PinRequester.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class QComboBox;

namespace TavrixTest {

// Answers PIN requests from a script; gives up after a few asks so that a
// wrong PIN cannot loop for ever. An empty PIN cancels the request.
class ScriptedPins : public PinRequester
{
public:
    static const QString userPin;  // what plug() provisions
    static const QString adminPin;

    QString user = userPin;
    QString admin = adminPin;
    int asks = 0;

    // Back to the provisioned PINs, no asks counted.
    void reset();
    bool requestPin(int purpose, const QString& name, int attemptsLeft, uint8_t pin[16]) override;
};

class MainWindowFixture
{
protected:
    MainWindowFixture() = default;
    ~MainWindowFixture() = default;

    // The protocol with the device list's callbacks, the PIN script, and a
    // window without a tray, shown and exposed.
    bool showWindow();
    // Stops the tokens, closes the window, ends the protocol.
    void closeWindow();

    QComboBox* combo() const;

    // Starts a token with `args` (provisioned with the script's PINs and
    // `name` when `provision`) and waits until the window lists it: the
    // token is the last entry then. Null when it did not come.
    EmulatorProcess* plug(const QStringList& args, bool provision, const QString& name = QString());
    // Stops every plugged token (cleanly: they log their removal).
    void stopTokens();

    ScriptedPins pins;
    std::unique_ptr<MainWindow> window;
    std::vector<std::unique_ptr<EmulatorProcess>> tokens;
};

} // namespace TavrixTest

#endif
