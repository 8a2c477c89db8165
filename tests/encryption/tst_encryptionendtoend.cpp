// From the main window's menu to files on disk: a small tree encrypted with
// the file dialog runs in the background on the token's worker and decrypts
// back to the same bytes (offscreen, virtual token).
#include "MainWindow.h"

#include "tests/storage/StorageTestSupport.h"

#include "dialogs/encryption/CryptographicTransformationFileDialog.h"
#include "dialogs/transactions/DeviceTransactionManager.h"
#include "tests/support/TestFiles.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using NS_CryptographicTransformationFileDialog::CryptographicTransformationFileDialog;
using TavrixTest::writeFile;

namespace {

// Relative path -> content of every file below `root`.
QMap<QString, QByteArray> tree(const QString& root)
{
    // Keys are relative to root, so trees read below different folders compare directly:
    // photos/big.raw has the same key in the source and in the decrypted copy.
    QMap<QString, QByteArray> files;
    // Only files are listed, so an empty folder leaves no trace in the result.
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        files.insert(QDir(root).relativeFilePath(path), f.readAll());
    }
    return files;
}

} // namespace

class TestEncryptionEndToEnd : public QObject
{
    Q_OBJECT

private:
    ScriptedPinRequester pins;

    // Fills the file dialog that the action opens and presses OK.
    static void fillFileDialog(const QString& source, const QString& destination)
    {
        // Must be called before the action is triggered: the timer is armed first and fires from
        // the event loop while the dialog is open. The paths are captured by value because the
        // caller's temporary strings are gone by then.
        QTimer::singleShot(100, [source, destination] {
            // The cast gives null when no modal window is up or when it is of another class.
            // Nothing is pressed then, and the test fails later on the files that did not appear.
            auto* d = qobject_cast<CryptographicTransformationFileDialog*>(QApplication::activeModalWidget());
            if (!d)
                return;
            d->appendDirectory(source);
            d->findChild<QLineEdit*>("destinationLineEdit")->setText(destination);
            d->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
        });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(DeviceTest::initProtocol());
        Device::setPinRequester(&pins);
    }
    // The requester is a member of this test object, so the pointer is withdrawn before the object
    // is destroyed.
    void cleanupTestCase() { Device::setPinRequester(nullptr); }

    void treeThroughTheMenuAndBack()
    {
        MainWindow window(false);
        window.show();
        auto* combo = window.findChild<QComboBox*>("deviceComboBox");
        TavrixTest::EmulatorProcess emu;
        QVERIFY(StorageTest::plugToken(emu, {}));
        // The window picks up the plugged token while events are processed, so the actions have to
        // wait until the device list holds it.
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 1, 15000);

        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString plain = work.filePath("plain");
        QVERIFY(writeFile(plain + "/letter.txt", "Dear owner,\nthe token works.\n"));
        // Together with the empty file below, this covers both ends of the size range: 300000
        // bytes and none.
        QVERIFY(writeFile(plain + "/photos/big.raw", QByteArray(300000, char(0xA5))));
        QVERIFY(writeFile(plain + "/photos/empty.txt", QByteArray()));
        const QString encrypted = work.filePath("encrypted");
        const QString decrypted = work.filePath("decrypted");
        QVERIFY(QDir().mkpath(encrypted) && QDir().mkpath(decrypted));

        // A single answer is queued for the whole round trip; the decryption has no second one to
        // use.
        pins.answers = {StorageTest::userPin};
        fillFileDialog(plain, encrypted);
        window.findChild<QAction*>("actionEncrypt_files")->trigger();
        DeviceTransactionManager* manager = window.deviceTransactionManager();
        QVERIFY(manager);
        QTRY_VERIFY_WITH_TIMEOUT(!manager->hasTransactions(), 60000);
        const QMap<QString, QByteArray> containers = tree(encrypted);
        // QMap returns its keys sorted, so the expected list has to stay in that order. The added
        // folder's own name heads the paths, which is why decryption starts from encrypted/plain.
        QCOMPARE(containers.keys(), QStringList({"plain/letter.txt.crypt", "plain/photos/big.raw.crypt",
                                                 "plain/photos/empty.txt.crypt"}));
        QVERIFY(containers.value("plain/letter.txt.crypt").startsWith("tvxs"));

        // The user PIN is still cached from the encryption.
        fillFileDialog(encrypted + "/plain", decrypted);
        window.findChild<QAction*>("actionDecrypt_files")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!manager->hasTransactions(), 60000);
        const QMap<QString, QByteArray> back = tree(decrypted + "/plain");
        // The source is read again here, so a source file changed or lost along the way fails the
        // comparison too.
        QCOMPARE(back, tree(plain));
    }
};

QTEST_MAIN(TestEncryptionEndToEnd)
#include "tst_encryptionendtoend.moc"
