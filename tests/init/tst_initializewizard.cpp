/*
 * Drives the initialization wizard through its pages against emulated tokens, and checks what the
 * user reads, what the token ends up holding and what the wizard still keeps in memory. A Choices
 * record describes one run: fillIn() turns it into page input up to the confirmation page,
 * runToConclusion() starts the sequence and waits, and conclusion() and progress() read the
 * outcome from the pages. Message boxes block inside the call that opens them, so a ModalDriver
 * has to exist before that call. The tests share a temporary folder and otherwise build their own
 * tokens and wizards.
 */
#include "tests/admin/AdminTestSupport.h"
#include "tests/init/InitWizardDriver.h"

#include "dialogs/admin/DeviceLabelWidget.h"
#include "dialogs/init/AlarmPINSetPage.h"
#include "dialogs/init/ConclusionPage.h"
#include "dialogs/init/ConfirmationPage.h"
#include "dialogs/init/CryptographicKeySourcePage.h"
#include "dialogs/init/DeviceInitializationPage.h"
#include "dialogs/init/DeviceLabelPage.h"
#include "dialogs/init/InitializationParameters.h"
#include "dialogs/init/InitializeDeviceDialog.h"
#include "dialogs/init/KeyBlock.h"
#include "dialogs/init/PINSetPage.h"
#include "dialogs/pin/VirtualKeyboard.h"
#include "dialogs/pin/VirtualKeyboardButton.h"
#include "transactions/CryptographicTransformationData.h"
#include "tests/support/LockedMemory.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>

#include <sys/stat.h>

using namespace AdminTest;
using InitWizardTest::enterWizardPin;
using NS_InitializeDeviceDialog::InitializeDeviceDialog;
using namespace NS_InitializeDeviceDialogPages;

namespace {

const QStringList quickToken = {"--long-polls", "0", "--busy-ms", "0"};

// Input for one run. Left at its defaults it means generated keys, no backup, no alarm PIN and the
// label "Tavrix"; such a run brings up the no-backup question, so a ModalDriver must be ready to
// answer Yes.
struct Choices
{
    QString keyFile;    // load from this file; empty: generate
    QString backupFile; // generate and save here; empty: no backup
    // Empty leaves the token without an alarm PIN, which token A's alarmPinSet flag confirms
    // below.
    QByteArray alarm;
    QString label = QStringLiteral("Tavrix");
};

// The cast gives null when the page under `id` is not a P, and callers use the result unchecked,
// so the id and the type have to be changed together.
template <typename P>
P* pageOf(InitializeDeviceDialog& wizard, int id)
{
    return qobject_cast<P*>(wizard.page(id));
}

// An unreadable file and an empty one both give an empty array, so callers that rely on the
// content also check its size.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The key block the wizard holds.
QByteArray keyBlockOf(const InitializeDeviceDialog& wizard)
{
    // This constructor copies the bytes, so a result taken before the sequence stays comparable
    // after the wizard has wiped its block.
    return QByteArray(reinterpret_cast<const char*>(wizard.parameters().keyBlock), KeyBlock::size);
}

} // namespace

// The initialization wizard against virtual tokens, from the first page to
// the conclusion.
class TestInitializeWizard : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests and removed with the test object; each test uses file names of its own
    // to keep them apart.
    QTemporaryDir dir;

    // The wizard has to be on screen before the tests look at its buttons and labels, because
    // isVisible() is false for a child of a hidden window.
    static bool showWizard(InitializeDeviceDialog& wizard)
    {
        wizard.show();
        QApplication::setActiveWindow(&wizard);
        return QTest::qWaitForWindowActive(&wizard);
    }

    // Sets only the widgets of the chosen source. Switching from loading to generating leaves the
    // old key file name in its field, and twoTokensShareOneKeyBlock() relies on that to show that
    // the name is then ignored.
    static void chooseKeys(InitializeDeviceDialog& wizard, const Choices& c)
    {
        auto* keys = pageOf<CryptographicKeySourcePage>(wizard, InitializeDeviceDialog::KeySource);
        if (c.keyFile.isEmpty()) {
            keys->generateButton()->setChecked(true);
            // The page starts with this box checked, so a run without a backup has to clear it
            // explicitly.
            keys->saveCheckBox()->setChecked(!c.backupFile.isEmpty());
            keys->backupFileEdit()->setText(c.backupFile);
        } else {
            keys->loadButton()->setChecked(true);
            keys->keyFileEdit()->setText(c.keyFile);
        }
    }

    // From the first page up to the confirmation page.
    static bool fillIn(InitializeDeviceDialog& wizard, const Choices& c)
    {
        wizard.next();
        chooseKeys(wizard, c);
        wizard.next();
        // next() stays on the page when the page refuses to be left, for example over a bad key
        // file or a No to the backup question, so the page id tells whether the choice was
        // accepted.
        if (wizard.currentId() != InitializeDeviceDialog::AdminPin) {
            qWarning("key source left to page %d", wizard.currentId());
            return false;
        }
        // The order follows the pages: administrator, user, alarm. Evaluation stops at the first
        // entry that fails, so the warning names the page where it got stuck.
        if (!enterWizardPin(wizard, adminPin) || !enterWizardPin(wizard, userPin) || !enterWizardPin(wizard, c.alarm)) {
            qWarning("PIN entry stopped on page %d", wizard.currentId());
            return false;
        }
        pageOf<DeviceLabelPage>(wizard, InitializeDeviceDialog::Label)->labelWidget()->lineEdit()->setText(c.label);
        wizard.next();
        return wizard.currentId() == InitializeDeviceDialog::Confirmation;
    }

    // Expects the wizard on the confirmation page. A failed sequence ends on the conclusion too,
    // so true means only that the page was reached and callers must check its text. The wait
    // returns as soon as that happens; 60000 ms is just the ceiling.
    static bool runToConclusion(InitializeDeviceDialog& wizard)
    {
        wizard.next();
        return QTest::qWaitFor([&] { return wizard.currentId() == InitializeDeviceDialog::Conclusion; }, 60000);
    }

    static QString conclusion(InitializeDeviceDialog& wizard)
    {
        return pageOf<ConclusionPage>(wizard, InitializeDeviceDialog::Conclusion)->textLabel()->text();
    }

    // The page belongs to the wizard, so the bar can still be read after the wizard has moved on
    // to the conclusion.
    static QProgressBar* progress(InitializeDeviceDialog& wizard)
    {
        return pageOf<DeviceInitializationPage>(wizard, InitializeDeviceDialog::Initialization)->progressBar();
    }

private slots:
    // Qt Test runs this first and skips the test functions if it fails.
    void initTestCase()
    {
        QVERIFY(DeviceTest::initProtocol());
        QVERIFY(dir.isValid());
    }

    // The PINs the wizard keeps from their pages to the end, and the key
    // block from its page or its generation to the end of the sequence, sit
    // on locked pages a core dump leaves out; the pages go with the record.
    void secretsAreKeptOnLockedPages()
    {
        // Three PIN fields plus the first and last byte of the key block make five addresses. They
        // are kept outside the inner scope so that their memory can be looked up again once the
        // record is destroyed.
        const void* fields[5] = {};
        {
            NS_InitializeDeviceDialog::InitializationParameters parameters{SPDevice()};
            // sizeof gives the full length only for an array or a reference to one; a field turned
            // into a plain pointer would give the pointer's size and fail here.
            QCOMPARE(sizeof parameters.adminPin, size_t(TAVRIX_PIN_SIZE));
            QCOMPARE(sizeof parameters.keyBlock, size_t(KeyBlock::size));
            int i = 0;
            for (const uint8_t* pin : {parameters.adminPin, parameters.userPin, parameters.alarmPin}) {
                const QString problem = TavrixTest::lockedPagesProblem(pin);
                QVERIFY2(problem.isEmpty(), qPrintable(problem));
                QVERIFY(std::all_of(pin, pin + TAVRIX_PIN_SIZE, [](uint8_t b) { return b == 0; }));
                fields[i++] = pin;
            }
            // Three fields side by side, none overlapping.
            QCOMPARE(parameters.userPin - parameters.adminPin, std::ptrdiff_t(TAVRIX_PIN_SIZE));
            QCOMPARE(parameters.alarmPin - parameters.userPin, std::ptrdiff_t(TAVRIX_PIN_SIZE));

            // The key block's first and last pages; apart from the PINs.
            const uint8_t* keys = parameters.keyBlock;
            // The last byte is at offset size - 1, so both ends of the block are checked even when
            // they lie on different pages.
            for (const uint8_t* at : {keys, keys + KeyBlock::size - 1}) {
                const QString problem = TavrixTest::lockedPagesProblem(at);
                QVERIFY2(problem.isEmpty(), qPrintable(problem));
                fields[i++] = at;
            }
            // The PINs fill the range from adminPin up to, not including, alarmPin +
            // TAVRIX_PIN_SIZE. The block must start at or after that end, or end at or before that
            // start; either order in memory will do.
            QVERIFY(keys >= parameters.alarmPin + TAVRIX_PIN_SIZE || keys + KeyBlock::size <= parameters.adminPin);
        }
        // "dd" is the flag Linux shows for a mapping excluded from core dumps. Finding it at one
        // of these addresses now would mean that the protected pages outlived the record.
        for (const void* gone : fields)
            QVERIFY(!TavrixTest::memoryFlags(gone).contains(QStringLiteral("dd")));
    }

    void generateWithoutBackupAsksFirst()
    {
        Token token;
        QVERIFY(token.plug(quickToken, false));
        InitializeDeviceDialog wizard(token.device);
        QVERIFY(showWizard(wizard));
        QCOMPARE(wizard.windowTitle(), QStringLiteral("Tavrix initialization wizard"));
        wizard.next();
        auto* keys = pageOf<CryptographicKeySourcePage>(wizard, InitializeDeviceDialog::KeySource);
        QVERIFY(keys->generateButton()->isChecked());
        QVERIFY(keys->saveCheckBox()->isChecked());
        // Saving without a file name is not complete.
        QVERIFY(!keys->isComplete());
        // Clearing the box makes the page complete without a file name, but leaving it then raises
        // the question answered below.
        keys->saveCheckBox()->setChecked(false);
        QVERIFY(!keys->backupFileEdit()->isEnabled());
        QVERIFY(keys->isComplete());

        // Must exist before next(), which does not return until the box it opens has been
        // answered.
        ModalDriver driver;
        driver.boxAnswer = QMessageBox::No;
        wizard.next();
        // Comparing whole lists also proves that exactly one box appeared.
        QCOMPARE(driver.boxTitles, QStringList{QStringLiteral("Warning")});
        QCOMPARE(driver.boxTexts, QStringList{QStringLiteral("The backup of generated cryptographic keys will not be "
                                                             "created. Would you like to continue?")});
        QCOMPARE(wizard.currentId(), int(InitializeDeviceDialog::KeySource));
        // The same question is asked again after a No; only this answer lets the wizard move on.
        driver.boxAnswer = QMessageBox::Yes;
        wizard.next();
        QCOMPARE(wizard.currentId(), int(InitializeDeviceDialog::AdminPin));

        // Cancel asks too; No stays.
        driver.boxAnswer = QMessageBox::No;
        wizard.button(QWizard::CancelButton)->click();
        // The two backup questions are already recorded, so only the latest text is compared.
        QCOMPARE(driver.boxTexts.last(), QStringLiteral("Would you like to cancel?"));
        QVERIFY(wizard.isVisible());
        driver.boxAnswer = QMessageBox::Yes;
        wizard.button(QWizard::CancelButton)->click();
        QVERIFY(!wizard.isVisible());
        QCOMPARE(wizard.result(), int(QDialog::Rejected));
        QVERIFY(token.unplug());
    }

    // One byte to either side of the valid size, so a check that tested only for "too short" or
    // only for "too long" would fail a row.
    void keyFilesOfTheWrongSizeAreRefused_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("32767 bytes") << KeyBlock::size - 1;
        QTest::newRow("32769 bytes") << KeyBlock::size + 1;
    }

    void keyFilesOfTheWrongSizeAreRefused()
    {
        QFETCH(int, size);
        const QString path = dir.filePath(QStringLiteral("wrong-%1.keys").arg(size));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(QByteArray(size, 'k')), qint64(size));
        // QFile buffers its writes; closing it puts the full length on disk before the wizard
        // reads the file.
        f.close();

        // An empty device is enough, because the test never gets past the key source page.
        InitializeDeviceDialog wizard{SPDevice()};
        QVERIFY(showWizard(wizard));
        wizard.next();
        Choices c;
        c.keyFile = path;
        chooseKeys(wizard, c);
        ModalDriver driver;
        wizard.next();
        QCOMPARE(wizard.currentId(), int(InitializeDeviceDialog::KeySource));
        QCOMPARE(driver.boxTexts,
                 QStringList{QStringLiteral("File \"%1\" is not a valid backup file with cryptographic keys: wrong size.")
                                 .arg(path)});
        // A refused file must not be remembered as the chosen one.
        QVERIFY(wizard.parameters().keyFileName.isEmpty());
    }

    // Token A from generated keys with a backup; token B from that backup; a
    // file encrypted by random key on A decrypts on B.
    void twoTokensShareOneKeyBlock()
    {
        Token a;
        Token b;
        QVERIFY(a.plug(quickToken, false));
        QVERIFY(b.plug(quickToken, false));
        const QString backup = dir.filePath(QStringLiteral("shared.keys"));

        // A key file chosen first, then generation after all: the summary and
        // the sequence follow the last choice.
        const QString decoy = dir.filePath(QStringLiteral("decoy.keys"));
        {
            // The decoy has the right size, so it is accepted as a key file. The inner scope
            // closes it before the wizard opens it.
            QFile f(decoy);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(KeyBlock::size, 'd'));
        }
        {
            InitializeDeviceDialog wizard(a.device);
            QVERIFY(showWizard(wizard));
            Choices loadFirst;
            loadFirst.keyFile = decoy;
            QVERIFY(fillIn(wizard, loadFirst));
            auto* summary = pageOf<ConfirmationPage>(wizard, InitializeDeviceDialog::Confirmation);
            QCOMPARE(summary->keysLabel()->text(),
                     QStringLiteral("\u2022 loading cryptographic keys to Tavrix from \"%1\"").arg(decoy));
            // Goes back page by page, as a user would, so the earlier entries stay in place for
            // the second pass.
            while (wizard.currentId() != InitializeDeviceDialog::KeySource)
                wizard.back();
            Choices c;
            c.backupFile = backup;
            c.label = QStringLiteral("Token A");
            chooseKeys(wizard, c);
            wizard.next();
            // The PINs typed before are still there.
            while (wizard.currentId() != InitializeDeviceDialog::Label)
                wizard.next();
            // The first pass entered the default label; the summary and the token must show this
            // later one.
            pageOf<DeviceLabelPage>(wizard, InitializeDeviceDialog::Label)->labelWidget()->lineEdit()->setText(c.label);
            wizard.next();
            QCOMPARE(wizard.currentId(), int(InitializeDeviceDialog::Confirmation));
            QCOMPARE(summary->headerLabel()->text(),
                     QStringLiteral("You are about to initialize Tavrix \"%1\". During this operation, the following "
                                    "actions will be performed:")
                         .arg(a.device->name()));
            QCOMPARE(summary->keysLabel()->text(),
                     QStringLiteral("\u2022 generating and loading cryptographic keys to Tavrix; and also creating "
                                    "backup at \"%1\"")
                         .arg(backup));
            QCOMPARE(summary->pinsLabel()->text(), QStringLiteral("\u2022 setting administrator/user PIN;"));
            QVERIFY(!summary->alarmLabel()->isVisible());
            QCOMPARE(summary->labelLabel()->text(), QStringLiteral("\u2022 setting Tavrix label to \"Token A\"."));

            // While the token is written the wizard cannot be left.
            bool backHidden = false;
            bool cancelHidden = false;
            // Runs inside the page change, at the moment the initialization page becomes current.
            // reject() is called there on purpose: the run still has to reach the conclusion, with
            // no question asked, which shows that the request was ignored.
            connect(&wizard, &QWizard::currentIdChanged, &wizard, [&](int id) {
                if (id != InitializeDeviceDialog::Initialization)
                    return;
                backHidden = !wizard.button(QWizard::BackButton)->isVisible();
                cancelHidden = !wizard.button(QWizard::CancelButton)->isVisible();
                wizard.reject();
            });
            // No alarm PIN: the alarm command is never sent (it would fail).
            QVERIFY(a.emulator->ctl({"fail", QString::number(TAVRIX_OP_SET_ALARM_PIN)}));
            ModalDriver driver;
            QVERIFY(runToConclusion(wizard));
            QVERIFY(backHidden);
            QVERIFY(cancelHidden);
            QVERIFY(driver.boxTexts.isEmpty());
            QCOMPARE(conclusion(wizard), QStringLiteral("Tavrix was successfully initialized."));
            // Generating with a backup counts 1094 steps, against 70 for the loading run on token
            // B: 1024 more.
            QCOMPARE(progress(wizard)->maximum(), 1094);
            QCOMPARE(progress(wizard)->value(), 1094);
            // The generated keys are in the backup and no longer in the wizard.
            QCOMPARE(fileBytes(backup).size(), KeyBlock::size);
            // The backup is the only copy left to compare with, and a match would mean that the
            // block had not been wiped.
            QVERIFY(keyBlockOf(wizard) != fileBytes(backup));

            // The conclusion ignores Escape; Finish ends the wizard.
            QTest::keyClick(&wizard, Qt::Key_Escape);
            QVERIFY(wizard.isVisible());
            QVERIFY(!wizard.button(QWizard::CancelButton)->isVisible());
            wizard.button(QWizard::FinishButton)->click();
            QCOMPARE(wizard.result(), int(QDialog::Accepted));
            QVERIFY(driver.boxTexts.isEmpty());
        }
        QVERIFY(a.flag("initialized"));
        QVERIFY(!a.flag("alarmPinSet"));
        // The device object has to show the new label without being plugged in again.
        QCOMPARE(a.device->name(), QStringLiteral("Token A"));
        QCOMPARE(int(a.device->securityInfo()->initialized), 1);

        const QByteArray keys = fileBytes(backup);
        QCOMPARE(keys.size(), KeyBlock::size);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(backup).constData(), &st), 0);
        // The backup holds the keys in the clear to whoever can read it, so only the owner may
        // have access: 0600, whatever the umask.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        // A set drops duplicates, so it is as large as the record only when no byte value repeats
        // within that record.
        for (int r = 0; r < KeyBlock::recordCount; ++r) {
            const QByteArray record = keys.mid(r * KeyBlock::recordSize, KeyBlock::recordSize);
            QCOMPARE(QSet<char>(record.begin(), record.end()).size(), KeyBlock::recordSize);
        }

        {
            InitializeDeviceDialog wizard(b.device);
            QVERIFY(showWizard(wizard));
            Choices c;
            c.keyFile = backup;
            // Unlike token A, this run sets an alarm PIN, so the summary line and the alarmPinSet
            // flag are checked in both states.
            c.alarm = "5555";
            c.label = QStringLiteral("Token B");
            QVERIFY(fillIn(wizard, c));
            auto* summary = pageOf<ConfirmationPage>(wizard, InitializeDeviceDialog::Confirmation);
            QVERIFY(summary->alarmLabel()->isVisible());
            QCOMPARE(summary->alarmLabel()->text(), QStringLiteral("\u2022 setting alarm code;"));
            // Loaded into the wizard's block, and wiped once on the token.
            QCOMPARE(keyBlockOf(wizard), keys);
            QVERIFY(runToConclusion(wizard));
            QCOMPARE(conclusion(wizard), QStringLiteral("Tavrix was successfully initialized."));
            QVERIFY(keyBlockOf(wizard) != keys);
            QCOMPARE(progress(wizard)->maximum(), 70);
            QCOMPARE(progress(wizard)->value(), 70);
            wizard.button(QWizard::FinishButton)->click();
        }
        QVERIFY(b.flag("initialized"));
        QVERIFY(b.flag("alarmPinSet"));
        // Loading wrote nothing: the backup is as it was.
        QCOMPARE(fileBytes(backup), keys);

        const QString plain = dir.filePath(QStringLiteral("plain.txt"));
        const QString sealed = dir.filePath(QStringLiteral("sealed.tvx"));
        const QString opened = dir.filePath(QStringLiteral("opened.txt"));
        // The numbers 0 to 4999, each followed by a space: 18890 digits and 5000 spaces, 23890
        // bytes in all.
        QByteArray text;
        for (int i = 0; i < 5000; ++i)
            text += QByteArray::number(i) + ' ';
        {
            QFile f(plain);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        // One PIN serves both tokens, since fillIn() enters the same user PIN in each run.
        const PinBuffer pin(userPin);
        CryptographicTransformationData engine;
        QVERIFY2(engine.encryptFile(*a.device, pin.bytes, plain, sealed, RandomKey, 0), qPrintable(engine.errorString()));
        QVERIFY(fileBytes(sealed) != text);
        // Token B never saw the file being encrypted, so getting the text back depends on the key
        // block it loaded from A's backup.
        QVERIFY2(engine.decryptFile(*b.device, pin.bytes, sealed, opened, RandomKey, 0),
                 qPrintable(engine.errorString()));
        QCOMPARE(fileBytes(opened), text);

        QVERIFY(a.unplug());
        QVERIFY(b.unplug());
    }

    void failedKeyLoadEndsOnTheConclusion()
    {
        Token token;
        // The token starts out initialized, so the cleared flags at the end can only come from
        // this run.
        QVERIFY(token.emulator->provision(QString::fromLatin1(userPin), QString::fromLatin1(adminPin)));
        QVERIFY(token.plug(quickToken, false));
        QVERIFY(token.flag("initialized"));
        // Makes the key loading command fail, so the sequence breaks off after the erase.
        QVERIFY(token.emulator->ctl({"fail", QString::number(TAVRIX_OP_LOAD_KEYS)}));
        InitializeDeviceDialog wizard(token.device);
        QVERIFY(showWizard(wizard));
        Choices c;
        c.alarm = "5555";
        ModalDriver driver;
        driver.boxAnswer = QMessageBox::Yes; // no backup: go on
        QVERIFY(fillIn(wizard, c));
        QVERIFY(runToConclusion(wizard));
        const QString message = QStringLiteral("Tavrix firmware or internal error: failed to load cryptographic keys: %1.")
                                    .arg(QString::fromLatin1(error_text(TAVRIX_E_ERROR)));
        QCOMPARE(conclusion(wizard), message);
        // The wizard shows the device's own error text unchanged.
        QCOMPARE(token.device->errorString(), message);
        // The erase had happened: the token is left without keys.
        QVERIFY(!token.flag("keysSet"));
        QVERIFY(!token.flag("initialized"));
        // A bar short of its maximum shows that the sequence stopped at the failure instead of
        // running through the remaining steps.
        QVERIFY(progress(wizard)->value() < progress(wizard)->maximum());
        wizard.button(QWizard::FinishButton)->click();
        QVERIFY(token.unplug());
    }
};

// The wizard needs a QApplication, which this macro creates. The .moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestInitializeWizard)
#include "tst_initializewizard.moc"
