// tavrixctl update-firmware as a program against virtual tokens.
#include "CliTestSupport.h"
#include "EmulatorProcess.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using CliTest::Run;
using TavrixTest::EmulatorProcess;
using CliTest::tavrixctl;

// Each test that needs a token starts its own emulator, so an update or an injected fault in one
// test cannot reach the next. Only the folder with the image files is shared.
class TestTavrixctlFirmware : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;

    // Provisions before starting, and does not start if provisioning failed. 87654321 becomes the
    // administrator PIN, which the update asks for. The caller must check the result.
    bool startToken(EmulatorProcess& emu)
    {
        emu.setArgs({"--long-polls", "0", "--restart-ms", "200"});
        return emu.provision("1234", "87654321", QString(), "Bench") && emu.start();
    }

    // The path depends on the version alone, so 300 gives fw300.bin, a name the rows of
    // failures_data rely on. An image already made by an earlier test is reused.
    QString image(EmulatorProcess& emu, int version)
    {
        const QString path = dir.filePath(QStringLiteral("fw%1.bin").arg(version));
        if (!QFile::exists(path))
            emu.runTool({"make-firmware", "--version", QString::number(version), path});
        return path;
    }

private slots:
    // The administrator PIN from --pin-fd, the steps one per line, exit 0
    // once the token reports the file's version.
    void updatesAToken()
    {
        EmulatorProcess emu;
        QVERIFY(startToken(emu));
        const Run run = tavrixctl({"update-firmware", image(emu, 300), "--serial", emu.serialHex(), "--pin-fd", "0"},
                                  "87654321\n");
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QString out = QString::fromUtf8(run.out);
        QVERIFY2(out.contains("from firmware version 200 to 300"), qPrintable(out));
        // The newline is part of the search, so the step's text must end its line.
        QVERIFY(out.contains("Tavrix firmware loading.\n"));
        // The success sentence must be the last output, with no step reported after it.
        QVERIFY(out.endsWith("Tavrix firmware was successfully updated\n"));
        QVERIFY(!out.contains("87654321"));
        // Read from the emulator, so the result does not rest on what the program claims. The mode
        // must be firmware again, not loader.
        QCOMPARE(emu.status().value("firmwareVersion").toInt(), 300);
        QCOMPARE(emu.status().value("mode").toString(), QStringLiteral("firmware"));
    }

    // A token not initialized yet has no administrator PIN: none is asked.
    void uninitializedTokenNeedsNoPin()
    {
        // startToken is not used here because it would provision the token and so give it PINs.
        EmulatorProcess emu;
        emu.setArgs({"--long-polls", "0", "--restart-ms", "200"});
        QVERIFY(emu.start());
        const Run run = tavrixctl({"update-firmware", image(emu, 300)});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY(!run.out.contains("PIN") && !run.err.contains("PIN"));
        QCOMPARE(emu.status().value("firmwareVersion").toInt(), 300);
    }

    // Every failure exits 1 with the wizard's sentence and leaves the token
    // as the failure left it.
    void failures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("pin");
        // Arguments for emu.ctl that make the token fail on purpose. An empty list means no fault
        // is set.
        QTest::addColumn<QStringList>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("mode");
        QTest::newRow("not an image") << "short.bin" << QByteArray("87654321\n") << QStringList()
                                      << "Tavrix firmware error: invalid firmware size." << "firmware";
        QTest::newRow("wrong PIN") << "fw300.bin" << QByteArray("11111111\n") << QStringList()
                                   << "wrong administrator PIN, attempts left: 2" << "firmware";
        // The message stops after the colon, leaving the detail that follows it unchecked. This is
        // the one row that ends in loader mode.
        QTest::newRow("write refused") << "fw300.bin" << QByteArray("87654321\n") << QStringList({"fail", "0xC5", "1"})
                                       << "Failed to load Tavrix firmware: " << "loader";
    }
    void failures()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, pin);
        QFETCH(QStringList, fault);
        QFETCH(QString, message);
        QFETCH(QString, mode);
        EmulatorProcess emu;
        QVERIFY(startToken(emu));
        // Both the valid image and the short file are prepared for every row, whichever of them
        // the row names.
        image(emu, 300);
        QFile shortFile(dir.filePath("short.bin"));
        // 786431 bytes is one less than 768 KiB (786432), so the size check is tried with a file
        // that is only just too short.
        QVERIFY(shortFile.open(QIODevice::WriteOnly) && shortFile.write(QByteArray(786431, 'x')) == 786431);
        shortFile.close();
        // Set on the running token before the program starts, so the fault is in place when the
        // update begins.
        if (!fault.isEmpty())
            QVERIFY(emu.ctl(fault));
        const Run run = tavrixctl({"update-firmware", dir.filePath(file), "--pin-fd", "0"}, pin);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
        QCOMPARE(emu.status().value("mode").toString(), mode);
        // A token left in the loader reports version 0. In the other rows the update stopped
        // earlier and the token still reports 200, its version at the start.
        QCOMPARE(emu.status().value("firmwareVersion").toInt(), mode == QLatin1String("loader") ? 0 : 200);
    }

    void usage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("no file") << QStringList({"update-firmware"}) << "update-firmware needs the firmware image file";
        QTest::newRow("json") << QStringList({"update-firmware", "x.bin", "--json"})
                              << "--json is not available for update-firmware";
    }
    // No emulator is started here: these errors must be found from the arguments alone, with
    // neither a token nor the file x.bin at hand.
    void usage()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Run run = tavrixctl(args);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    }
};

QTEST_GUILESS_MAIN(TestTavrixctlFirmware)
#include "tst_tavrixctl_firmware.moc"
