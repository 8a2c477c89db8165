// The emulator killed with SIGKILL while the initialization wizard waits
// for the token to erase its security data: the wizard ends on its
// conclusion with the link's error instead of waiting on, and the token
// started again is still uninitialized and can be initialized.

#include "tests/init/InitWizardDriver.h"
#include "KillWatch.h"

#include "dialogs/init/ConclusionPage.h"

#include <QLabel>
#include <QtTest>

using NS_InitializeDeviceDialog::InitializeDeviceDialog;
using NS_InitializeDeviceDialogPages::ConclusionPage;

class TestFaultsKillWindow : public QObject
{
    Q_OBJECT

private:
    static QString conclusion(InitializeDeviceDialog& wizard)
    {
        return qobject_cast<ConclusionPage*>(wizard.page(InitializeDeviceDialog::Conclusion))->textLabel()->text();
    }

    static bool runToConclusion(InitializeDeviceDialog& wizard)
    {
        wizard.next();
        return QTest::qWaitFor([&] { return wizard.currentId() == InitializeDeviceDialog::Conclusion; }, 120000);
    }

private slots:
    void initTestCase() { QVERIFY(DeviceTest::initProtocol()); }

    void initializationWizard()
    {
        AdminTest::Token token;
        // The erase stays "processing" for many of the wizard's polls.
        QVERIFY(token.plug({"--long-polls", "30", "--trace"}, false));
        AdminTest::ModalDriver driver;
        driver.boxAnswer = QMessageBox::Yes; // no backup: go on
        {
            InitializeDeviceDialog wizard(token.device);
            wizard.show();
            QApplication::setActiveWindow(&wizard);
            QVERIFY(QTest::qWaitForWindowActive(&wizard));
            QVERIFY(InitWizardTest::fillInWizard(wizard, QString(), "Killed"));
            const std::string log = QFile::encodeName(token.emulator->folder() + "/emulator.stderr").toStdString();
            FaultTest::KillWatch watch(log, pid_t(token.emulator->processId()), TAVRIX_OP_RESET_SECURITY_INFO, 1);
            QVERIFY(runToConclusion(wizard));
            QVERIFY(watch.killed());
            QCOMPARE(conclusion(wizard),
                     QString("Tavrix firmware or internal error: failed to reset security information: %1.")
                         .arg(QString::fromLatin1(error_text(TAVRIX_E_SCSI_DRIVER))));
            wizard.button(QWizard::FinishButton)->click();
        }

        QVERIFY(token.emulator->waitForExit(30000));
        token.emulator->setArgs({"--long-polls", "0"});
        QVERIFY(token.replug());
        QVERIFY(!token.flag("keysSet"));
        InitializeDeviceDialog again(token.device);
        again.show();
        QApplication::setActiveWindow(&again);
        QVERIFY(QTest::qWaitForWindowActive(&again));
        QVERIFY(InitWizardTest::fillInWizard(again, QString(), "Back again"));
        QVERIFY(runToConclusion(again));
        QVERIFY(token.flag("initialized"));
        again.button(QWizard::FinishButton)->click();
        QVERIFY(token.unplug());
    }
};

QTEST_MAIN(TestFaultsKillWindow)
#include "tst_kill_window.moc"
