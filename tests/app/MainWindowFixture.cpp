/*
 * Runs the main window on the real protocol library, answers its PIN requests from a script and
 * adds or drops emulated tokens. An arrival is told by the count of the window's combo box, so
 * showWindow() has to succeed before plug(). closeWindow() undoes the set-up in reverse: tokens,
 * window, PIN requester, protocol.
 */
#include "MainWindowFixture.h"

#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "device/DeviceList.h"
#include "protocol/tavrix_protocol.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QtTest>

namespace TavrixTest {

const QString ScriptedPins::userPin = QStringLiteral("1234");
const QString ScriptedPins::adminPin = QStringLiteral("87654321");

void ScriptedPins::reset()
{
    user = userPin;
    admin = adminPin;
    asks = 0;
}

bool ScriptedPins::requestPin(int purpose, const QString&, int, uint8_t pin[16])
{
    // The tenth ask is still answered and the eleventh refused, until reset() sets the count back
    // to zero.
    if (++asks > 10)
        return false;
    const QString& text = purpose == UserPin ? user : admin;
    if (text.isEmpty())
        return false;
    toPinBuffer(text.toUtf8(), pin, 16);
    return true;
}

bool MainWindowFixture::showWindow()
{
    if (protocol_init(DeviceList::callbacks()) != 0)
        return false;
    Device::setPinRequester(&pins);
    window = std::make_unique<MainWindow>(false);
    window->show();
    return QTest::qWaitForWindowExposed(window.get());
}

void MainWindowFixture::closeWindow()
{
    tokens.clear();
    window.reset();
    Device::setPinRequester(nullptr);
    protocol_deinit();
}

QComboBox* MainWindowFixture::combo() const
{
    return window->findChild<QComboBox*>(QStringLiteral("deviceComboBox"));
}

EmulatorProcess* MainWindowFixture::plug(const QStringList& args, bool provision, const QString& name)
{
    auto emu = std::make_unique<EmulatorProcess>();
    emu->setArgs(args);
    if (provision && !emu->provision(ScriptedPins::userPin, ScriptedPins::adminPin, QString(), name))
        return nullptr;
    // Taken before start(), so that an entry that shows up at once still counts as new.
    const int before = combo()->count();
    if (!emu->start())
        return nullptr;
    QElapsedTimer t;
    t.start();
    // qWait() keeps the event loop running, without which the window could not update its list.
    while (combo()->count() == before && t.elapsed() < 15000)
        QTest::qWait(20);
    if (combo()->count() == before)
        return nullptr;
    tokens.push_back(std::move(emu));
    return tokens.back().get();
}

void MainWindowFixture::stopTokens()
{
    for (auto& emu : tokens)
        emu->stop();
    tokens.clear();
}

} // namespace TavrixTest
