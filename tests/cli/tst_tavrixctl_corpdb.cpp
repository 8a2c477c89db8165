// tavrixctl corpdb show: a database file's groups and digests through the
// application's reader, never its key values, and the reader's errors.
#include "CliTestSupport.h"
#include "corporate/CorporateKeyDatabaseFile.h"
#include "corporate/ExternalCorporateKeyGroup.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using NS_CorporateKeyManager::CorporateKeyDatabaseFile;
using NS_CorporateKeyManager::ExternalCorporateKeyGroup;

using CliTest::Run;

namespace {

// The third argument names a UTF-8 locale. One group name is Cyrillic, and the text output is
// searched for that name's UTF-8 bytes.
Run tavrixctl(const QStringList& args)
{
    return CliTest::tavrixctl(args, QByteArray(), QStringLiteral("C.UTF-8"));
}

// toHex gives two lower-case digits per byte, so a 28-byte digest becomes 56 characters. The
// comparisons below are case-sensitive and need the program to print the same form.
QByteArray hex(const uint8_t* data, int size)
{
    return QByteArray(reinterpret_cast<const char*>(data), size).toHex();
}

} // namespace

// One database is written in initTestCase and then only read. The group objects it was written
// from stay in memory, so the program's report is checked against them and not against fixed
// strings.
class TestTavrixctlCorpdb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void showsGroupsAndDigestsOnly();
    void badFilesAndUsage_data();
    void badFilesAndUsage();

private:
    QTemporaryDir dir;
    QString path;
    // Owning raw pointers, freed in cleanupTestCase. They must outlive the test functions, which
    // read the expected names and records from them.
    QList<ExternalCorporateKeyGroup*> groups;
};

void TestTavrixctlCorpdb::initTestCase()
{
    // The second name is outside ASCII, so the name checks cover its encoding in both the text and
    // the JSON form.
    groups << new ExternalCorporateKeyGroup("Office", 2) << new ExternalCorporateKeyGroup(QString::fromUtf8("Склад"), 3);
    path = dir.filePath("company.tvxc");
    QString error;
    QVERIFY2(CorporateKeyDatabaseFile::writeFile(path, groups, &error), qPrintable(error));
}

void TestTavrixctlCorpdb::cleanupTestCase()
{
    qDeleteAll(groups);
}

void TestTavrixctlCorpdb::showsGroupsAndDigestsOnly()
{
    const Run text = tavrixctl({"corpdb", "show", path});
    QCOMPARE(text.exitCode, 0);
    const Run json = tavrixctl({"corpdb", "show", path, "--json"});
    QCOMPARE(json.exitCode, 0);
    const QJsonObject report = QJsonDocument::fromJson(json.out).object();
    QCOMPARE(report.value("file").toString(), path);
    const QJsonArray list = report.value("groups").toArray();
    // Keeps list[g] below within range, and rules out extra groups in the report.
    QCOMPARE(list.size(), 2);

    // Groups are matched by position, so the report must keep the order in which they were
    // written.
    for (int g = 0; g < groups.size(); ++g) {
        const ExternalCorporateKeyGroup* group = groups[g];
        const QJsonObject shown = list[g].toObject();
        QCOMPARE(shown.value("name").toString(), group->name());
        QCOMPARE(shown.value("keyCount").toInt(), group->keyCount());
        // The group's digest is taken from the first 28 bytes of its record.
        const QByteArray digest = hex(group->groupRecord().data(), 28);
        QCOMPARE(shown.value("digest").toString().toLatin1(), digest);
        QVERIFY(text.out.contains(group->name().toUtf8()));
        QVERIFY(text.out.contains(digest));
        const QJsonArray keys = shown.value("keyDigests").toArray();
        QCOMPARE(keys.size(), group->keyCount());
        for (int k = 0; k < group->keyCount(); ++k) {
            // Key records lie 64 bytes apart: the value in bytes 0 to 31, the digest in bytes 32
            // to 59. For k = 2 the record starts at 128 and its digest at 160.
            const uint8_t* record = group->keyRecords().data() + 64 * k;
            QCOMPARE(keys[k].toString().toLatin1(), hex(record + 32, 28));
            QVERIFY(text.out.contains(hex(record + 32, 28)));
            // The key value appears in neither form, not even in part.
            for (const QByteArray& output : {text.out, json.out}) {
                QVERIFY(!output.contains(hex(record, 32)));
                // The first and last 8 bytes of the value are searched for separately, so an
                // abbreviated key, such as its head and tail, is caught too.
                QVERIFY(!output.contains(hex(record, 8)));
                QVERIFY(!output.contains(hex(record + 24, 8)));
            }
        }
    }
}

void TestTavrixctlCorpdb::badFilesAndUsage_data()
{
    // NOT_A_DB is a placeholder that the test body replaces with the path of a real file. Exit
    // code 1 means the file could not be used, 2 that the arguments were wrong.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing file") << QStringList{"corpdb", "show", "/nonexistent/db.tvxc"} << 1
                                  << "Failed to open corporate key groups: couldn't open file \"/nonexistent/db.tvxc\" "
                                     "for reading.";
    QTest::newRow("not a database") << QStringList{"corpdb", "show", "NOT_A_DB"} << 1
                                    << "Failed to open corporate key groups: invalid file \"NOT_A_DB\".";
    QTest::newRow("no file named") << QStringList{"corpdb", "show"} << 2 << "corpdb needs: corpdb show FILE";
    QTest::newRow("unknown subcommand") << QStringList{"corpdb", "list", "x"} << 2 << "corpdb needs: corpdb show FILE";
    QTest::newRow("two files") << QStringList{"corpdb", "show", "a", "b"} << 2 << "unexpected argument b";
}

void TestTavrixctlCorpdb::badFilesAndUsage()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    const QString notADatabase = dir.filePath("plain.txt");
    QFile plain(notADatabase);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write("just some text, not a key database\n");
    plain.close();
    // QFETCH made local copies, so replacing here leaves the table row as it was. Rows without the
    // placeholder pass through unchanged.
    args.replaceInStrings("NOT_A_DB", notADatabase);
    error.replace("NOT_A_DB", notADatabase);

    const Run run = tavrixctl(args);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY(run.out.isEmpty());
    // The added newline makes the message the whole first line of standard error, while further
    // lines may follow it.
    QVERIFY2(run.err.startsWith("tavrixctl: " + error.toUtf8() + "\n"), run.err.constData());
}

QTEST_GUILESS_MAIN(TestTavrixctlCorpdb)
#include "tst_tavrixctl_corpdb.moc"
