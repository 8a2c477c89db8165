// The corporate key database file: what the writer puts where, what the
// reader accepts and refuses, and how a save replaces the file.
#include "CorporateFileBuilder.h"

#include "corporate/CorporateKeyDatabaseFile.h"
#include "corporate/ExternalCorporateKeyGroup.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

using namespace CorporateTest;
using NS_CorporateKeyManager::CorporateKeyDatabaseFile;
using NS_CorporateKeyManager::ExternalCorporateKeyGroup;

namespace {

// Owns the groups of a test.
struct Groups
{
    // Filled by add() or by readFile() through `&read.list`, so groups that the reader creates are
    // deleted here too. A Groups must not be copied: both copies would delete the same pointers.
    QList<ExternalCorporateKeyGroup*> list;
    ~Groups() { qDeleteAll(list); }
    // The returned pointer is borrowed and stays valid until the Groups goes out of scope.
    ExternalCorporateKeyGroup* add(const QString& name, int keys)
    {
        list.append(new ExternalCorporateKeyGroup(name, keys));
        return list.last();
    }
};

// An unreadable file and an empty one both give an empty array, so a caller has to compare the
// result with something that is not empty.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // The QFile closes on return, so the bytes are written out before the code under test opens
    // the same path.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Zero is refused, which leaves 255 values, so a longer array cannot pass. In 32 independent
// random bytes a value would often repeat, so passing points to a rule of the generator rather
// than to chance.
bool distinctNonZero(const QByteArray& bytes)
{
    QSet<char> seen;
    for (char c : bytes) {
        if (c == 0 || seen.contains(c))
            return false;
        seen.insert(c);
    }
    return true;
}

int permissions(const QString& path)
{
    struct stat st;
    // The mask drops the file type bits. The -1 equals no permission value, so a missing file
    // fails the comparison.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

} // namespace

class TestCorporateDatabase : public QObject
{
    Q_OBJECT

private slots:
    void emptyDatabase();
    void oneGroupWithTwoKeys();
    void longNameAndRenameRoundTrip();
    void reservedBytesAndRemovedGroups();
    void takenTemporaryNames();
    void failedRenameKeepsOldFileAndPendingState();
    void unwritableFolder();
    void readerResults_data();
    void readerResults();

private:
    // One folder serves the whole run. Tests use different file names, because a leftover ".part"
    // file would change which temporary name the writer picks.
    QTemporaryDir dir;
};

void TestCorporateDatabase::emptyDatabase()
{
    const QString path = dir.filePath("empty.tvxc");
    QString error;
    QVERIFY2(CorporateKeyDatabaseFile::writeFile(path, {}, &error), qPrintable(error));
    const QByteArray bytes = readAll(path);
    // 64 header bytes and three directory entries of 16 bytes: 64 + 48 = 112.
    QCOMPARE(bytes.size(), 112);
    QCOMPARE(bytes.left(4), QByteArray("tvxc"));
    // The words at 4, 8 and 12 are big-endian, the fields from 16 on little-endian.
    QCOMPARE(be32(bytes, 4), 1u);
    QCOMPARE(be32(bytes, 8), 0u);
    QCOMPARE(be32(bytes, 12), 0u);
    QCOMPARE(le32(bytes, 16), 64u); // directory
    QCOMPARE(le32(bytes, 20), 16u);
    QCOMPARE(le32(bytes, 24), 3u);
    // The casts keep a byte of 0x80 or more from being sign-extended before the two are joined.
    QCOMPARE(uint8_t(bytes[28]) | uint8_t(bytes[29]) << 8, 1);
    QCOMPARE(bytes.mid(30, 34), QByteArray(34, '\0'));
    // Group table and key table, both empty at 64, then the empty entry.
    const uint32_t expected[12] = {64, 0, 1, 1, 64, 0, 2, 0, 0, 0, 0, 0};
    // An entry is four words: offset, size, type and link. The first reads as a group table (type
    // 1) at 64 with 0 bytes, whose link names entry 1, the key table (type 2).
    for (int i = 0; i < 12; ++i)
        QCOMPARE(le32(bytes, 64 + 4 * i), expected[i]);
    QCOMPARE(permissions(path), 0600);

    QList<ExternalCorporateKeyGroup*> read;
    QVERIFY2(CorporateKeyDatabaseFile::readFile(path, &read, &error), qPrintable(error));
    QVERIFY(read.isEmpty());
}

void TestCorporateDatabase::oneGroupWithTwoKeys()
{
    const QString path = dir.filePath("one.tvxc");
    Groups groups;
    ExternalCorporateKeyGroup* group = groups.add("Office", 2);
    QString error;
    QVERIFY2(CorporateKeyDatabaseFile::writeFile(path, groups.list, &error), qPrintable(error));
    const QByteArray bytes = readAll(path);
    // 64 header + 2 * 64 keys + 264 record + 48 directory = 504, so the directory starts at 504 -
    // 48 = 456.
    QCOMPARE(bytes.size(), 504);
    QCOMPARE(le32(bytes, 16), 456u);
    // The group table has the first entry but lies behind the keys: 64 + 128 = 192.
    const uint32_t directory[12] = {192, 264, 1, 1, 64, 128, 2, 0, 0, 0, 0, 0};
    for (int i = 0; i < 12; ++i)
        QCOMPARE(le32(bytes, 456 + 4 * i), directory[i]);

    const QByteArray record = bytes.mid(192, 264);
    QVERIFY(distinctNonZero(record.left(28)));
    QCOMPARE(record.mid(28, 224), QByteArray("Office") + QByteArray(218, '\0'));
    QCOMPARE(le32(record, 252), 0u);
    // The key block's offset counts from the start of the key table, so it is 0 although the keys
    // start at 64 in the file. The next word is the block's size in bytes, 2 * 64.
    QCOMPARE(le32(record, 256), 0u);
    QCOMPARE(le32(record, 260), 128u);
    for (int k = 0; k < 2; ++k) {
        const QByteArray key = bytes.mid(64 + 64 * k, 64);
        QVERIFY(distinctNonZero(key.left(32)));
        // A key record is 32 bytes of value, the 28-byte SHA-224 of that value and a reserved word
        // of 4 bytes.
        QCOMPARE(key.mid(32, 28), QCryptographicHash::hash(key.left(32), QCryptographicHash::Sha224));
        QCOMPARE(le32(key, 60), 0u);
    }
    QVERIFY(bytes.mid(64, 32) != bytes.mid(128, 32));

    // The group now is what the file holds.
    QCOMPARE(group->state(), quint32(NS_CorporateKeyManager::Actual));
    // A successful save gives the new group the very bytes that were written, so a later save can
    // carry them over.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(group->groupRecord().data()), 264), record);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(group->keyRecords().data()), 128), bytes.mid(64, 128));

    Groups read;
    QVERIFY2(CorporateKeyDatabaseFile::readFile(path, &read.list, &error), qPrintable(error));
    QCOMPARE(read.list.size(), 1);
    QCOMPARE(read.list[0]->name(), QString("Office"));
    QCOMPARE(read.list[0]->keyCount(), 2);
    QCOMPARE(read.list[0]->state(), quint32(NS_CorporateKeyManager::Actual));
    QVERIFY(read.list[0]->keyRecords() == group->keyRecords());
}

void TestCorporateDatabase::longNameAndRenameRoundTrip()
{
    // 111 two-byte letters and one one-byte letter: 223 bytes, the longest name.
    const QString longName = QString(111, QChar(0x0436)) + QLatin1Char('z');
    QCOMPARE(longName.toUtf8().size(), 223);
    const QString path = dir.filePath("long.tvxc");
    Groups groups;
    groups.add(longName, 1);
    QString error;
    QVERIFY2(CorporateKeyDatabaseFile::writeFile(path, groups.list, &error), qPrintable(error));
    QByteArray bytes = readAll(path);
    QCOMPARE(bytes.mid(128 + 28, 223), longName.toUtf8());
    // The last byte of the name field: 64 header + 64 for the single key + 28 digest + 223 name
    // bytes = 379.
    QCOMPARE(bytes.at(128 + 28 + 223), '\0');

    Groups read;
    QVERIFY2(CorporateKeyDatabaseFile::readFile(path, &read.list, &error), qPrintable(error));
    QCOMPARE(read.list.size(), 1);
    QCOMPARE(read.list[0]->name(), longName);
    QCOMPARE(read.list[0]->recordName(), longName);

    // A rename reaches the file's record; digest and keys stay.
    const QByteArray digest = bytes.mid(128, 28);
    read.list[0]->setName("Short");
    // Updated is added to the Actual that reading set; the save must leave plain Actual.
    read.list[0]->set(NS_CorporateKeyManager::Updated);
    QVERIFY2(CorporateKeyDatabaseFile::writeFile(path, read.list, &error), qPrintable(error));
    bytes = readAll(path);
    QCOMPARE(bytes.mid(128, 28), digest);
    // The whole field is rewritten, 5 + 219 = 224 bytes, so nothing of the longer old name stays
    // behind the new one.
    QCOMPARE(bytes.mid(128 + 28, 224), QByteArray("Short") + QByteArray(219, '\0'));
    QCOMPARE(read.list[0]->recordName(), QString("Short"));
    QCOMPARE(read.list[0]->state(), quint32(NS_CorporateKeyManager::Actual));
}

void TestCorporateDatabase::reservedBytesAndRemovedGroups()
{
    Layout layout = buildFile({{"Gone", 1}, {"Kept", 2}});
    // Markers in the reserved words of the kept group's record and its keys.
    QByteArray& bytes = layout.bytes;
    putLe32(bytes, layout.groupRecordAt(1) + 252, 0xA1B2C3D4u);
    // Key record 0 belongs to "Gone", 1 and 2 to "Kept"; the reserved word is the last of the 64
    // bytes, at 60.
    putLe32(bytes, 64 + 64 * 1 + 60, 0x11223344u);
    putLe32(bytes, 64 + 64 * 2 + 60, 0x55667788u);
    const QString source = dir.filePath("reserved-in.tvxc");
    QVERIFY(writeBytes(source, bytes));

    Groups read;
    QString error;
    QVERIFY2(CorporateKeyDatabaseFile::readFile(source, &read.list, &error), qPrintable(error));
    QCOMPARE(read.list.size(), 2);
    read.list[0]->set(NS_CorporateKeyManager::Removed);
    const QString path = dir.filePath("reserved-out.tvxc");
    QVERIFY2(CorporateKeyDatabaseFile::writeFile(path, read.list, &error), qPrintable(error));

    // Only "Kept" is written, its key block now first; everything else of
    // its records is carried over byte for byte.
    const QByteArray out = readAll(path);
    QCOMPARE(out.size(), 64 + 128 + 264 + 48);
    // Without the key of "Gone" in front, the block moves from 128 to 64 in the file.
    QCOMPARE(out.mid(64, 128), bytes.mid(64 + 64, 128));
    QByteArray expectedRecord = bytes.mid(layout.groupRecordAt(1), 264);
    // The block's offset within the key table is the one field that has to change: it now starts
    // the table.
    putLe32(expectedRecord, 256, 0);
    QCOMPARE(out.mid(192, 264), expectedRecord);
    QCOMPARE(le32(out, 192 + 252), 0xA1B2C3D4u);
    // The removed group is left to the caller, still marked.
    QVERIFY(read.list[0]->is(NS_CorporateKeyManager::Removed));
}

void TestCorporateDatabase::takenTemporaryNames()
{
    const QString path = dir.filePath("taken.tvxc");
    QVERIFY(writeBytes(path + ".part", "first"));
    QVERIFY(writeBytes(path + ".part1", "second"));
    Groups groups;
    groups.add("A", 1);
    QString error;
    // With ".part" and ".part1" taken the writer goes on to ".part2". It must not overwrite the
    // files it finds, as they may belong to someone else.
    QVERIFY2(CorporateKeyDatabaseFile::writeFile(path, groups.list, &error), qPrintable(error));
    QCOMPARE(readAll(path).size(), 64 + 64 + 264 + 48);
    QCOMPARE(readAll(path + ".part"), QByteArray("first"));
    QCOMPARE(readAll(path + ".part1"), QByteArray("second"));
    QVERIFY(!QFileInfo::exists(path + ".part2"));

    // Which name was used shows when the rename fails: a folder in the way.
    const QString blocked = dir.filePath("blocked.tvxc");
    QVERIFY(QDir().mkpath(blocked));
    QVERIFY(writeBytes(blocked + ".part", "x"));
    QVERIFY(writeBytes(blocked + ".part1", "y"));
    // A file cannot be renamed onto a folder, so the save gets as far as the rename and its
    // message shows the temporary name.
    QVERIFY(!CorporateKeyDatabaseFile::writeFile(blocked, groups.list, &error));
    QCOMPARE(error, QString("Failed to rename file \"%1.part2\" to \"%1\".").arg(blocked));
}

void TestCorporateDatabase::failedRenameKeepsOldFileAndPendingState()
{
    const QString path = dir.filePath("keep.tvxc");
    Groups groups;
    ExternalCorporateKeyGroup* old = groups.add("Old", 1);
    QString error;
    QVERIFY2(CorporateKeyDatabaseFile::writeFile(path, groups.list, &error), qPrintable(error));
    const QByteArray before = readAll(path);

    // A rename onto a folder fails; the folder stands for a target the save
    // cannot replace. The old file beside it and every group stay as they were.
    const QString target = dir.filePath("keep-folder");
    // The inner folder makes it visible if a save were to clear the target away before renaming.
    QVERIFY(QDir().mkpath(target + "/inside"));
    ExternalCorporateKeyGroup* added = groups.add("New", 3);
    old->setName("Renamed");
    old->set(NS_CorporateKeyManager::Updated);
    // A copy, taken after setName(): the failed save must not have put the new name into the
    // group's own record.
    const std::vector<uint8_t> oldRecord = old->groupRecord();
    QVERIFY(!CorporateKeyDatabaseFile::writeFile(target, groups.list, &error));
    QCOMPARE(error, QString("Failed to rename file \"%1.part\" to \"%1\".").arg(target));
    QVERIFY(QFileInfo(target + "/inside").isDir());
    QVERIFY(!QFileInfo::exists(target + ".part"));
    QCOMPARE(added->state(), quint32(NS_CorporateKeyManager::Added));
    // A new group gets its records once the rename has succeeded. Had it kept them here, it would
    // claim a digest and keys that no file holds.
    QVERIFY(!added->hasRecords());
    QVERIFY(old->is(NS_CorporateKeyManager::Updated));
    QVERIFY(old->groupRecord() == oldRecord);
    QCOMPARE(readAll(path), before);
}

void TestCorporateDatabase::unwritableFolder()
{
    const QString path = dir.filePath("missing-folder/db.tvxc");
    QString error;
    // The writer does not create the missing folder, and the message names the requested path, not
    // the temporary one.
    QVERIFY(!CorporateKeyDatabaseFile::writeFile(path, {}, &error));
    QCOMPARE(error, QString("Failed to save corporate key groups: couldn't open file \"%1\" for writing.")
                        .arg(path));
}

void TestCorporateDatabase::readerResults_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message"); // %1: the path; empty: read
    QTest::addColumn<int>("groups");

    // This text has no full stop, because the rows end it with "." or with a colon and the detail.
    const QString damaged = "Failed to open corporate key groups: damaged or corrupted file \"%1\"";
    const QString shortRead = "Failed to open corporate key groups: couldn't read data from file \"%1\".";
    const QString badOffset = "Failed to open corporate key groups: invalid offset in file \"%1\".";
    const QString invalid = "Failed to open corporate key groups: invalid file \"%1\".";

    const Layout base = buildFile({{"Office", 2}});
    // Offsets in `base`: header fields, the entries, the one group record.
    const int entry0 = base.entryAt(0), entry1 = base.entryAt(1), entry2 = base.entryAt(2);
    const int record = base.groupRecordAt(0);
    // Returns a changed copy, so `base` stays valid for the rows that follow.
    auto patched = [&base](int at, uint32_t value) {
        QByteArray b = base.bytes;
        putLe32(b, at, value);
        return b;
    };

    QTest::newRow("valid") << base.bytes << QString() << 1;
    QByteArray b = base.bytes;
    b[3] = 'x';
    QTest::newRow("bad magic") << b << invalid << 0;
    QTest::newRow("three bytes") << QByteArray("tvx") << invalid << 0;
    QTest::newRow("empty file") << QByteArray() << invalid << 0;
    b = base.bytes;
    // Byte 7 is the low byte of the big-endian version word at 4.
    b[7] = 2;
    QTest::newRow("version 2 is an empty database") << b << QString() << 0;
    // The magic is complete but the 64-byte header is not, which counts as a short read and not as
    // an invalid file.
    QTest::newRow("header cut") << base.bytes.left(40) << shortRead << 0;
    QTest::newRow("entry size 17") << patched(20, 17) << damaged + "." << 0;
    // Offsets are taken as signed: 0xFFFFFFF0 is -16. The next row's 0x7FFFFFF0 is positive and
    // fails later, at reading.
    QTest::newRow("negative directory offset") << patched(16, 0xFFFFFFF0u) << badOffset << 0;
    QTest::newRow("directory past the end") << patched(16, 0x7FFFFFF0u) << shortRead << 0;
    b = base.bytes;
    b[28] = 2;
    QTest::newRow("directory format 2 is an empty database") << b << QString() << 0;
    // 0x10000000 entries of 16 bytes are 2^32 bytes, which is 0 in 32-bit arithmetic; the size
    // must not wrap and pass as an empty directory.
    QTest::newRow("huge entry count") << patched(24, 0x10000000u) << shortRead << 0;
    QTest::newRow("two group tables") << patched(entry2 + 8, 1) << damaged + "." << 0;
    QTest::newRow("no group table") << patched(entry0 + 8, 0) << damaged + ": corporate key group table not found." << 0;
    // Entry 0 exists, but a link of 0 is still refused.
    QTest::newRow("link 0") << patched(entry0 + 12, 0) << damaged + ": corporate key table not found." << 0;
    // With three entries the highest valid link is 2.
    QTest::newRow("link past the entries") << patched(entry0 + 12, 3) << damaged + ": corporate key table not found."
                                           << 0;
    // The linked entry is taken as the key table whatever its type.
    QTest::newRow("key table of another type") << patched(entry1 + 8, 7) << QString() << 1;
    QTest::newRow("group table of 265 bytes") << patched(entry0 + 4, 265)
                                              << damaged + ": invalid corporate key group table size." << 0;
    QTest::newRow("key table of 65 bytes") << patched(entry1 + 4, 65)
                                           << damaged + ": invalid corporate key table size." << 0;
    QTest::newRow("key block of 65 bytes") << patched(record + 260, 65)
                                           << damaged + ": invalid corporate key size of group." << 0;
    QTest::newRow("negative group table offset") << patched(entry0, 0xFFFFFF00u) << badOffset << 0;
    QTest::newRow("negative key table offset") << patched(entry1, 0x80000000u) << badOffset << 0;
    // 264 * 1000 is a whole number of records, so the size check passes and the end of the file
    // stops the read.
    QTest::newRow("group table past the end") << patched(entry0 + 4, 264 * 1000) << shortRead << 0;
    QTest::newRow("key block past the end") << patched(record + 256, 0x7FFF0000u) << shortRead << 0;
    // 0xFFFFFFC0 is a multiple of 64 and passes the size check, so the read itself has to refuse
    // it.
    QTest::newRow("huge key block") << patched(record + 260, 0xFFFFFFC0u) << shortRead << 0;
    // The header is whole, but the directory at 456 lies past the cut.
    QTest::newRow("file cut in the keys") << base.bytes.left(100) << shortRead << 0;

    // Three groups sharing one 16-key block: more key bytes than the file has.
    const Layout shared = buildFile({{"a", 16}, {"b", 0}, {"c", 0}});
    // The file has 64 + 1024 + 3 * 264 + 48 = 1928 bytes, while three blocks of 1024 claim 3072.
    // This bound keeps a small file from making the reader build far more key data than it holds.
    b = shared.bytes;
    for (int g = 1; g < 3; ++g) {
        putLe32(b, shared.groupRecordAt(g) + 256, 0);
        putLe32(b, shared.groupRecordAt(g) + 260, 16 * 64);
    }
    QTest::newRow("overlapping key blocks") << b << damaged + "." << 0;
    b = shared.bytes;
    putLe32(b, shared.groupRecordAt(1) + 256, 0);
    // Now the claims are 1024 + 64 + 0 = 1088 bytes, below 1928, so sharing a key is accepted, and
    // so is a group without keys.
    putLe32(b, shared.groupRecordAt(1) + 260, 64);
    QTest::newRow("a shared key within the file size") << b << QString() << 3;

    const Layout five = buildFile({{"a", 1}, {"b", 2}, {"c", 1}, {"d", 3}, {"e", 1}});
    QTest::newRow("five groups") << five.bytes << QString() << 5;
    b = five.bytes;
    putLe32(b, five.groupRecordAt(2) + 260, 64 * 1000);
    // Reading is all or nothing: the two good groups before the bad one are not handed out.
    QTest::newRow("third of five groups bad") << b << shortRead << 0;
}

void TestCorporateDatabase::readerResults()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QFETCH(int, groups);
    // The row's tag makes the file name, so rows do not overwrite each other's files.
    const QString path = dir.filePath(QString("read-%1.tvxc").arg(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(writeBytes(path, bytes));
    Groups read;
    QString error;
    const bool ok = CorporateKeyDatabaseFile::readFile(path, &read.list, &error);
    QCOMPARE(ok, message.isEmpty());
    // A successful read must leave the error text empty.
    QCOMPARE(error, message.isEmpty() ? QString() : message.arg(path));
    QCOMPARE(read.list.size(), groups);
    for (ExternalCorporateKeyGroup* group : read.list) {
        QCOMPARE(group->state(), quint32(NS_CorporateKeyManager::Actual));
        QCOMPARE(int(group->keyRecords().size()), 64 * group->keyCount());
    }
    // The rows that expect one group are built from `base`, so its name and keys can be checked
    // here. Index 64 is the first byte of the second key record.
    if (groups == 1 && message.isEmpty()) {
        QCOMPARE(read.list[0]->name(), QString("Office"));
        QCOMPARE(read.list[0]->keyCount(), 2);
        QCOMPARE(read.list[0]->keyRecords()[0], uint8_t(1));
        QCOMPARE(read.list[0]->keyRecords()[64], uint8_t(2));
    }
}

// No window is needed, so the test runs on a QCoreApplication without a display.
QTEST_GUILESS_MAIN(TestCorporateDatabase)
#include "tst_corporate_database.moc"
