/*
 * Drives the firmware update wizard as a user would, against a virtual token, and checks the
 * pages, texts, buttons and final result. Each test plugs a token in, queues its clicks with a
 * timer, and then calls exec(), which blocks while the queued steps run inside the wizard's event
 * loop. What the steps see is stored in locals of the test and mostly compared after exec()
 * returns. Steps that depend on the progress of the update or on the token's removal are polled
 * through whileRunning(). The device list learns of the token through the event source started in
 * initTestCase().
 */
#include "FirmwareTestSupport.h"

#include "device/DeviceEventSource.h"
#include "dialogs/firmware/UpdateFirmwareDialog.h"
#include "tests/support/BoxAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

using NS_UpdateFirmwareDialog::UpdateFirmwareDialog;
using TavrixTest::BoxAnswerer;
using TavrixTest::EmulatorProcess;

namespace {

// Gives null when the page has no label of that name; the callers dereference the result at once,
// so a renamed label crashes the test instead of failing a comparison.
QLabel* label(QWizard& w, int page, const char* name)
{
    return w.page(page)->findChild<QLabel*>(QString::fromLatin1(name));
}

// Calls `step` every 20 ms while the wizard runs (also inside the nested
// loops of the token's restarts) until it returns true.
void whileRunning(QWizard& w, const std::function<bool()>& step)
{
    // The wizard owns the timer, so polling ends with the wizard even if `step` never returned
    // true.
    auto* timer = new QTimer(&w);
    // `step` is captured by value because the caller passes a temporary that is gone after this
    // call. What it refers to itself must live until exec() returns.
    QObject::connect(timer, &QTimer::timeout, &w, [timer, step] {
        if (step())
            timer->stop();
    });
    timer->start(20);
}

} // namespace

class TestUpdateFirmwareDialog : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests of the class, so an image made once for a version is used again by later
    // tests.
    QTemporaryDir dir;

    // Gives null when the token cannot be set up, started or found in time, so callers check the
    // result first. The name "Bench" set here is expected again in the confirmation text.
    SPDevice plug(EmulatorProcess& emu)
    {
        emu.setArgs({"--long-polls", "0", "--restart-ms", "200"});
        if (!emu.provision("1234", "87654321", QString(), "Bench") || !emu.start())
            return SPDevice();
        return FirmwareTest::waitForToken(emu);
    }

    QString image(EmulatorProcess& emu, uint32_t version)
    {
        const QString path = dir.filePath(QStringLiteral("fw%1.bin").arg(version));
        // The conditional applies to the whole `||` expression: the path is returned when the file
        // is there already or could be made, and an empty string otherwise.
        return QFile::exists(path) || FirmwareTest::makeImage(emu, version, path) ? path : QString();
    }

private slots:
    void initTestCase()
    {
        // Qt Test runs this once before the other tests; the protocol must be up before any of
        // them waits for a token.
        QVERIFY(DeviceTest::initProtocol());
        (new DeviceEventSource(this))->start();
    }

    // A file that is no image keeps the wizard on the source page with the
    // reason in an error box.
    void sourcePageRefusesBadFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        // One row fails on the size and one on the version. The second message has nothing between
        // the colon and the full stop, just as FirmwareImage::load() words it.
        QTest::newRow("786431 bytes") << FirmwareTest::imageBytes(300, 786431)
                                      << "Tavrix firmware error: invalid firmware size. Please select another firmware file.";
        QTest::newRow("zero version") << FirmwareTest::imageBytes(0)
                                      << "Tavrix firmware error: . Please select another firmware file.";
    }
    void sourcePageRefusesBadFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        EmulatorProcess emu;
        const SPDevice device = plug(emu);
        QVERIFY(device);
        const QString path = dir.filePath("bad.bin");
        QVERIFY(FirmwareTest::writeFile(path, content));
        BoxAnswerer boxes(QMessageBox::Ok);
        UpdateFirmwareDialog wizard(device);
        // No page has this id in the comparison below, so the test also fails if the inner timer
        // never ran.
        int pageAfter = -1;
        // A delay of 0 runs the steps as soon as exec() below starts its event loop, when the
        // wizard is already showing its first page.
        QTimer::singleShot(0, &wizard, [&] {
            wizard.next();
            wizard.page(UpdateFirmwareDialog::SourcePageId)->findChild<QLineEdit*>("fileNameLineEdit")->setText(path);
            // A real click on Next, so the refusal is tested along the path a user takes.
            wizard.button(QWizard::NextButton)->click();
            // The page is read a little later, so that a wizard which wrongly moved on would be
            // caught.
            QTimer::singleShot(300, &wizard, [&] {
                pageAfter = wizard.currentId();
                wizard.abort();
            });
        });
        wizard.exec();
        // The list must hold exactly this one text, so a second box, for instance on closing,
        // would fail the test too.
        QCOMPARE(boxes.texts(), QStringList({message}));
        QCOMPARE(pageAfter, int(UpdateFirmwareDialog::SourcePageId));
        QCOMPARE(emu.status().value("mode").toString(), QStringLiteral("firmware")); // nothing was sent
    }

    // Through all five pages: the confirmation shows both versions and the
    // image's digest; during the update neither Back, Cancel, Escape nor
    // closing the window does anything; Finish accepts.
    void updateThroughAllPages()
    {
        EmulatorProcess emu;
        const SPDevice device = plug(emu);
        QVERIFY(device);
        const QString path = image(emu, 300);
        QString error;
        // The digest is taken from the file directly, independently of the wizard, to be compared
        // with what the confirmation page displays.
        const QString digest = FirmwareImage::load(path, &error).sha256Hex();
        QVERIFY(!digest.isEmpty());

        UpdateFirmwareDialog wizard(device);
        QString confirmation, digestShown, conclusion;
        QList<bool> buttonsOnUpdatePage;
        bool stayedThroughEscape = false;
        QList<bool> buttonsOnConclusion;
        QTimer::singleShot(0, &wizard, [&] {
            // The steps follow one another without waiting, so each page has to fill its labels
            // before next() returns.
            wizard.next();
            wizard.page(UpdateFirmwareDialog::SourcePageId)->findChild<QLineEdit*>("fileNameLineEdit")->setText(path);
            wizard.next();
            confirmation = label(wizard, UpdateFirmwareDialog::ConfirmationPageId, "confirmationLabel")->text();
            digestShown = label(wizard, UpdateFirmwareDialog::ConfirmationPageId, "digestLabel")->text();
            wizard.next();
            whileRunning(wizard, [&] {
                // The list is still empty on the first tick that finds the update page; filling it
                // keeps the later ticks from repeating the check.
                if (wizard.currentId() == UpdateFirmwareDialog::UpdatePageId && buttonsOnUpdatePage.isEmpty()) {
                    buttonsOnUpdatePage = {wizard.button(QWizard::BackButton)->isVisible(),
                                           wizard.button(QWizard::CancelButton)->isVisible(),
                                           wizard.button(QWizard::NextButton)->isEnabled()};
                    // Escape and close() are tried in the middle of the update. If either worked,
                    // the wizard would be hidden or on another page, and the flag below would stay
                    // false.
                    QTest::keyClick(&wizard, Qt::Key_Escape);
                    wizard.close();
                    stayedThroughEscape = wizard.isVisible() && wizard.currentId() == UpdateFirmwareDialog::UpdatePageId;
                }
                // Returning false keeps the timer going until the update has ended.
                if (wizard.currentId() != UpdateFirmwareDialog::ConclusionPageId)
                    return false;
                conclusion = label(wizard, UpdateFirmwareDialog::ConclusionPageId, "statusMessageLabel")->text();
                buttonsOnConclusion = {wizard.button(QWizard::CancelButton)->isVisible(),
                                       wizard.button(QWizard::FinishButton)->isVisible()};
                // Finish ends exec(), so the label and the buttons are read before it is clicked.
                wizard.button(QWizard::FinishButton)->click();
                return true;
            });
        });
        const int result = wizard.exec();

        // 200 is the version this token reports before the update, and 300 is the one the image
        // was made with.
        QVERIFY2(confirmation.startsWith("You are about to update Tavrix \"Bench\" firmware. The current firmware "
                                         "version is 200. The new firmware version is 300."),
                 qPrintable(confirmation));
        QVERIFY(confirmation.contains("press \"Next\" button"));
        // Line breaks in the label serve the layout only and are taken out before comparing.
        QCOMPARE(digestShown.remove('\n'), digest);
        // Back and Cancel must be hidden, while Next need only be disabled.
        QCOMPARE(buttonsOnUpdatePage, QList<bool>({false, false, false}));
        QVERIFY(stayedThroughEscape);
        QCOMPARE(conclusion, QStringLiteral("Tavrix firmware was successfully updated"));
        QCOMPARE(buttonsOnConclusion, QList<bool>({false, true}));
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(wizard.status(), 0);
        QCOMPARE(device->firmwareVersion(), 300u);
    }

    // A token pulled out before the update page: the conclusion says so and
    // Finish closes the wizard as rejected.
    void removedTokenEndsRejected()
    {
        EmulatorProcess emu;
        const SPDevice device = plug(emu);
        QVERIFY(device);
        const QString path = image(emu, 300);
        UpdateFirmwareDialog wizard(device);
        QString conclusion;
        QTimer::singleShot(0, &wizard, [&] {
            wizard.next();
            wizard.page(UpdateFirmwareDialog::SourcePageId)->findChild<QLineEdit*>("fileNameLineEdit")->setText(path);
            wizard.next();
            // The token is pulled out while the confirmation page is showing, before the update
            // has been started.
            QVERIFY(emu.ctl({"unplug"}));
            whileRunning(wizard, [&] {
                // Going on before the list has dropped the token would start an update on a device
                // that still counts as present.
                if (DeviceList::instance()->contains(device))
                    return false;
                // next() is called only from this page, so a later tick cannot press it twice
                // while the conclusion is awaited.
                if (wizard.currentId() == UpdateFirmwareDialog::ConfirmationPageId)
                    wizard.next();
                if (wizard.currentId() != UpdateFirmwareDialog::ConclusionPageId)
                    return false;
                conclusion = label(wizard, UpdateFirmwareDialog::ConclusionPageId, "statusMessageLabel")->text();
                wizard.button(QWizard::FinishButton)->click();
                return true;
            });
        });
        // The conclusion page is reached and Finish is clicked, yet the result is Rejected: it
        // follows the outcome of the update, not the button.
        QCOMPARE(wizard.exec(), int(QDialog::Rejected));
        QCOMPARE(conclusion, QStringLiteral("Tavrix was removed."));
        QCOMPARE(wizard.status(), -1);
    }

    // Cancel asks first; No keeps the wizard, Yes closes it.
    void cancelAsksFirst()
    {
        EmulatorProcess emu;
        const SPDevice device = plug(emu);
        QVERIFY(device);
        UpdateFirmwareDialog wizard(device);
        BoxAnswerer boxes(QMessageBox::No);
        bool openAfterNo = false;
        QTimer::singleShot(0, &wizard, [&] {
            wizard.next();
            wizard.button(QWizard::CancelButton)->click();
            // The delay gives the wizard time to close, so `openAfterNo` shows that the answer No
            // really kept it open.
            QTimer::singleShot(200, &wizard, [&] {
                openAfterNo = wizard.isVisible();
                // The same answerer now says Yes, so the second click on Cancel goes through and
                // ends exec().
                boxes.answer = QMessageBox::Yes;
                wizard.button(QWizard::CancelButton)->click();
            });
        });
        QCOMPARE(wizard.exec(), int(QDialog::Rejected));
        QVERIFY(openAfterNo);
        // Two equal texts mean one question for each click, and none besides.
        QCOMPARE(boxes.texts(), QStringList({"Would you like to cancel?", "Would you like to cancel?"}));
    }
};

QTEST_MAIN(TestUpdateFirmwareDialog)
#include "tst_updatefirmwaredialog.moc"
