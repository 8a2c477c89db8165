// File transactions against a running virtual token: the listing into a
// mirrored output tree, the extension rules, a file that would be its own
// output, failures and cancellation, and an encrypted tree decrypted back.
// execute() runs on the test's thread here; the worker thread itself has
// its own suite.

#include "CipherTokenSupport.h"

#include "transactions/CorporKeyFileDecryptTransaction.h"
#include "transactions/CorporKeyFileEncryptTransaction.h"
#include "transactions/RandomKeyFileDecryptTransaction.h"
#include "transactions/RandomKeyFileEncryptTransaction.h"
#include "transactions/SynchrKeyFileDecryptTransaction.h"
#include "transactions/SynchrKeyFileEncryptTransaction.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace CipherTest;

namespace {

// What a page would see of one run.
struct Recorder
{
    // The spies connect here, so a Recorder has to be built after its transaction and before
    // execute(). Signals sent earlier are not counted.
    explicit Recorder(Transaction* t)
        : ready(t, &Transaction::readyForExecution)
        , actions(t, &Transaction::actionStarted)
        , finished(t, &Transaction::executionFinished)
    {
    }
    // Gives the first argument of each actionStarted in the order sent, with repeats kept. The
    // listing test relies on both the order and the repeats.
    QStringList actionPaths() const
    {
        QStringList paths;
        for (const QList<QVariant>& args : actions)
            paths << args.at(0).toString();
        return paths;
    }
    // The tests read the total size in bytes from ready, and the message followed by the success
    // flag from finished.
    QSignalSpy ready, actions, finished;
};

} // namespace

// One token and its keys serve the whole suite, while files live in a temporary folder that is new
// for each test and each data row. A test may therefore leave any files behind, but must not alter
// the token's keys.
class TestFileTransactions : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test finds these three slots by name: initTestCase() runs once before the tests,
    // cleanupTestCase() once after them, init() before every test function and every data row.
    void initTestCase();
    void cleanupTestCase();
    void init();

    void titles();
    // A slot ending in _data fills the table for the test of the same name without the suffix, so
    // the two must be renamed together.
    void listingMirrorsTheChosenFolders_data();
    void listingMirrorsTheChosenFolders();
    void treeRoundTrip_data();
    void treeRoundTrip();
    void removeLastExtension_data();
    void removeLastExtension();
    void emptySourceList();
    void fileThatWouldBeItsOwnOutput_data();
    void fileThatWouldBeItsOwnOutput();
    void firstFailureEndsTheRun();
    void outputDirectoryFailures();
    void cancelDuringAFile();

private:
    // Resolves against the current temporary folder, so it can be used only once init() has run.
    // The file need not exist.
    QString path(const QString& name) const { return m_dir->filePath(name); }
    void makeSourceTree();

    Token m_token;
    PinBuffer m_pin{kUserPin};
    // Both numbers stay -1 until initTestCase() stores what the token returned; valid ones are 0
    // or greater.
    int m_synchroKey = -1;
    int m_group = -1;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFileTransactions::initTestCase()
{
    // A failed check here makes Qt Test skip the test functions, so these can use the token, the
    // synchro key and the group without checking them again.
    QVERIFY(DeviceTest::initProtocol());
    QVERIFY(m_token.plug());
    m_synchroKey = m_token.addSynchroKey("office", "a sentence only the office knows");
    QVERIFY(m_synchroKey >= 0);
    m_group = m_token.addCorporateGroup("Accounting", QByteArray(28, '\x5A'));
    QVERIFY(m_group >= 0);
    // The key goes into the group just made. Its own number is only checked, since the corporate
    // transactions are given the group's number.
    QVERIFY(m_token.addCorporateKey(m_group, pattern(32, 9)) >= 0);
}

void TestFileTransactions::cleanupTestCase()
{
    m_token.unplug();
}

void TestFileTransactions::init()
{
    // Replacing the old QTemporaryDir deletes its folder with everything in it, so no output of
    // one row can be seen by the next.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

// a/x.txt; a/d/{y.txt, z.doc, .hidden.txt, s/{w.txt, t.doc}}
void TestFileTransactions::makeSourceTree()
{
    QVERIFY(QDir().mkpath(path("a/d/s")));
    // The sizes differ so that a total shows which files were counted: x.txt and y.txt give 41000,
    // w.txt raises that to 46000, and z.doc instead gives 41300.
    QVERIFY(writeFile(path("a/x.txt"), pattern(1000, 1)));
    QVERIFY(writeFile(path("a/d/y.txt"), pattern(40000, 2)));
    QVERIFY(writeFile(path("a/d/z.doc"), pattern(300, 3)));
    // Matches "*.txt" but is in no expected list. Were hidden files taken, the total of the
    // empty-pattern row would be 41310 and not 41300.
    QVERIFY(writeFile(path("a/d/.hidden.txt"), pattern(10, 4)));
    QVERIFY(writeFile(path("a/d/s/w.txt"), pattern(5000, 5)));
    QVERIFY(writeFile(path("a/d/s/t.doc"), pattern(70, 6)));
}

void TestFileTransactions::titles()
{
    // These transactions are only asked for their texts and never executed, so the output folder
    // "o" and key number 1 need not exist.
    const QList<QPair<Transaction*, QString>> all = {
        {new RandomKeyFileEncryptTransaction(m_pin.bytes, "o", "crypt"), "encrypting file(s) by random key"},
        {new RandomKeyFileDecryptTransaction(m_pin.bytes, "o", true), "decrypting file(s) by random key"},
        {new SynchrKeyFileEncryptTransaction(m_pin.bytes, "o", "crypt", 1), "encrypting file(s) by synchro key"},
        {new SynchrKeyFileDecryptTransaction(m_pin.bytes, "o", true, 1), "decrypting file(s) by synchro key"},
        {new CorporKeyFileEncryptTransaction(m_pin.bytes, "o", "crypt", 1), "encrypting file(s) by corporate key"},
        {new CorporKeyFileDecryptTransaction(m_pin.bytes, "o", true, 1), "decrypting file(s) by corporate key"},
    };
    for (const auto& t : all) {
        QString title = t.second;
        // Both texts come from one phrase: the title is "Encrypting file(s) by random key", the
        // start message "Start encrypting file(s) by random key".
        title[0] = title[0].toUpper();
        QCOMPARE(t.first->title(), title);
        QCOMPARE(t.first->startMessage(), "Start " + t.second);
        delete t.first;
    }
}

void TestFileTransactions::listingMirrorsTheChosenFolders_data()
{
    // Paths in outputTree are relative to the output folder, those in listed to the temporary
    // folder.
    QTest::addColumn<QString>("filePattern");
    QTest::addColumn<bool>("recursive");
    QTest::addColumn<QStringList>("outputTree");
    QTest::addColumn<QStringList>("listed");
    // The chosen folder itself is mirrored as "d", but its subfolder "s" is neither entered nor
    // created.
    QTest::newRow("pattern, not recursive")
        << "*.txt" << false << QStringList{"d", "d/y.txt.crypt", "x.txt.crypt"}
        << QStringList{"a/x.txt", "a/d/y.txt"};
    QTest::newRow("pattern, recursive")
        << "*.txt" << true << QStringList{"d", "d/s", "d/s/w.txt.crypt", "d/y.txt.crypt", "x.txt.crypt"}
        << QStringList{"a/x.txt", "a/d/y.txt", "a/d/s/w.txt"};
    // Case-sensitive; a chosen file is taken whatever the pattern.
    QTest::newRow("pattern of another case")
        << "*.TXT" << true << QStringList{"d", "d/s", "x.txt.crypt"} << QStringList{"a/x.txt"};
    // Now z.doc is taken too, yet "s" stays out: the empty pattern widens the choice of files, not
    // the depth.
    QTest::newRow("empty pattern: every file")
        << "" << false << QStringList{"d", "d/y.txt.crypt", "d/z.doc.crypt", "x.txt.crypt"}
        << QStringList{"a/x.txt", "a/d/y.txt", "a/d/z.doc"};
}

void TestFileTransactions::listingMirrorsTheChosenFolders()
{
    QFETCH(QString, filePattern);
    QFETCH(bool, recursive);
    QFETCH(QStringList, outputTree);
    QFETCH(QStringList, listed);
    makeSourceTree();
    // The output folder does not exist yet, nor its parent.
    const QString out = path("out/deep");
    SynchrKeyFileEncryptTransaction t(m_pin.bytes, out, "crypt", m_synchroKey);
    // Only the last part of a source's path is kept in the output: a/x.txt becomes x.txt.crypt and
    // a/d becomes d, with no "a" above them.
    t.addSource(SourceEntry{path("a/x.txt"), QString(), false});
    t.addSource(SourceEntry{path("a/d"), filePattern, recursive});
    Recorder rec(&t);
    QVERIFY2(t.execute(m_token.device), qPrintable(t.errorString()));

    // Folders count as well: with "*.TXT" both "d" and "d/s" must appear although no file goes
    // into them.
    QCOMPARE(tree(out), outputTree);
    qint64 total = 0;
    QStringList expectedActions;
    for (const QString& name : listed) {
        total += QFileInfo(path(name)).size();
        // One from the transaction, one from the engine as it opens the file.
        expectedActions << path(name) << path(name);
    }
    // The size is announced once for the whole run, not per file; in the first row it is 1000 +
    // 40000 = 41000.
    QCOMPARE(rec.ready.count(), 1);
    QCOMPARE(rec.ready.at(0).at(0).toLongLong(), total);
    // Folder order is the file system's: compare as sets, in pairs.
    QStringList seen = rec.actionPaths();
    // Both signals for a file must be neighbours, which sorting would hide, so this runs before
    // the sort. The bound keeps an odd count from reading past the end; the comparison of the
    // whole lists then reports the extra entry.
    for (int i = 0; i + 1 < seen.size(); i += 2)
        QCOMPARE(seen.at(i), seen.at(i + 1));
    seen.sort();
    expectedActions.sort();
    QCOMPARE(seen, expectedActions);
    QCOMPARE(rec.finished.count(), 1);
    QCOMPARE(rec.finished.at(0).at(0).toString(), QString("Completed successfully"));
    QCOMPARE(rec.finished.at(0).at(1).toBool(), true);
    QCOMPARE(QFileInfo(out + "/x.txt.crypt").size(), qint64(1000)); // synchro: no header
}

void TestFileTransactions::treeRoundTrip_data()
{
    // The kind travels as an int, so its enum needs no registration as a Qt meta type.
    QTest::addColumn<int>("keyKind");
    QTest::newRow("random") << int(RandomKey);
    QTest::newRow("synchro") << int(SynchroKey);
    QTest::newRow("corporate") << int(CorporateKey);
}

void TestFileTransactions::treeRoundTrip()
{
    QFETCH(int, keyKind);
    makeSourceTree();
    // Held by the common base class, so the steps after the switch are the same for all three
    // kinds of key.
    std::unique_ptr<CryptographicTransformationTransaction> encrypt, decrypt;
    switch (keyKind) {
    case RandomKey:
        encrypt.reset(new RandomKeyFileEncryptTransaction(m_pin.bytes, path("sealed"), "crypt"));
        // The true turns on the cutting of the last extension: y.txt.crypt comes back as y.txt and
        // can be compared with its source by name.
        decrypt.reset(new RandomKeyFileDecryptTransaction(m_pin.bytes, path("opened"), true));
        break;
    case SynchroKey:
        encrypt.reset(new SynchrKeyFileEncryptTransaction(m_pin.bytes, path("sealed"), "crypt", m_synchroKey));
        decrypt.reset(new SynchrKeyFileDecryptTransaction(m_pin.bytes, path("opened"), true, m_synchroKey));
        break;
    default:
        encrypt.reset(new CorporKeyFileEncryptTransaction(m_pin.bytes, path("sealed"), "crypt", m_group));
        decrypt.reset(new CorporKeyFileDecryptTransaction(m_pin.bytes, path("opened"), true, m_group));
        break;
    }
    encrypt->addSource(SourceEntry{path("a"), QString(), true});
    QVERIFY2(encrypt->execute(m_token.device), qPrintable(encrypt->errorString()));
    // Choosing sealed/a and not sealed makes the result start at opened/a, so the same relative
    // names fit both the source and the opened tree.
    decrypt->addSource(SourceEntry{path("sealed/a"), "*.crypt", true});
    QVERIFY2(decrypt->execute(m_token.device), qPrintable(decrypt->errorString()));

    const QStringList visible{"a", "a/d", "a/d/s", "a/d/s/t.doc", "a/d/s/w.txt", "a/d/y.txt", "a/d/z.doc", "a/x.txt"};
    QCOMPARE(tree(path("opened")), visible);
    for (const QString& name : visible) {
        // Folders have no content to compare; the tree comparison above has already covered them.
        if (QFileInfo(path(name)).isFile())
            QVERIFY2(readFile(path("opened/" + name)) == readFile(path(name)), qPrintable(name));
    }
}

void TestFileTransactions::removeLastExtension_data()
{
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("result");
    // Only one extension goes, so the original ".txt" survives.
    QTest::newRow("last extension cut") << "/out/y.txt.crypt" << "/out/y.txt";
    QTest::newRow("no extension") << "/out/README" << "/out/README";
    // Only a dot after the last slash counts; otherwise the path would be cut to "/my".
    QTest::newRow("dot in a folder name") << "/my.dir/README" << "/my.dir/README";
    // A dot that begins the name starts no extension, since cutting there would leave an empty
    // file name.
    QTest::newRow("leading dot only") << "/out/.profile" << "/out/.profile";
    QTest::newRow("leading dot and an extension") << "/out/.profile.crypt" << "/out/.profile";
    QTest::newRow("relative name") << "y.crypt" << "y";
}

void TestFileTransactions::removeLastExtension()
{
    QFETCH(QString, listed);
    QFETCH(QString, result);
    QCOMPARE(CryptographicTransformationTransaction::removeLastExtension(listed), result);
}

void TestFileTransactions::emptySourceList()
{
    QVERIFY(QDir().mkpath(path("empty")));
    // The first pass has no source at all, the second a folder without files. Both write to the
    // same output folder.
    for (bool withFolder : {false, true}) {
        RandomKeyFileEncryptTransaction t(m_pin.bytes, path("out"), "crypt");
        if (withFolder)
            t.addSource(SourceEntry{path("empty"), "*.txt", true});
        Recorder rec(&t);
        QVERIFY(t.execute(m_token.device));
        QCOMPARE(rec.ready.count(), 1);
        // An empty list is no error: the size is still announced, as 0, and the run ends as a
        // success.
        QCOMPARE(rec.ready.at(0).at(0).toLongLong(), qint64(0));
        QCOMPARE(rec.actions.count(), 0);
        QCOMPARE(rec.finished.at(0).at(0).toString(), QString("Completed successfully"));
    }
    // An empty source folder is still mirrored. The entry comes from the second pass, and the
    // first may leave nothing beside it.
    QCOMPARE(tree(path("out")), QStringList{"empty"});
}

void TestFileTransactions::fileThatWouldBeItsOwnOutput_data()
{
    QTest::addColumn<bool>("removeExtension");
    QTest::addColumn<QString>("victim");
    // Decrypting into the source folder: with the rule off every file, with
    // it on a file without extension.
    QTest::newRow("extension rule off") << false << "b.crypt";
    // There is no extension to cut, so "c" keeps its name even with the rule on.
    QTest::newRow("file without extension") << true << "c";
    QTest::newRow("file without extension, rule off") << false << "c";
}

// Refused while the list is built: no file is transformed, none is touched.
void TestFileTransactions::fileThatWouldBeItsOwnOutput()
{
    QFETCH(bool, removeExtension);
    QFETCH(QString, victim);
    QVERIFY(QDir().mkpath(path("in")));
    // One victim per row (the folder order is the file system's); with the
    // rule on, "b.crypt" goes to "b" and is listed before or after it.
    QVERIFY(writeFile(path("in/" + victim), pattern(100, 1)));
    // This file has a valid output of its own, yet must not be decrypted either: one refused file
    // stops the whole run.
    if (removeExtension)
        QVERIFY(writeFile(path("in/b.crypt"), pattern(100, 2)));
    const QStringList before = tree(path("in"));
    // The output folder is the parent of "in", and the source folder is mirrored under its own
    // name, so the outputs land in "in" itself: in/c would be written to in/c.
    SynchrKeyFileDecryptTransaction t(m_pin.bytes, m_dir->path(), removeExtension, m_synchroKey);
    t.addSource(SourceEntry{path("in"), QString(), false});
    Recorder rec(&t);
    QVERIFY(!t.execute(m_token.device));
    const QString message = QString("File \"%1\" would be overwritten by its own output.").arg(path("in/" + victim));
    QCOMPARE(t.errorString(), message);
    // The size is announced only after the list is complete, so a count of 0 shows that the run
    // ended during listing.
    QCOMPARE(rec.ready.count(), 0);
    QCOMPARE(rec.actions.count(), 0);
    // A failed run also sends executionFinished, with the text of errorString() and false as the
    // flag.
    QCOMPARE(rec.finished.at(0).at(0).toString(), message);
    QCOMPARE(rec.finished.at(0).at(1).toBool(), false);
    // The tree comparison sees names only, so the victim's content is checked separately.
    QCOMPARE(readFile(path("in/" + victim)), pattern(100, 1));
    QCOMPARE(tree(path("in")), before);
}

// A chosen file deleted before the run fails with the engine's message; the
// files before it stay done, those after it are not started.
void TestFileTransactions::firstFailureEndsTheRun()
{
    QVERIFY(writeFile(path("one"), pattern(100, 1)));
    QVERIFY(writeFile(path("three"), pattern(100, 3)));
    RandomKeyFileEncryptTransaction t(m_pin.bytes, path("out"), "crypt");
    // Sources run in the order added. "two" was never written, which stands for a file deleted
    // after it was chosen.
    for (const char* name : {"one", "two", "three"})
        t.addSource(SourceEntry{path(name), QString(), false});
    Recorder rec(&t);
    QVERIFY(!t.execute(m_token.device));
    // Only the start of the message is compared; the reason after the colon is left open.
    QVERIFY2(t.errorString().startsWith(QString("Failed to open file \"%1\" for reading: ").arg(path("two"))),
             qPrintable(t.errorString()));
    QCOMPARE(rec.finished.at(0).at(0).toString(), t.errorString());
    // The missing file does not stop the listing: 100 + 0 + 100 = 200 is announced, and the
    // failure comes when the file is opened.
    QCOMPARE(rec.ready.at(0).at(0).toLongLong(), qint64(200)); // listed with size 0
    QCOMPARE(tree(path("out")), QStringList{"one.crypt"});
}

void TestFileTransactions::outputDirectoryFailures()
{
    // A regular file, so no folder "plain/sub" can be created below it.
    QVERIFY(writeFile(path("plain"), pattern(10)));
    QVERIFY(QDir().mkpath(path("src/d")));
    QVERIFY(QDir().mkpath(path("out")));
    QVERIFY(writeFile(path("out/d"), "a file where the folder would go"));
    {
        RandomKeyFileEncryptTransaction t(m_pin.bytes, path("plain/sub"), "crypt");
        t.addSource(SourceEntry{path("src"), QString(), false});
        QVERIFY(!t.execute(m_token.device));
        QCOMPARE(t.errorString(), QString("Failed to create output directory \"%1\"").arg(path("plain/sub")));
    }
    {
        // Here the output folder exists, but the mirrored folder out/d is blocked by the file of
        // that name, which gives the "enter" message and not the "create" one.
        RandomKeyFileEncryptTransaction t(m_pin.bytes, path("out"), "crypt");
        t.addSource(SourceEntry{path("src/d"), QString(), false});
        Recorder rec(&t);
        QVERIFY(!t.execute(m_token.device));
        QCOMPARE(t.errorString(), QString("Failed to enter output directory \"%1\"").arg(path("out/d")));
        QCOMPARE(rec.ready.count(), 0);
    }
}

// Canceled inside the second file: the run ends "Canceled by user" as a
// success, the first output stays, the second leaves nothing, no third.
void TestFileTransactions::cancelDuringAFile()
{
    for (const char* name : {"1", "2", "3"})
        QVERIFY(writeFile(path(name), pattern(200000)));
    RandomKeyFileEncryptTransaction t(m_pin.bytes, path("out"), "crypt");
    for (const char* name : {"1", "2", "3"})
        t.addSource(SourceEntry{path(name), QString(), false});
    QString current;
    // Sender and receiver share a thread, so both lambdas run directly inside execute(). That lets
    // cancel() arrive while a file is being processed, with current naming that file.
    connect(&t, &Transaction::actionStarted, this, [&](const QString& file) { current = file; });
    connect(&t, &Transaction::actionProgress, this, [&](qint64 value) {
        // Waiting for a value above 0 makes sure that part of file "2" is done, so the cancel
        // falls inside the file and not before it.
        if (current == path("2") && value > 0)
            t.cancel();
    });
    Recorder rec(&t);
    QVERIFY(t.execute(m_token.device));
    QVERIFY(t.isCanceled());
    QCOMPARE(rec.finished.at(0).at(0).toString(), QString("Canceled by user"));
    QCOMPARE(rec.finished.at(0).at(1).toBool(), true);
    // No 2.crypt may remain, although part of that file had already been processed.
    QCOMPARE(tree(path("out")), QStringList{"1.crypt"});
    QCOMPARE(rec.actionPaths().count(path("3")), 0);
}

// Runs the suite with a QCoreApplication, so no display is needed. The moc include below it is
// required because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestFileTransactions)
#include "tst_filetransactions.moc"
