// The file encryption dialog and the quick transformation dialog against a
// virtual token (offscreen).
#include "tests/storage/StorageTestSupport.h"

#include "dialogs/encryption/CryptographicTransformationFileDialog.h"
#include "dialogs/encryption/PlainTextEdit.h"
#include "dialogs/encryption/QuickCryptographicTransformationDataDialog.h"
#include "tests/support/TestFiles.h"
#include "transactions/CryptographicTransformationData.h"
#include "transactions/Transaction.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using NS_CryptographicTransformationFileDialog::CryptographicTransformationFileDialog;
using NS_QuickCryptographicTransformationDataDialog::QuickCryptographicTransformationDataDialog;
using TavrixTest::BoxAnswerer;
using TavrixTest::EmulatorProcess;
using TavrixTest::readFile;
using TavrixTest::writeFile;

using StorageTest::DialogCloser;

namespace {

// Adds a key directly through the protocol, without any dialog, and returns the result code so the
// caller can check it. The label must fit the name field. The slot number that comes back is
// dropped, since the tests pick keys through the combo box.
int addSynchroKey(const SPDevice& device, const char* label)
{
    uint8_t record[TAVRIX_ADD_SIZE_SYNCHRO_KEY] = {};
    std::memcpy(record, label, std::strlen(label));
    // 12 is the length of the sentence without its terminator, and the rest of the record stays
    // zero.
    std::memcpy(record + TAVRIX_NAME_FIELD_SIZE, "our sentence", 12);
    uint8_t pin[16];
    toPinBuffer(StorageTest::userPin, pin, 16);
    uint32_t number = 0;
    const int rc = synchro_key_add(device->slot(), pin, 1, record, &number);
    scrubBytes(pin, 16);
    return rc;
}

// Finds the button through the standard role, so the tests do not depend on its translated text.
// The dialog must have a box of that name with an Ok button, as the result is used unchecked.
QPushButton* okButton(QDialog& d)
{
    return d.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok);
}

void selectKeyType(QDialog& d, int type)
{
    auto* combo = d.findChild<QComboBox*>("keyTypeComboBox");
    // Looks the type up by its stored value rather than by position, so reordering the list does
    // not matter. An absent type gives -1, which leaves the combo with no selection, and the
    // checks that follow would then fail.
    combo->setCurrentIndex(combo->findData(QVariant::fromValue(CryptographicKeyType(type))));
}

} // namespace

class TestEncryptionDialogs : public QObject
{
    Q_OBJECT

private:
    // Declared before the token and the device, so it is destroyed after them. Its address is
    // registered with Device for the whole suite.
    ScriptedPinRequester pins;
    EmulatorProcess emu;
    SPDevice device;

    // One token for the suite; each test sets up the keys it needs.
    void pinFor(int asks)
    {
        // The argument is the number of PIN requests the test expects to answer. Resetting first
        // keeps an unused answer from serving a later request.
        pins.reset();
        for (int i = 0; i < asks; ++i)
            pins.answers << StorageTest::userPin;
    }
    void dropSynchroKeys()
    {
        uint8_t pin[16];
        toPinBuffer(StorageTest::userPin, pin, 16);
        // Goes through each slot without reading the results, because a slot may be empty and its
        // deletion may then fail.
        for (int i = 0; i < TAVRIX_SLOTS_SYNCHRO_KEYS; ++i)
            synchro_key_delete(device->slot(), pin, uint32_t(i));
        scrubBytes(pin, 16);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(DeviceTest::initProtocol());
        // The requester is in place before the token is plugged in, so no request can come without
        // somebody to answer it.
        Device::setPinRequester(&pins);
        device = StorageTest::plugToken(emu, {});
        QVERIFY(device);
    }
    // Qt Test runs this before each test. The token is shared, and some tests count PIN requests
    // or expect an empty key list, so neither keys nor PIN answers may carry over. The scripted
    // answers are cleared last, and each test then queues its own.
    void init()
    {
        device->clearUP();
        dropSynchroKeys();
        pins.reset();
    }
    void cleanupTestCase()
    {
        // The device is released first, then the requester is unregistered before the member
        // behind the pointer is destroyed.
        device.reset();
        Device::setPinRequester(nullptr);
    }

    // ---- the file dialog ----

    void okNeedsSourcesDestinationAndExtension()
    {
        CryptographicTransformationFileDialog dialog(device, true);
        StorageTest::runDialog<CryptographicTransformationFileDialog>(dialog, [&](CryptographicTransformationFileDialog& d) {
            // A failed QVERIFY returns from the lambda at once and never reaches reject() at its
            // end, so ending the dialog must not rest on that line alone.
            const DialogCloser closer{d};
            QVERIFY(!okButton(d)->isEnabled());
            d.appendDirectory(QDir::tempPath());
            QVERIFY(!okButton(d)->isEnabled());
            d.findChild<QLineEdit*>("destinationLineEdit")->setText(QDir::tempPath());
            // No extension has been typed yet, so this also shows that the field starts with a
            // usable value.
            QVERIFY(okButton(d)->isEnabled());
            // Emptying a field that was already good must disable the button again: the check runs
            // on each change, not only on the way to completeness.
            d.findChild<QLineEdit*>("extensionLineEdit")->clear();
            QVERIFY(!okButton(d)->isEnabled());
            d.findChild<QLineEdit*>("extensionLineEdit")->setText(QStringLiteral("crypt"));
            QVERIFY(okButton(d)->isEnabled());
            // Random key needs no key choice: its controls are hidden.
            QVERIFY(d.findChild<QComboBox*>("keyComboBox")->isHidden());
            d.reject();
        });
    }

    // Source and destination are filled in first, so the pattern alone decides whether OK is
    // enabled.
    void invalidPatternTurnsRedAndRecovers()
    {
        CryptographicTransformationFileDialog dialog(device, true);
        StorageTest::runDialog<CryptographicTransformationFileDialog>(dialog, [&](CryptographicTransformationFileDialog& d) {
            const DialogCloser closer{d};
            d.appendDirectory(QDir::tempPath());
            d.findChild<QLineEdit*>("destinationLineEdit")->setText(QDir::tempPath());
            auto* table = d.findChild<QTableWidget*>();
            QTableWidgetItem* pattern = table->item(0, CryptographicTransformationFileDialog::PatternColumn);
            // Taken from the neighbouring cell before the error, to prove that the pattern cell
            // returns to the normal look of its row and not merely to something other than red.
            const QBrush normal = table->item(0, 0)->background();
            // The bracket opens a character set that is never closed, which makes the pattern
            // invalid. "*.[ch]" below closes its set and is accepted.
            pattern->setText(QStringLiteral("[abc"));
            QCOMPARE(pattern->background().color(), QColor(255, 0, 0));
            QVERIFY(!okButton(d)->isEnabled());
            pattern->setText(QStringLiteral("*.[ch]"));
            QCOMPARE(pattern->background(), normal);
            QVERIFY(okButton(d)->isEnabled());
            d.reject();
        });
    }

    // The keys were removed in init(), and everything else the dialog needs is filled in, so the
    // missing key is the one reason left for OK to stay disabled.
    void noSynchroKeysLeaveTheComboEmptyAndOkDisabled()
    {
        pinFor(1);
        CryptographicTransformationFileDialog dialog(device, true);
        StorageTest::runDialog<CryptographicTransformationFileDialog>(dialog, [&](CryptographicTransformationFileDialog& d) {
            const DialogCloser closer{d};
            d.appendDirectory(QDir::tempPath());
            d.findChild<QLineEdit*>("destinationLineEdit")->setText(QDir::tempPath());
            selectKeyType(d, SynchroKey);
            auto* keys = d.findChild<QComboBox*>("keyComboBox");
            QVERIFY(!keys->isHidden());
            QCOMPARE(keys->count(), 0);
            QCOMPARE(d.findChild<QLabel*>("keyLabel")->text(), QStringLiteral("Synchro key"));
            QVERIFY(!d.findChild<QPushButton*>("managingPushButton")->isHidden());
            QVERIFY(!okButton(d)->isEnabled());
            d.reject();
        });
    }

    void canceledPinOnOkRejectsSilently()
    {
        // An empty answer plays the user who cancels the PIN prompt.
        pins.answers = {QByteArray()};
        BoxAnswerer boxes;
        CryptographicTransformationFileDialog dialog(device, true);
        const int result = StorageTest::runDialog<CryptographicTransformationFileDialog>(
            dialog, [&](CryptographicTransformationFileDialog& d) {
                const DialogCloser closer{d};
                d.appendDirectory(QDir::tempPath());
                d.findChild<QLineEdit*>("destinationLineEdit")->setText(QDir::tempPath());
                // Nothing follows the click: it has to end the dialog by itself, and the result
                // below tells how it ended.
                okButton(d)->click();
            });
        QCOMPARE(result, int(QDialog::Rejected));
        // Cancelling is the user's own choice, so no message box may report it as an error.
        QVERIFY(boxes.seen.isEmpty());
        // The dialog object outlives its window, so it can still be asked for a transaction after
        // closing. A rejected one has none to give.
        QVERIFY(dialog.takeTransaction() == nullptr);
    }

    void decryptionModeLayout()
    {
        CryptographicTransformationFileDialog dialog(device, false);
        StorageTest::runDialog<CryptographicTransformationFileDialog>(dialog, [&](CryptographicTransformationFileDialog& d) {
            const DialogCloser closer{d};
            QCOMPARE(d.windowTitle(), QStringLiteral("Decrypt files"));
            auto* remove = d.findChild<QCheckBox*>("removeExtensionCheckBox");
            QVERIFY(!remove->isHidden());
            // Checked from the start. The round trip below relies on this to get its original file
            // names back.
            QVERIFY(remove->isChecked());
            QVERIFY(d.findChild<QLineEdit*>("extensionLineEdit")->isHidden());
            QCOMPARE(d.findChild<QGroupBox*>("sourceGroupBox")->title(),
                     QStringLiteral("Source directories and files to decrypt"));
            d.reject();
        });
    }

    // A mixed table becomes the transaction's sources: a directory with a
    // pattern, without recursion, and a single file; the output mirrors them
    // and decrypts back to the same bytes.
    void mixedSourcesRoundTrip()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString src = work.filePath("docs");
        // The three files each test one rule: a.txt matches the pattern, b.doc does not, and
        // sub/c.txt matches but lies below the directory.
        QVERIFY(writeFile(src + "/a.txt", "first text"));
        QVERIFY(writeFile(src + "/b.doc", "not taken"));
        QVERIFY(writeFile(src + "/sub/c.txt", "below, not taken"));
        const QString single = work.filePath("single.bin");
        QVERIFY(writeFile(single, QByteArray(70000, 'x')));
        const QString out = work.filePath("out");
        const QString back = work.filePath("back");
        QVERIFY(QDir().mkpath(out) && QDir().mkpath(back));

        // Returns an empty string on success and the reason otherwise, so the QCOMPARE at the call
        // prints what went wrong. The check macros cannot be used inside, since they return no
        // value from a function that must return one.
        auto run = [&](bool encrypt, const QStringList& dirs, const QStringList& files, const QString& to) {
            pinFor(1);
            CryptographicTransformationFileDialog dialog(device, encrypt);
            const int result = StorageTest::runDialog<CryptographicTransformationFileDialog>(
                dialog, [&](CryptographicTransformationFileDialog& d) {
                    const DialogCloser closer{d};
                    auto* table = d.findChild<QTableWidget*>();
                    for (const QString& dir : dirs) {
                        d.appendDirectory(dir);
                        // Relies on a new source being appended at the end, so the last row is the
                        // directory just added.
                        const int row = table->rowCount() - 1;
                        table->item(row, CryptographicTransformationFileDialog::PatternColumn)->setText("*.txt");
                        // Recursion is switched off by hand, as the test wants to see sub left
                        // out.
                        table->item(row, CryptographicTransformationFileDialog::RecursiveColumn)->setCheckState(Qt::Unchecked);
                    }
                    for (const QString& f : files)
                        d.appendFile(f);
                    d.findChild<QLineEdit*>("destinationLineEdit")->setText(to);
                    okButton(d)->click();
                });
            if (result != QDialog::Accepted)
                return QStringLiteral("dialog rejected");
            // The caller owns the transaction taken from the dialog. The dialog only collects the
            // settings, and the work is done by execute() after it has closed.
            std::unique_ptr<Transaction> t(dialog.takeTransaction());
            if (!t)
                return QStringLiteral("no transaction");
            return t->execute(device) ? QString() : t->errorString();
        };
        QCOMPARE(run(true, {src}, {single}, out), QString());
        QVERIFY(QFile::exists(out + "/docs/a.txt.crypt"));
        QVERIFY(!QFile::exists(out + "/docs/b.doc.crypt"));
        // The subdirectory must not even be created empty when recursion is off.
        QVERIFY(!QFile::exists(out + "/docs/sub"));
        QVERIFY(QFile::exists(out + "/single.bin.crypt"));
        // The container is the 12-byte header plus ciphertext of the same length as the file:
        // 70012 bytes.
        QCOMPARE(QFileInfo(out + "/single.bin.crypt").size(), qint64(70000 + 12));

        // Decrypting takes the same kind of table: the containers' folder and file.
        pinFor(1);
        // Not done with run(), which sets "*.txt" on each directory: the file is now called
        // a.txt.crypt and would not match. Here the pattern and recursion stay at their defaults.
        CryptographicTransformationFileDialog dialog(device, false);
        const int result = StorageTest::runDialog<CryptographicTransformationFileDialog>(
            dialog, [&](CryptographicTransformationFileDialog& d) {
                const DialogCloser closer{d};
                d.appendDirectory(out + "/docs");
                d.appendFile(out + "/single.bin.crypt");
                d.findChild<QLineEdit*>("destinationLineEdit")->setText(back);
                okButton(d)->click();
            });
        QCOMPARE(result, int(QDialog::Accepted));
        std::unique_ptr<Transaction> t(dialog.takeTransaction());
        QVERIFY(t);
        QVERIFY2(t->execute(device), qPrintable(t->errorString()));
        // The folder name docs is repeated under the destination and the added extension is gone
        // again.
        QCOMPARE(readFile(back + "/docs/a.txt"), QByteArray("first text"));
        QCOMPARE(readFile(back + "/single.bin"), QByteArray(70000, 'x'));
    }

    // ---- the quick dialog ----

    void quickRandomKeyRoundTrip()
    {
        pinFor(1);
        QuickCryptographicTransformationDataDialog dialog(device);
        QString encrypted, decrypted;
        StorageTest::runDialog<QuickCryptographicTransformationDataDialog>(
            dialog, [&](QuickCryptographicTransformationDataDialog& d) {
                const DialogCloser closer{d};
                d.sourceEditor()->setPlainText(QStringLiteral("abc"));
                // Text alone is enough here: the default key type is the random key, which needs
                // no choice of a key.
                QVERIFY(d.encryptAction()->isEnabled());
                d.encryptData();
                encrypted = d.resultEditor()->toPlainText();
                // Encrypting brings the result page to the front, which is tab 1.
                QCOMPARE(d.findChild<QTabWidget*>()->currentIndex(), 1);
                d.sourceEditor()->setPlainText(encrypted);
                d.decryptData();
                decrypted = d.resultEditor()->toPlainText();
                d.reject();
            });
        // 12-byte header and 3 bytes of ciphertext: 15 bytes, 20 Base64 characters.
        QCOMPARE(encrypted.size(), 20);
        // The first four bytes of the header identify a container made with a random key. The
        // refusal test below shows what happens when they differ.
        QCOMPARE(QByteArray::fromBase64(encrypted.toLatin1()).left(4), QByteArray("tvxs"));
        QCOMPARE(decrypted, QStringLiteral("abc"));
        // Two operations but a single request: the PIN given for encrypting also served for
        // decrypting.
        QCOMPARE(pins.asks.size(), 1);
    }

    void quickSynchroKeyOutputIsAsLongAsTheText()
    {
        // Added before the dialog opens, so it is there when the key list is filled.
        QCOMPARE(addSynchroKey(device, "chat"), int(TAVRIX_OK));
        pinFor(1);
        QuickCryptographicTransformationDataDialog dialog(device);
        const QString text = QStringLiteral("Привет, mail");
        QString encrypted, decrypted;
        StorageTest::runDialog<QuickCryptographicTransformationDataDialog>(
            dialog, [&](QuickCryptographicTransformationDataDialog& d) {
                const DialogCloser closer{d};
                selectKeyType(d, SynchroKey);
                // Exactly one, because init() removed whatever earlier tests had added.
                QCOMPARE(d.findChild<QComboBox*>("keyComboBox")->count(), 1);
                d.sourceEditor()->setPlainText(text);
                d.encryptData();
                encrypted = d.resultEditor()->toPlainText();
                d.findChild<QTabWidget*>()->setCurrentIndex(0);
                d.sourceEditor()->setPlainText(encrypted);
                d.decryptData();
                decrypted = d.resultEditor()->toPlainText();
                d.reject();
            });
        // Output under a synchro key has no header. The six Cyrillic letters take two bytes each
        // and ", mail" takes six, so 18 bytes go in and 18 come out.
        QCOMPARE(QByteArray::fromBase64(encrypted.toLatin1()).size(), text.toUtf8().size());
        QCOMPARE(decrypted, text);
    }

    void quickRefusesTextThatIsNoContainer()
    {
        pinFor(1);
        BoxAnswerer boxes;
        QuickCryptographicTransformationDataDialog dialog(device);
        // A starting value that no refusal can produce, so the last check cannot pass merely
        // because the result was never read.
        QString result = "unchanged";
        StorageTest::runDialog<QuickCryptographicTransformationDataDialog>(
            dialog, [&](QuickCryptographicTransformationDataDialog& d) {
                const DialogCloser closer{d};
                // Valid Base64, but the five bytes inside are fewer than the 12-byte header.
                d.sourceEditor()->setPlainText(QStringLiteral("c2hvcnQ="));  // "short"
                d.decryptData();
                // These 19 bytes are long enough for a header but do not begin with "tvxs", so the
                // refusal comes from a different check.
                d.sourceEditor()->setPlainText(QString::fromLatin1(QByteArray("wxyz and more bytes").toBase64()));
                d.decryptData();
                result = d.resultEditor()->toPlainText();
                d.reject();
            });
        QCOMPARE(boxes.seen.size(), 2);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("Error"));
        // The expected messages are taken from the engine, given the same bytes directly. The test
        // thus follows any change of wording, and still proves that each box showed the error of
        // its own input.
        CryptographicTransformationData engine;
        QByteArray out;
        uint8_t pin[16];
        toPinBuffer(StorageTest::userPin, pin, 16);
        QVERIFY(!engine.decryptData(*device, pin, "short", out, RandomKey, 0));
        QCOMPARE(boxes.seen[0].text, engine.errorString());
        QVERIFY(!engine.decryptData(*device, pin, "wxyz and more bytes", out, RandomKey, 0));
        QCOMPARE(boxes.seen[1].text, engine.errorString());
        scrubBytes(pin, 16);
        // Neither refusal may leave text in the result editor. An empty QString compares equal to
        // a null one.
        QCOMPARE(result, QString());
    }

    void quickShowsTheTextUpToAZeroByte()
    {
        CryptographicTransformationData engine;
        QByteArray container;
        uint8_t pin[16];
        toPinBuffer(StorageTest::userPin, pin, 16);
        // The explicit length is needed, as the constructor would otherwise stop at the zero byte.
        // The engine is called directly to be sure that all five bytes get into the container.
        QVERIFY(engine.encryptData(*device, pin, QByteArray("ab\0cd", 5), container, RandomKey, 0));
        scrubBytes(pin, 16);
        pinFor(1);
        QuickCryptographicTransformationDataDialog dialog(device);
        QString shown;
        StorageTest::runDialog<QuickCryptographicTransformationDataDialog>(
            dialog, [&](QuickCryptographicTransformationDataDialog& d) {
                const DialogCloser closer{d};
                d.sourceEditor()->setPlainText(QString::fromLatin1(container.toBase64()));
                d.decryptData();
                shown = d.resultEditor()->toPlainText();
                d.reject();
            });
        // Decryption gives back five bytes, but the text shown ends before the zero, so "cd" does
        // not appear.
        QCOMPARE(shown, QStringLiteral("ab"));
    }

    void quickNeedsASynchroKeyToRun()
    {
        pinFor(1);
        QuickCryptographicTransformationDataDialog dialog(device);
        StorageTest::runDialog<QuickCryptographicTransformationDataDialog>(
            dialog, [&](QuickCryptographicTransformationDataDialog& d) {
                const DialogCloser closer{d};
                d.sourceEditor()->setPlainText(QStringLiteral("text"));
                // First shows that the text is sufficient with a random key. When the actions go
                // grey after the change of type, the lack of a synchro key must be the cause.
                QVERIFY(d.encryptAction()->isEnabled());
                selectKeyType(d, SynchroKey);
                QVERIFY(!d.encryptAction()->isEnabled());
                QVERIFY(!d.decryptAction()->isEnabled());
                // The result page shows only what acts on its text.
                d.findChild<QTabWidget*>()->setCurrentIndex(1);
                // On the result page the action is hidden, not only disabled.
                QVERIFY(!d.encryptAction()->isVisible());
                d.reject();
            });
    }
};

// Unlike an applicationless test, this one creates a QApplication, which the widgets need.
QTEST_MAIN(TestEncryptionDialogs)
#include "tst_encryptiondialogs.moc"
