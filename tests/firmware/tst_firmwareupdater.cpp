#include "FirmwareTestSupport.h"

#include "device/DeviceEventSource.h"
#include "firmware/FirmwareUpdater.h"

#include <QTemporaryDir>
#include <QtTest>

using TavrixTest::EmulatorProcess;

// The update steps against a virtual token that restarts for real; the
// device list follows it through the platform event source.
class TestFirmwareUpdater : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    DeviceEventSource* events = nullptr;

    QString image(EmulatorProcess& emu, uint32_t version)
    {
        const QString path = dir.filePath(QStringLiteral("fw%1.bin").arg(version));
        if (!QFile::exists(path) && !FirmwareTest::makeImage(emu, version, path))
            return QString();
        return path;
    }

    static FirmwareImage load(const QString& path)
    {
        QString error;
        return FirmwareImage::load(path, &error);
    }

    SPDevice plug(EmulatorProcess& emu, const QStringList& extra = {})
    {
        emu.setArgs(QStringList({"--long-polls", "0", "--restart-ms", "200", "--trace"}) + extra);
        if (!emu.start())
            return SPDevice();
        return FirmwareTest::waitForToken(emu);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(DeviceTest::initProtocol());
        events = new DeviceEventSource(this);
        events->start();
    }

    // A good image: loader mode, erase, twelve pieces of 64 KiB, validation,
    // firmware mode again with the image's version; the progress values and
    // the steps in order.
    void updatesTheToken()
    {
        EmulatorProcess emu;
        const SPDevice device = plug(emu);
        QVERIFY(device);
        const FirmwareImage fw = load(image(emu, 300));
        QVERIFY(fw.isValid());

        FirmwareUpdater updater;
        QList<int> progress;
        QStringList steps;
        connect(&updater, &FirmwareUpdater::progressChanged, this, [&](int v) {
            if (progress.isEmpty() || progress.last() != v)
                progress << v;
        });
        connect(&updater, &FirmwareUpdater::statusChanged, this, [&](const QString& s) { steps << s; });
        const FirmwareUpdater::Result result = updater.run(device, fw);

        QCOMPARE(result.status, 0);
        QCOMPARE(result.message, QStringLiteral("Tavrix firmware was successfully updated"));
        QCOMPARE(progress, QList<int>({0, 10, 20, 25, 31, 37, 43, 49, 55, 60, 66, 72, 78, 84, 90, 95, 100}));
        QCOMPARE(steps, QStringList({"Tavrix reloading in loader mode.", "Current Tavrix firmware erasing.",
                                     "Tavrix firmware loading.", "Tavrix firmware validation.",
                                     "Tavrix reloading in firmware mode."}));
        QCOMPARE(FirmwareTest::tracedWrites(emu.standardError(), 65536), 12);
        QCOMPARE(device->mode(), uint32_t(TAVRIX_MODE_FIRMWARE));
        QCOMPARE(device->firmwareVersion(), 300u);
        QCOMPARE(emu.status().value("firmwareVersion").toInt(), 300);
    }

    // A token in loader mode (no firmware) is installed without a restart
    // into loader mode first.
    void installsOnATokenInLoaderMode()
    {
        EmulatorProcess emu;
        const SPDevice device = plug(emu, {"--mode", "loader", "--firmware-version", "0"});
        QVERIFY(device);
        QCOMPARE(device->mode(), uint32_t(TAVRIX_MODE_LOADER));
        FirmwareUpdater updater;
        const FirmwareUpdater::Result result = updater.run(device, load(image(emu, 301)));
        QCOMPARE(result.status, 0);
        QCOMPARE(device->mode(), uint32_t(TAVRIX_MODE_FIRMWARE));
        QCOMPARE(device->firmwareVersion(), 301u);
    }

    // A token gone before the update starts was not updated.
    void removedToken()
    {
        EmulatorProcess emu;
        const SPDevice device = plug(emu);
        QVERIFY(device);
        const FirmwareImage fw = load(image(emu, 300));
        QVERIFY(emu.ctl({"unplug"}));
        QTRY_VERIFY_WITH_TIMEOUT(!DeviceList::instance()->contains(device), 15000);
        FirmwareUpdater updater;
        const FirmwareUpdater::Result result = updater.run(device, fw);
        QCOMPARE(result.status, -1);
        QCOMPARE(result.message, QStringLiteral("Tavrix was removed."));
        QCOMPARE(emu.status().value("firmwareVersion").toInt(), 200);
    }

    // Firmware that comes back reporting another version is a failure.
    void anotherVersionComesBack()
    {
        EmulatorProcess emu;
        const SPDevice device = plug(emu);
        QVERIFY(device);
        FirmwareUpdater updater;
        connect(&updater, &FirmwareUpdater::statusChanged, this, [&](const QString& s) {
            if (s == QLatin1String("Tavrix reloading in firmware mode."))
                QVERIFY(emu.ctl({"firmware-version", "299"}));
        });
        const FirmwareUpdater::Result result = updater.run(device, load(image(emu, 300)));
        QCOMPARE(result.status, -1);
        QCOMPARE(result.message, QStringLiteral("Failed to update Tavrix firmware: unknown error"));
        QCOMPARE(device->firmwareVersion(), 299u);
    }

    // A write that fails halfway (refused, its connection dropped, the token
    // pulled out) ends the update with the error; the token stays in loader
    // mode without firmware.
    void failingMidWrite_data()
    {
        QTest::addColumn<QStringList>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused") << QStringList({"fail", "0xC5", "1"}) << "Failed to load Tavrix firmware: ";
        QTest::newRow("dropped") << QStringList({"fail", "0xC5", "1", "drop"}) << "Failed to load Tavrix firmware: ";
        QTest::newRow("unplugged") << QStringList({"unplug"}) << "Failed to load Tavrix firmware: ";
    }
    void failingMidWrite()
    {
        QFETCH(QStringList, fault);
        QFETCH(QString, message);
        EmulatorProcess emu;
        const SPDevice device = plug(emu);
        QVERIFY(device);
        FirmwareUpdater updater;
        // After the fourth piece (progress 43) the fault hits the fifth.
        bool injected = false;
        connect(&updater, &FirmwareUpdater::progressChanged, this, [&](int v) {
            if (v == 43 && !injected) {
                injected = true;
                QVERIFY(emu.ctl(fault));
            }
        });
        const FirmwareUpdater::Result result = updater.run(device, load(image(emu, 300)));
        QVERIFY(injected);
        QCOMPARE(result.status, -1);
        QVERIFY2(result.message.startsWith(message) && result.message.size() > message.size() + 1,
                 qPrintable(result.message));
        QCOMPARE(FirmwareTest::tracedWrites(emu.standardError(), 65536), 4);
        if (fault.first() == QLatin1String("unplug")) {
            QVERIFY(emu.ctl({"plug"}));
        } else {
            // The device list shows the erased loader, not the old firmware.
            QCOMPARE(device->mode(), uint32_t(TAVRIX_MODE_LOADER));
            QCOMPARE(device->firmwareVersion(), 0u);
        }
        const QJsonObject status = emu.status();
        QCOMPARE(status.value("mode").toString(), QStringLiteral("loader"));
        QCOMPARE(status.value("firmwareVersion").toInt(), 0);
        const SPDevice back = FirmwareTest::waitForToken(emu);
        QVERIFY(back);
        QCOMPARE(back->mode(), uint32_t(TAVRIX_MODE_LOADER));
    }
};

QTEST_MAIN(TestFirmwareUpdater)
#include "tst_firmwareupdater.moc"
