#include "DeviceTestSupport.h"

#include "device/DeviceEventSource.h"
#include "device/DeviceList.h"
#include "tests/support/EmulatorProcess.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

#include <cstdio>
#include <unistd.h>

using TavrixTest::EmulatorProcess;

class TestDeviceEventSource : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void startsOnlyWhenWindowShown();
    void tokenFolderChangesBecomeMessages();
    void burstOfChangesIsOneMessage();
    void withoutUdevRescansAndSaysSoOnce();
    void udevEventsBecomeMessages();
    void killedTokenGoesAway();

private:
    static QString tokenFolder()
    {
        return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/tavrix-tokens");
    }
};

void TestDeviceEventSource::initTestCase()
{
    QVERIFY(DeviceTest::initProtocol());
}

void TestDeviceEventSource::cleanup()
{
    DeviceTest::rescan();
    QVERIFY(DeviceList::instance()->deviceList().isEmpty());
}

void TestDeviceEventSource::startsOnlyWhenWindowShown()
{
    DeviceEventSource source;
    source.setUdevEnabled(false);
    source.setRescanInterval(3600 * 1000);
    QSignalSpy delivered(&source, &DeviceEventSource::deviceChangeDelivered);
    QObject window;
    source.startWhenShown(&window);

    QEvent other(QEvent::Resize);
    QCoreApplication::sendEvent(&window, &other);
    QCoreApplication::processEvents();
    QVERIFY(!source.isStarted());
    QCOMPARE(delivered.count(), 0);

    QEvent show(QEvent::Show);
    QCoreApplication::sendEvent(&window, &show);
    QTRY_VERIFY_WITH_TIMEOUT(source.isStarted(), 5000);
    QCOMPARE(delivered.count(), 1);

    // A second show (the window restored from the tray) sends nothing more.
    QCoreApplication::sendEvent(&window, &show);
    QCoreApplication::processEvents();
    QCOMPARE(delivered.count(), 1);
}

void TestDeviceEventSource::tokenFolderChangesBecomeMessages()
{
    // Start before the token folder exists: its creation is seen through the
    // parent folder.
    QDir(tokenFolder()).removeRecursively();
    QVERIFY(!QDir(tokenFolder()).exists());

    DeviceList* list = DeviceList::instance();
    DeviceEventSource source;
    source.setUdevEnabled(false);
    source.setRescanInterval(3600 * 1000);
    source.start();
    QSignalSpy delivered(&source, &DeviceEventSource::deviceChangeDelivered);
    QSignalSpy added(list, &DeviceList::deviceAdded);
    QSignalSpy removed(list, &DeviceList::deviceRemoved);

    std::unique_ptr<EmulatorProcess> emu(new EmulatorProcess);
    emu->setArgs({"--mode", "firmware"});
    QVERIFY(emu->start());
    QVERIFY(added.wait(10000));
    QCOMPARE(added.count(), 1);
    SPDevice dev = added.at(0).at(0).value<SPDevice>();
    QCOMPARE(dev->slotCount(), 4);
    QVERIFY(!delivered.isEmpty());
    QCOMPARE(delivered.last().at(0).toUInt(), unsigned(TRANSPORT_DEVICE_ARRIVAL));

    // Unplugged drives vanish: one removal message, one deviceRemoved.
    delivered.clear();
    QVERIFY(emu->ctl({"unplug"}));
    QVERIFY(removed.wait(10000));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).value<SPDevice>(), dev);
    QCOMPARE(delivered.count(), 1);
    QCOMPARE(delivered.at(0).at(0).toUInt(), unsigned(TRANSPORT_DEVICE_REMOVE_COMPLETE));

    // Plugged in again: the four drives come as one enumeration.
    delivered.clear();
    QVERIFY(emu->ctl({"plug"}));
    QVERIFY(added.wait(10000));
    QCOMPARE(added.count(), 2);
    QCOMPARE(delivered.count(), 1);

    emu.reset();
    QVERIFY(removed.wait(10000));
    QCOMPARE(removed.count(), 2);
    QVERIFY(list->deviceList().isEmpty());
}

void TestDeviceEventSource::burstOfChangesIsOneMessage()
{
    QVERIFY(QDir().mkpath(tokenFolder()));
    DeviceEventSource source;
    source.setUdevEnabled(false);
    source.setRescanInterval(3600 * 1000);
    source.setCoalesceInterval(300);
    source.start();
    QSignalSpy delivered(&source, &DeviceEventSource::deviceChangeDelivered);
    QFileSystemWatcher* watcher = source.findChild<QFileSystemWatcher*>();
    QVERIFY(watcher);
    QSignalSpy seen(watcher, &QFileSystemWatcher::directoryChanged);

    // Plain files with drive names: the source goes by names (the transport
    // later ignores them, as they are no sockets). Each change is seen on its
    // own before the next is made.
    const QStringList names = {QStringLiteral("notes.txt"), QStringLiteral("00112233445566778899aabb-0.sock"),
                               QStringLiteral("00112233445566778899aabb-1.sock")};
    for (const QString& name : names) {
        QFile file(tokenFolder() + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(seen.wait(5000));
        seen.clear();
    }
    QVERIFY(delivered.wait(5000));
    QCOMPARE(delivered.count(), 1);
    QCOMPARE(delivered.at(0).at(0).toUInt(), unsigned(TRANSPORT_DEVICE_ARRIVAL));

    // A drive replaced by a new one under the same name (a token that
    // restarted within one interval) is a change too.
    delivered.clear();
    const QString replacement = tokenFolder() + QStringLiteral("/replacement.tmp");
    QFile file(replacement);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(::rename(QFile::encodeName(replacement).constData(),
                     QFile::encodeName(tokenFolder() + QLatin1Char('/') + names.at(1)).constData())
            == 0);
    QVERIFY(delivered.wait(5000));
    QCOMPARE(delivered.count(), 1);
    QCOMPARE(delivered.at(0).at(0).toUInt(), unsigned(TRANSPORT_DEVICE_ARRIVAL));

    // A change that leaves the drive names as they were sends nothing.
    delivered.clear();
    QVERIFY(QFile::remove(tokenFolder() + QStringLiteral("/notes.txt")));
    QVERIFY(seen.wait(5000));
    for (const QString& name : names.mid(1))
        QVERIFY(QFile::remove(tokenFolder() + QLatin1Char('/') + name));
    QVERIFY(delivered.wait(5000));
    QCOMPARE(delivered.count(), 1);
    QCOMPARE(delivered.at(0).at(0).toUInt(), unsigned(TRANSPORT_DEVICE_REMOVE_COMPLETE));
}

void TestDeviceEventSource::withoutUdevRescansAndSaysSoOnce()
{
    DeviceList* list = DeviceList::instance();
    QSignalSpy errors(list, &DeviceList::error);
    DeviceEventSource source;
    source.setUdevEnabled(false);
    source.setRescanInterval(50);
    QSignalSpy delivered(&source, &DeviceEventSource::deviceChangeDelivered);
    source.start();
    source.start();
    QVERIFY(!source.hasUdevMonitor());
    QTRY_VERIFY_WITH_TIMEOUT(delivered.count() >= 4, 5000);
    QCOMPARE(errors.count(), 1);
    QVERIFY(errors.at(0).at(0).toString().contains(QStringLiteral("every 0.05 seconds")));
}

void TestDeviceEventSource::udevEventsBecomeMessages()
{
    // Hardware tokens are announced by udev. The daemon does not run in every
    // build environment (containers); where it does, a synthetic uevent for a
    // block device must reach the device list as the matching message.
    if (::access("/run/udev/control", F_OK) != 0)
        QSKIP("no udev daemon runs here");
    // Only an unused loop device (nothing attached, size 0): a "remove" event
    // for one in use makes systemd stop what is bound to it, e.g. unmount
    // the file system on it.
    QStringList loops;
    const QDir block(QStringLiteral("/sys/class/block"));
    for (const QString& name : block.entryList({QStringLiteral("loop*")}, QDir::Dirs | QDir::System)) {
        QFile size(block.filePath(name + QStringLiteral("/size")));
        if (QRegularExpression(QStringLiteral("^loop[0-9]+$")).match(name).hasMatch()
            && !QFileInfo::exists(block.filePath(name + QStringLiteral("/loop"))) && size.open(QIODevice::ReadOnly)
            && size.readAll().trimmed() == "0")
            loops << name;
    }
    if (loops.isEmpty())
        QSKIP("no unused loop device to send a uevent for");
    auto trigger = [&](const char* action) {
        return QProcess::execute(QStringLiteral("udevadm"), {QStringLiteral("trigger"), QStringLiteral("--action=") + QLatin1String(action),
                                                             QStringLiteral("--subsystem-match=block"),
                                                             QStringLiteral("--sysname-match=") + loops.last()});
    };

    DeviceEventSource source;
    source.setRescanInterval(3600 * 1000);
    source.start();
    QVERIFY(source.hasUdevMonitor());
    QSignalSpy delivered(&source, &DeviceEventSource::deviceChangeDelivered);
    QCoreApplication::processEvents();
    delivered.clear();

    // Removal first, so that the device ends in its usual state.
    if (trigger("remove") != 0)
        QSKIP("udevadm may not send uevents here");
    QTRY_VERIFY_WITH_TIMEOUT(!delivered.isEmpty(), 10000);
    QCOMPARE(delivered.last().at(0).toUInt(), unsigned(TRANSPORT_DEVICE_REMOVE_COMPLETE));

    delivered.clear();
    QCOMPARE(trigger("add"), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!delivered.isEmpty(), 10000);
    QCOMPARE(delivered.last().at(0).toUInt(), unsigned(TRANSPORT_DEVICE_ARRIVAL));
}

void TestDeviceEventSource::killedTokenGoesAway()
{
    // A killed emulator leaves its socket files and changes nothing a folder
    // watch or udev would report; the token must still leave the list. The
    // full rescan is off here, so only the liveness check can see it.
    DeviceList* list = DeviceList::instance();
    DeviceEventSource source;
    source.setUdevEnabled(false);
    source.setRescanInterval(3600 * 1000);
    source.setLivenessInterval(200);
    source.start();
    QSignalSpy added(list, &DeviceList::deviceAdded);
    QSignalSpy removed(list, &DeviceList::deviceRemoved);
    QSignalSpy delivered(&source, &DeviceEventSource::deviceChangeDelivered);

    EmulatorProcess emu;
    QVERIFY(emu.start());
    QVERIFY(added.wait(10000));
    QTest::qWait(600); // several liveness checks with a live token: nothing to report
    delivered.clear();
    QVERIFY(removed.isEmpty());

    emu.kill();
    QCOMPARE(emu.drivePaths().size(), 4);
    QVERIFY(removed.wait(10000));
    QCOMPARE(removed.count(), 1);
    QVERIFY(list->deviceList().isEmpty());
    // Reported once, not at every check while the files stay.
    QTest::qWait(600);
    QCOMPARE(delivered.count(), 1);

    // The token started again under the same names is found.
    QVERIFY(emu.start());
    QVERIFY(added.wait(10000));
    QCOMPARE(list->deviceList().size(), 1);
}

QTEST_GUILESS_MAIN(TestDeviceEventSource)
#include "tst_deviceeventsource.moc"
