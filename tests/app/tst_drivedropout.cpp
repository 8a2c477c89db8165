#include "MainWindow.h"

#include "EmulatorProcess.h"
#include "device/Device.h"
#include "device/DeviceList.h"
#include "protocol/tavrix_protocol.h"

#include <QComboBox>
#include <QFile>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>

#include <cstdio>

using TavrixTest::EmulatorProcess;

// A token whose drives do not all stay put: one of its four drives vanishes
// for a moment while the others remain, as when a hub re-enumerates one of
// them. The token never left, so it must not be announced again.
class TestDriveDropout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(protocol_init(DeviceList::callbacks()), 0); }
    void cleanupTestCase() { protocol_deinit(); }

    void aDriveThatDropsAndReturnsIsNoNewToken()
    {
        MainWindow window(false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* combo = window.findChild<QComboBox*>(QStringLiteral("deviceComboBox"));
        QVERIFY(combo);

        EmulatorProcess emu;
        QVERIFY(emu.provision(QStringLiteral("1234"), QStringLiteral("87654321"), QString(), QStringLiteral("Flaky")));
        QVERIFY(emu.start());
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 1, 15000);
        const SPDevice device = window.currentDevice();
        QVERIFY(device);
        QCOMPARE(device->slotCount(), 4);

        QSignalSpy added(DeviceList::instance(), &DeviceList::deviceAdded);
        QSignalSpy removed(DeviceList::instance(), &DeviceList::deviceRemoved);
        QSignalSpy notices(window.statusBar(), &QStatusBar::messageChanged);

        const QStringList drives = emu.drivePaths();
        QCOMPARE(drives.size(), 4);
        // Moved out of the token folder and back: the same listening drive.
        const QByteArray drive = QFile::encodeName(drives.at(1));
        const QByteArray away = QFile::encodeName(emu.folder() + QStringLiteral("/away.sock"));
        QCOMPARE(std::rename(drive.constData(), away.constData()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(device->slotCount(), 3, 10000);
        QCOMPARE(std::rename(away.constData(), drive.constData()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(device->slotCount(), 4, 10000);

        // The window lists it once and has nothing to tell.
        QCOMPARE(combo->count(), 1);
        QCOMPARE(window.currentDevice(), device);
        for (const QList<QVariant>& args : notices)
            QVERIFY2(args.at(0).toString().isEmpty(), qPrintable(args.at(0).toString()));

        // The device list announces a token once for as long as it stays attached.
        QCOMPARE(removed.count(), 0);
        QCOMPARE(added.count(), 0);

        QVERIFY(emu.stop());
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 0, 15000);
    }
};

QTEST_MAIN(TestDriveDropout)
#include "tst_drivedropout.moc"
