// The emulator killed with SIGKILL in the middle of each command that runs
// for a while: a cipher stream, the firmware loader's erase, writes and
// validation, the initialization's erase of the security data and a storage
// format. Each ends with a clear error (no crash, no endless wait), leaves
// no partial output, and the token started again is usable.

#include "FaultTestSupport.h"
#include "KillWatch.h"

#include "tests/firmware/FirmwareTestSupport.h"
#include "tests/transactions/CipherTokenSupport.h"

#include "device/DeviceEventSource.h"
#include "firmware/FirmwareUpdater.h"
#include "transactions/CryptographicTransformationData.h"
#include "transactions/RandomKeyFileEncryptTransaction.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace CipherTest;
using FaultTest::KillWatch;

namespace {

std::string logOf(const TavrixTest::EmulatorProcess& emu)
{
    return QFile::encodeName(emu.folder() + QStringLiteral("/emulator.stderr")).toStdString();
}

// The transport's failures: what a vanished token may come back as.
bool isLinkFailure(int code)
{
    return code == TAVRIX_E_SCSI_DRIVER || code == TAVRIX_E_INVALID_DEVICE || code == TAVRIX_E_TIMEOUT;
}

} // namespace

class TestFaultsKill : public QObject
{
    Q_OBJECT

private:
    DeviceEventSource* m_events = nullptr;

    // The token killed: the process is gone, and it starts again with the
    // state it had saved. The list is brought up to date at once, so that
    // it does not hand out the killed token's drives.
    static bool restart(TavrixTest::EmulatorProcess& emu)
    {
        if (!emu.waitForExit(30000) || !emu.start())
            return false;
        DeviceTest::rescan();
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(DeviceTest::initProtocol());
        m_events = new DeviceEventSource(this);
        m_events->start();
    }

    // Killed after a few blocks of a large file: the job fails naming the
    // file, nothing of it is left beside the earlier destination, and the
    // token restarted encrypts the file.
    void streamEncryption_data()
    {
        QTest::addColumn<bool>("tool");
        QTest::newRow("file transaction") << false;
        QTest::newRow("tavrixctl encrypt") << true;
    }
    void streamEncryption()
    {
        QFETCH(bool, tool);
        Token token;
        // Blocks the token takes its time over, so that the kill after the
        // fifth lands well before the last.
        QVERIFY(token.plug({"--trace", "--busy-ms", "20"}, "Killed"));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.filePath("out");
        QVERIFY(QDir().mkpath(out));
        const QString source = dir.filePath("big");
        QVERIFY(writeFile(source, pattern(4 << 20, 5)));
        QVERIFY(writeFile(out + "/big.crypt", "an earlier container"));
        const QStringList args = {"encrypt", "--key", "random", "--out", out, "--pin-fd", "0", source};

        {
            KillWatch watch(logOf(*token.emu), pid_t(token.emu->processId()), TAVRIX_OP_STREAM_BLOCK_WRITE, 5);
            if (tool) {
                const FaultTest::ToolRun run = FaultTest::tavrixctl(args, "1234\n");
                QVERIFY(watch.killed());
                QVERIFY2(run.finished && !run.crashed, run.err.constData());
                QCOMPARE(run.exitCode, 1);
                QVERIFY2(run.err.contains(QFile::encodeName(source)), run.err.constData());
            } else {
                PinBuffer pin(kUserPin);
                RandomKeyFileEncryptTransaction job(pin.bytes, out, "crypt");
                job.addSource(SourceEntry{source, QString(), false});
                QVERIFY(!job.execute(token.device));
                QVERIFY(watch.killed());
                QVERIFY2(job.errorString().startsWith(QString("Failed to encrypt file \"%1\"").arg(source)),
                         qPrintable(job.errorString()));
            }
        }
        QCOMPARE(FaultTest::tree(out), QStringList{"big.crypt"});
        QCOMPARE(readFile(out + "/big.crypt"), QByteArray("an earlier container"));

        QVERIFY(restart(*token.emu));
        QVERIFY(FirmwareTest::waitForToken(*token.emu));
        QVERIFY(token.emu->ctl({"busy", "0"}));
        const FaultTest::ToolRun again = FaultTest::tavrixctl(args, "1234\n");
        QVERIFY2(again.exitCode == 0, again.err.constData());
        QCOMPARE(FaultTest::tree(out), QStringList{"big.crypt"});
        QCOMPARE(QFileInfo(out + "/big.crypt").size(), qint64(CryptographicTransformationData::kRandomHeaderSize + (4 << 20)));
    }

    // Killed in each loader step: the update fails with that step's error;
    // started again, the token is in loader mode, where the install can be
    // done once more, and it is. Erase and validation are killed while the
    // token is still "processing" them; the writes between two pieces
    // (after the fourth of twelve, progress 43), since a piece is no long
    // command.
    void firmwareUpdate_data()
    {
        QTest::addColumn<int>("opcode");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("tool");
        QTest::newRow("erase") << int(TAVRIX_OP_FIRMWARE_ERASE) << "Failed to erase current Tavrix firmware: " << false;
        QTest::newRow("writes") << int(TAVRIX_OP_FIRMWARE_WRITE) << "Failed to load Tavrix firmware: " << false;
        QTest::newRow("validation") << int(TAVRIX_OP_FIRMWARE_FINISH) << "Failed to validate Tavrix firmware: "
                                    << false;
        QTest::newRow("validation, tavrixctl update-firmware")
            << int(TAVRIX_OP_FIRMWARE_FINISH) << "Failed to validate Tavrix firmware: " << true;
    }
    void firmwareUpdate()
    {
        QFETCH(int, opcode);
        QFETCH(QString, message);
        QFETCH(bool, tool);
        TavrixTest::EmulatorProcess emu;
        // Erase and validation stay "processing" for a good many polls and
        // some seconds, so that the watch sees them running however slowly
        // this process is scheduled (well inside the host's ten seconds of
        // polling).
        emu.setArgs({"--long-polls", "30", "--busy-ms", "3000", "--restart-ms", "200", "--trace"});
        QVERIFY(emu.start());
        SPDevice device = FirmwareTest::waitForToken(emu);
        QVERIFY(device);
        QTemporaryDir dir;
        const QString path = dir.filePath("fw300.bin");
        QVERIFY(FirmwareTest::makeImage(emu, 300, path));
        QString error;
        const FirmwareImage image = FirmwareImage::load(path, &error);
        QVERIFY2(image.isValid(), qPrintable(error));

        FirmwareUpdater updater;
        FirmwareUpdater::Result result{};
        bool killed = false;
        if (opcode == TAVRIX_OP_FIRMWARE_WRITE) {
            const pid_t pid = pid_t(emu.processId());
            connect(&updater, &FirmwareUpdater::progressChanged, this, [&](int value) {
                if (value == 43 && !killed) {
                    killed = true;
                    ::kill(pid, SIGKILL);
                }
            });
            result = updater.run(device, image);
        } else if (tool) {
            KillWatch watch(logOf(emu), pid_t(emu.processId()), opcode, 1);
            const FaultTest::ToolRun run = FaultTest::tavrixctl({"update-firmware", path, "--serial", emu.serialHex()});
            killed = watch.killed();
            QVERIFY2(run.finished && !run.crashed, run.err.constData());
            QCOMPARE(run.exitCode, 1);
            // The tool's error line is the updater's message.
            const int at = run.err.indexOf("tavrixctl: " + message.toUtf8());
            QVERIFY2(at >= 0, run.err.constData());
            result = FirmwareUpdater::Result{-1, QString::fromUtf8(run.err.mid(at + 11).split('\n').first())};
            // This process's list saw the firmware drives go at the switch.
            QTRY_VERIFY_WITH_TIMEOUT(!DeviceList::instance()->contains(device), 20000);
        } else {
            KillWatch watch(logOf(emu), pid_t(emu.processId()), opcode, 1);
            result = updater.run(device, image);
            killed = watch.killed();
        }
        QVERIFY(killed);
        QCOMPARE(result.status, -1);
        QVERIFY2(result.message.startsWith(message) && result.message.size() > message.size() + 1,
                 qPrintable(result.message));

        QVERIFY(restart(emu));
        QVERIFY(emu.ctl({"busy", "0"}));
        QCOMPARE(emu.status().value("mode").toString(), QStringLiteral("loader"));
        device = FirmwareTest::waitForToken(emu);
        QVERIFY(device);
        QCOMPARE(device->mode(), uint32_t(TAVRIX_MODE_LOADER));
        const FirmwareUpdater::Result again = FirmwareUpdater().run(device, image);
        QCOMPARE(again.status, 0);
        QCOMPARE(emu.status().value("firmwareVersion").toInt(), 300);
    }

    // Killed while the token works on a long command that the window waits
    // for (progress polls one second apart): the command returns a link
    // failure; the restarted token answers again.
    void longCommands_data()
    {
        QTest::addColumn<int>("opcode");
        QTest::newRow("initialization erase") << int(TAVRIX_OP_RESET_SECURITY_INFO);
        QTest::newRow("storage format") << int(TAVRIX_OP_INIT_STORAGE);
    }
    void longCommands()
    {
        QFETCH(int, opcode);
        Token token;
        QVERIFY(token.plug({"--long-polls", "30", "--trace"}, "Long"));
        const int slot = token.slot();
        int rc = TAVRIX_OK;
        {
            KillWatch watch(logOf(*token.emu), pid_t(token.emu->processId()), opcode, 1);
            if (opcode == TAVRIX_OP_RESET_SECURITY_INFO) {
                rc = reset_security_info(slot, nullptr, nullptr);
            } else {
                PinBuffer pin(kUserPin);
                char label[TAVRIX_DISK_LABEL_SIZE] = "PUBLIC";
                const uint32_t sectors = 64u * 2048u;
                rc = init_storage(slot, pin.bytes, TAVRIX_STORAGE_USB, TAVRIX_INIT_STORAGE_FULL, sectors / 2,
                                  sectors / 2, label, label, nullptr, nullptr);
            }
            QVERIFY(watch.killed());
        }
        QVERIFY2(isLinkFailure(rc), error_text(rc));
        QVERIFY(*error_text(rc));

        QVERIFY(restart(*token.emu));
        const SPDevice back = FirmwareTest::waitForToken(*token.emu);
        QVERIFY(back);
        QCOMPARE(ping(back->slot()), int(TAVRIX_OK));
    }
};

QTEST_GUILESS_MAIN(TestFaultsKill)
#include "tst_kill.moc"
