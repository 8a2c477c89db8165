// Windows saving onto a disk that fills up (this process's file size limit,
// lowered around the save; window buffers in memory are left alone, as a
// full disk leaves them, so the suite runs on Wayland too). The corporate key window: the error box says
// so, the file saved before is left whole, nothing else is left beside it,
// and the window keeps the unsaved groups for the next save, which works
// once there is room. The initialization wizard's key backup: the wizard
// ends with the error, the earlier backup is left whole and the token is
// not touched.

#include "FaultTestSupport.h"
#include "FileSizeLimit.h"

#include "tests/init/InitWizardDriver.h"

#include "tests/admin/AdminTestSupport.h"
#include "tests/corporate/ModalScript.h"
#include "tests/device/DeviceTestSupport.h"
#include "tests/device/ScriptedPinRequester.h"
#include "tests/support/EmulatorProcess.h"

#include "corporate/CorporateKeyDatabaseFile.h"
#include "dialogs/common/LineEdit.h"
#include "dialogs/corporate/CorporateKeyGroupAddingDialog.h"
#include "dialogs/corporate/CorporateKeyManaging.h"
#include "dialogs/init/ConclusionPage.h"
#include "dialogs/init/KeyBackupFile.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <cstring>
#include <memory>

using namespace NS_CorporateKeyManager;
using NS_InitializeDeviceDialog::InitializeDeviceDialog;
using NS_InitializeDeviceDialogPages::ConclusionPage;
using TavrixTest::FileSizeLimit;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestFaultsDiskFullWindow : public QObject
{
    Q_OBJECT

private:
    ScriptedPinRequester m_pins;

private slots:
    void initTestCase()
    {
        QVERIFY(DeviceTest::initProtocol());
        Device::setPinRequester(&m_pins);
    }
    void cleanupTestCase() { Device::setPinRequester(nullptr); }

    void corporateDatabaseSave()
    {
        TavrixTest::EmulatorProcess emu;
        QVERIFY(emu.start());
        QVERIFY(emu.provision("1234", "87654321"));
        DeviceTest::rescan();
        const SPDevice device = DeviceTest::deviceWithSerial(emu.serialHex());
        QVERIFY(device);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("office.tvxc");
        {
            QList<ExternalCorporateKeyGroup*> groups{new ExternalCorporateKeyGroup("Office", 2)};
            QString error;
            QVERIFY2(CorporateKeyDatabaseFile::writeFile(path, groups, &error), qPrintable(error));
            qDeleteAll(groups);
        }
        const QByteArray earlier = readAll(path);

        ModalScript script;
        m_pins.answers = {"87654321"};
        std::unique_ptr<CorporateKeyManaging> window(new CorporateKeyManaging(device));
        QVERIFY(window->prepare());
        window->show();
        QVERIFY(window->readDatabaseFile(path));
        // Groups enough that the new file is far past the limit below.
        for (int i = 0; i < 8; ++i) {
            script.add([i](QWidget* w) {
                auto* dialog = qobject_cast<CorporateKeyGroupAddingDialog*>(w);
                QVERIFY(dialog);
                dialog->nameEdit()->setText(QStringLiteral("Branch %1").arg(i));
                dialog->keyCountSpinBox()->setValue(32);
                dialog->buttonBox()->button(QDialogButtonBox::Ok)->click();
            });
            window->edbAddSlot();
        }
        QCOMPARE(window->externalPendingChanges(), 8);
        QToolButton* save = window->findChild<QToolButton*>("edbSaveToolButton");
        QVERIFY(save->isEnabled());

        script.answerBox(QMessageBox::Ok);
        {
            FileSizeLimit limit(rlim_t(earlier.size() + 4096));
            QVERIFY(limit.isSet());
            save->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(script.done(), 15000);
        QCOMPARE(script.boxes.size(), 1);
        const QString prefix = "Error|Failed to save corporate key groups: couldn't write data into file ";
        QCOMPARE(script.boxes.first(), prefix + "\"" + path + "\".");
        QCOMPARE(readAll(path), earlier);
        QCOMPARE(FaultTest::tree(dir.path()), QStringList{"office.tvxc"});
        QCOMPARE(window->externalPendingChanges(), 8);
        QVERIFY(save->isEnabled());

        // Room again: the same groups are saved.
        save->click();
        QCOMPARE(window->externalPendingChanges(), 0);
        QVERIFY(script.unexpected.isEmpty());
        QList<ExternalCorporateKeyGroup*> back;
        QString error;
        QVERIFY2(CorporateKeyDatabaseFile::readFile(path, &back, &error), qPrintable(error));
        QCOMPARE(back.size(), 9);
        qDeleteAll(back);
        QCOMPARE(FaultTest::tree(dir.path()), QStringList{"office.tvxc"});
    }

    void keyBackupInTheInitializationWizard()
    {
        AdminTest::Token token;
        QVERIFY(token.plug({"--long-polls", "0", "--busy-ms", "0"}, false));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString backup = dir.filePath("keys.backup");
        QString error;
        static KeyBlock::Bytes earlierKeys;
        std::memset(earlierKeys, 'k', sizeof earlierKeys);
        QVERIFY2(KeyBackupFile::write(backup, earlierKeys, &error), qPrintable(error));
        const QByteArray earlier = readAll(backup);

        InitializeDeviceDialog wizard(token.device);
        wizard.show();
        QApplication::setActiveWindow(&wizard);
        QVERIFY(QTest::qWaitForWindowActive(&wizard));
        AdminTest::ModalDriver driver;
        driver.boxAnswer = QMessageBox::Yes; // replacing the earlier backup: yes
        QVERIFY(InitWizardTest::fillInWizard(wizard, backup, "Full disk"));
        {
            FileSizeLimit limit(4096);
            QVERIFY(limit.isSet());
            wizard.next();
            QVERIFY(QTest::qWaitFor([&] { return wizard.currentId() == InitializeDeviceDialog::Conclusion; }, 60000));
        }
        const QString conclusion =
            qobject_cast<ConclusionPage*>(wizard.page(InitializeDeviceDialog::Conclusion))->textLabel()->text();
        QCOMPARE(conclusion, QString("Couldn't write data to file \"%1\".").arg(backup));
        QCOMPARE(readAll(backup), earlier);
        QCOMPARE(FaultTest::tree(dir.path()), QStringList{"keys.backup"});
        // The token was not touched: still without keys, PINs or name.
        QVERIFY(!token.flag("keysSet"));
        QVERIFY(!token.flag("adminPinSet"));
        QVERIFY(!token.flag("nameSet"));
        wizard.button(QWizard::FinishButton)->click();
        QVERIFY(token.unplug());
    }
};

QTEST_MAIN(TestFaultsDiskFullWindow)
#include "tst_disk_full_window.moc"
