// The token pulled out while the main window works with it: in the middle
// of a file encryption job (the job fails with the token's error on its
// page, the window follows the token away and back, the next job works)
// and in the middle of the firmware wizard's writes (the token stays in
// loader mode, and plugged in again it is offered the install).

#include "FaultTestSupport.h"

#include "MainWindow.h"

#include "tests/device/DeviceTestSupport.h"
#include "tests/device/ScriptedPinRequester.h"
#include "tests/support/EmulatorProcess.h"
#include "tests/support/QuestionDecliner.h"
#include "tests/support/TestFiles.h"

#include "dialogs/encryption/CryptographicTransformationFileDialog.h"
#include "dialogs/transactions/DeviceTransactionManager.h"
#include "dialogs/transactions/TransactionWidget.h"
#include "transactions/CryptographicTransformationData.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QWizard>
#include <QtTest>

using NS_CryptographicTransformationFileDialog::CryptographicTransformationFileDialog;
using TavrixTest::readFile;
using TavrixTest::writeFile;

namespace {

// Fills the file dialog the action opens and presses OK.
void fillFileDialog(const QString& source, const QString& destination)
{
    // The action opens its dialog modally and blocks in a nested event loop, so this must be
    // called before the trigger: the timer then fires inside that loop. The paths are captured by
    // value because the function has long returned by then.
    QTimer::singleShot(100, [source, destination] {
        auto* d = qobject_cast<CryptographicTransformationFileDialog*>(QApplication::activeModalWidget());
        if (!d)
            return;
        d->appendDirectory(source);
        d->findChild<QLineEdit*>("destinationLineEdit")->setText(destination);
        d->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
}

} // namespace

class TestFaultsUnplugWindow : public QObject
{
    Q_OBJECT

private:
    // Registered with Device by pointer for the whole run. Each test refills the answers right
    // before the action that asks for a PIN.
    ScriptedPinRequester m_pins;

private slots:
    void initTestCase()
    {
        QVERIFY(DeviceTest::initProtocol());
        Device::setPinRequester(&m_pins);
    }
    // Device holds a pointer to a member of this object, so it is cleared before the object goes
    // away.
    void cleanupTestCase() { Device::setPinRequester(nullptr); }

    // Runs the same job twice over one destination: the first run is cut off by the unplug and
    // must leave the earlier container intact, the second must replace it.
    void encryptionJob()
    {
        TavrixTest::QuestionDecliner decliner;
        MainWindow window(false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* combo = window.findChild<QComboBox*>("deviceComboBox");
        TavrixTest::EmulatorProcess emu;
        // The delay keeps the 4 MiB file in progress long enough to be interrupted, and the trace
        // makes its blocks countable in the emulator's stderr.
        emu.setArgs({"--trace", "--busy-ms", "200"});
        QVERIFY(emu.provision("1234", "87654321", QString(), "Desk"));
        QVERIFY(emu.start());
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 1, 30000);

        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString plain = work.filePath("plain");
        const QString encrypted = work.filePath("encrypted");
        QVERIFY(writeFile(plain + "/big.raw", QByteArray(4 << 20, char(0x3C))));
        // The source is added as a directory, so its name is repeated below the destination. The
        // earlier container has to sit at exactly this path to be the file the job would replace.
        QVERIFY(writeFile(encrypted + "/plain/big.raw.crypt", "an earlier container"));

        // The trace accumulates, so progress is measured from here: with 2 blocks already logged,
        // the wait below ends at 5.
        const int blocksBefore = FaultTest::tracedCommands(emu.standardError(), TAVRIX_OP_STREAM_BLOCK_WRITE);
        m_pins.answers = {"1234"};
        fillFileDialog(plain, encrypted);
        window.findChild<QAction*>("actionEncrypt_files")->trigger();
        DeviceTransactionManager* manager = window.deviceTransactionManager();
        QVERIFY(manager);
        QVERIFY(manager->hasTransactions());
        QTRY_VERIFY_WITH_TIMEOUT(
            FaultTest::tracedCommands(emu.standardError(), TAVRIX_OP_STREAM_BLOCK_WRITE) >= blocksBefore + 3, 30000);
        // Still running at this point, so a failure seen later comes from the unplug and not from
        // a job that had already ended.
        QVERIFY(manager->hasTransactions());
        QVERIFY(emu.ctl({"unplug"}));

        // The job's page says why it failed; meanwhile the window has let
        // go of the token.
        QTRY_VERIFY_WITH_TIMEOUT(!manager->hasTransactions(), 60000);
        const QList<TransactionWidget*> pages = manager->findChildren<TransactionWidget*>();
        QCOMPARE(pages.size(), 1);
        const QString expected = QString("Failed to encrypt file \"%1\" by random key: ").arg(plain + "/big.raw");
        // The label holds rich text; it is reduced to plain text so that the path compares
        // literally. The size check demands an actual reason after the prefix.
        const QString shown = QTextDocumentFragment::fromHtml(pages.first()->statusLabel()->text()).toPlainText();
        QVERIFY2(shown.startsWith(expected) && shown.size() > expected.size() + 1, qPrintable(shown));
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 0, 30000);
        QCOMPARE(readFile(encrypted + "/plain/big.raw.crypt"), QByteArray("an earlier container"));
        // The tree lists directories as well as files, so a leftover partial file would show up as
        // an extra entry.
        QCOMPARE(FaultTest::tree(encrypted), QStringList({"plain", "plain/big.raw.crypt"}));

        QVERIFY(emu.ctl({"plug"}));
        QVERIFY(emu.ctl({"busy", "0"}));
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 1, 30000);
        m_pins.answers = {"1234"};
        fillFileDialog(plain, encrypted);
        window.findChild<QAction*>("actionEncrypt_files")->trigger();
        // This wait ends on failure as well as success; the checks that follow tell the two apart.
        QTRY_VERIFY_WITH_TIMEOUT(!manager->hasTransactions(), 120000);
        // The encrypted body is as long as the plain file, 4194304 bytes, plus the header. The
        // earlier container has only 20 bytes, so it cannot pass for the new one.
        QCOMPARE(QFileInfo(encrypted + "/plain/big.raw.crypt").size(),
                 qint64(CryptographicTransformationData::kRandomHeaderSize + (4 << 20)));
        QVERIFY(readFile(encrypted + "/plain/big.raw.crypt").startsWith("tvxs"));
        QCOMPARE(FaultTest::tree(encrypted), QStringList({"plain", "plain/big.raw.crypt"}));
    }

    void firmwareWizard()
    {
        TavrixTest::QuestionDecliner decliner;
        MainWindow window(false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* combo = window.findChild<QComboBox*>("deviceComboBox");
        TavrixTest::EmulatorProcess emu;
        emu.setArgs({"--long-polls", "0", "--restart-ms", "200"});
        QVERIFY(emu.provision("1234", "87654321", QString(), "Flash me"));
        QVERIFY(emu.start());
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 1, 30000);
        QTemporaryDir dir;
        const QString image = dir.filePath("fw300.bin");
        QCOMPARE(emu.runTool({"make-firmware", "--version", "300", image}), 0);

        // Pulled out once the writing is under way (after the fourth of
        // twelve pieces).
        bool unplugged = false;
        QString conclusion;
        // A repeating timer, because the wizard blocks the trigger below and needs attention
        // twice: once to fill it in and start, and again at its conclusion.
        auto* driver = new QTimer(this);
        int step = 0;
        connect(driver, &QTimer::timeout, this, [&] {
            auto* wizard = qobject_cast<QWizard*>(QApplication::activeModalWidget());
            if (!wizard || !wizard->isVisible())
                return;
            if (step == 0) {
                // Advanced before the wizard is touched, so that a tick arriving while next() runs
                // events does not fill it in a second time.
                step = 1;
                wizard->next();
                wizard->currentPage()->findChild<QLineEdit*>("fileNameLineEdit")->setText(image);
                wizard->next();
                // Connected before the next() that starts the update, so no early value is missed.
                for (QProgressBar* bar : wizard->findChildren<QProgressBar*>()) {
                    connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
                        // A value of 42 does nothing, the first from 43 to 89 pulls the token, and
                        // later ones are ignored through the flag.
                        if (value >= 43 && value < 90 && !unplugged) {
                            unplugged = true;
                            QVERIFY(emu.ctl({"unplug"}));
                        }
                    });
                }
                wizard->next();
            } else if (wizard->currentId() == 4) {
                // Read before Finish is clicked, since that closes the wizard the label belongs
                // to.
                conclusion = wizard->currentPage()->findChild<QLabel*>("statusMessageLabel")->text();
                wizard->button(QWizard::FinishButton)->click();
                driver->stop();
            }
        });
        driver->start(20);
        // The second PIN given to provision(), not the one the encryption job uses.
        m_pins.answers = {"87654321"};
        window.findChild<QAction*>("actionUpdate_firmware")->trigger();
        // Also stops the timer if the wizard closed without reaching its conclusion; the callback
        // refers to this function's locals.
        driver->stop();

        QVERIFY(unplugged);
        QVERIFY2(conclusion.startsWith("Failed to load Tavrix firmware: "), qPrintable(conclusion));
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 0, 30000);
        // The emulator still answers status requests while unplugged. Version 0 shows that neither
        // the old firmware nor the interrupted 300 counts as installed.
        QCOMPARE(emu.status().value("mode").toString(), QStringLiteral("loader"));
        QCOMPARE(emu.status().value("firmwareVersion").toInt(), 0);

        // Back: a token in loader mode, without firmware, that the window
        // offers the install for, by its question and by its action.
        QVERIFY(emu.ctl({"plug"}));
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!decliner.declined.isEmpty(), 30000);
        // The decliner records each question it turns down, so the newest entry is the one raised
        // by plugging in again.
        QVERIFY2(decliner.declined.last().endsWith("Would you like to install firmware on device?"),
                 qPrintable(decliner.declined.last()));
        QCOMPARE(window.currentDevice()->mode(), uint32_t(TAVRIX_MODE_LOADER));
        QCOMPARE(window.findChild<QLabel*>("dStatusLabel")->text(), QStringLiteral("no firmvare installed"));
        QAction* install = window.findChild<QAction*>("actionUpdate_firmware");
        // The same action that started the update, now with another text; the ampersand of its
        // keyboard shortcut is dropped before comparing.
        QCOMPARE(install->text().remove(QLatin1Char('&')), QStringLiteral("Install firmware"));
        QVERIFY(install->isEnabled());
    }
};

// Widgets need a full QApplication, which the guiless variant does not create.
QTEST_MAIN(TestFaultsUnplugWindow)
#include "tst_unplug_window.moc"
