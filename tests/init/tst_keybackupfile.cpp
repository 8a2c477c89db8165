/*
 * Checks reading and writing of key backup files and the generation of key records, without the
 * wizard or a token. Test data comes from pattern(), goes to disk through writeRaw() and readRaw()
 * so that the code under test is not used to check itself, and sits in a Block when it is passed
 * as a key block. The failure cases look at what is left behind as well as at the message: the
 * caller's block after a failed read, the old file after a failed write.
 */
#include "dialogs/init/KeyBackupFile.h"
#include "dialogs/init/KeyBlock.h"
#include "tests/support/FileSizeLimit.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <sys/stat.h>

namespace {

// Byte i is seed + 7 * i modulo 256, so seed 3 gives 3, 10, 17 and so on, repeating after 256
// bytes. Two different seeds below 256 differ at every position.
QByteArray pattern(int size, char seed)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + i * 7);
    return data;
}

// Truncates an existing file. The file is closed on return, so its content can be read back at
// once.
bool writeRaw(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray readRaw(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A key block held the way its users hold it, filled from `data`.
struct Block
{
    KeyBlock::Bytes bytes = {};
    Block() = default;
    explicit Block(const QByteArray& data)
    {
        // The copy takes a full block from `data` whatever its length, so shorter input would be
        // read past its end.
        Q_ASSERT(data.size() == KeyBlock::size);
        std::memcpy(bytes, data.constData(), sizeof bytes);
    }
    QByteArray content() const { return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes); }
};

// Returns 0 when the file cannot be examined, which no test takes for the expected 0600. The mask
// keeps the special bits too, so a stray one would show.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

// The key backup file and generated key records.
class TestKeyBackupFile : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;

private slots:
    void generatedRecordsHaveDistinctBytes()
    {
        Block generated;
        for (int i = 0; i < KeyBlock::recordCount; ++i)
            KeyBlock::generateRecord(generated.bytes, i);
        const QByteArray block = generated.content();
        QSet<QByteArray> records;
        for (int r = 0; r < KeyBlock::recordCount; ++r) {
            const QByteArray record = block.mid(r * KeyBlock::recordSize, KeyBlock::recordSize);
            QSet<char> values;
            for (char c : record)
                values.insert(c);
            QCOMPARE(values.size(), KeyBlock::recordSize);
            // Duplicates collapse in the set, so its final size equals the record count only if
            // the records all differ.
            records.insert(record);
        }
        // Drawn afresh: no two records alike.
        QCOMPARE(records.size(), KeyBlock::recordCount);
    }

    // An empty message marks a row that must succeed; in the others reading() puts the path in
    // place of %1.
    void reading_data()
    {
        QTest::addColumn<int>("size"); // -1: no file, -2: a folder
        QTest::addColumn<QString>("message");
        QTest::newRow("a key block") << KeyBlock::size << QString();
        QTest::newRow("one byte short") << KeyBlock::size - 1
                                        << "File \"%1\" is not a valid backup file with cryptographic keys: wrong size.";
        QTest::newRow("one byte over") << KeyBlock::size + 1
                                       << "File \"%1\" is not a valid backup file with cryptographic keys: wrong size.";
        QTest::newRow("empty") << 0 << "File \"%1\" is not a valid backup file with cryptographic keys: wrong size.";
        QTest::newRow("missing") << -1
                                 << "File \"%1\" dosen't exist. Select another backup file with cryptographic keys.";
        QTest::newRow("a folder") << -2
                                  << "File \"%1\" is not a valid backup file with cryptographic keys: wrong size.";
    }

    void reading()
    {
        QFETCH(int, size);
        QFETCH(QString, message);
        // The row's name is the file name, so no row finds a file left by another.
        const QString path = dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
        // The markers -1 and -2 are not lengths; they become 0 here.
        const QByteArray content = pattern(qMax(size, 0), 3);
        if (size >= 0)
            QVERIFY(writeRaw(path, content));
        else if (size == -2)
            QVERIFY(QDir().mkpath(path));
        // A block of non-zero bytes makes a wipe visible, which a fresh zeroed block would not.
        const QByteArray stale(KeyBlock::size, 's');
        Block block(stale);
        QString error;
        const bool ok = KeyBackupFile::read(path, block.bytes, &error);
        QCOMPARE(ok, message.isEmpty());
        if (ok) {
            QCOMPARE(block.content(), content);
        } else {
            QCOMPARE(error, message.arg(path));
            // Wiped: what the block held before is gone.
            QVERIFY(block.content() != stale);
        }
    }

    void aDeviceThatEndsEarlyIsRefused()
    {
        // Ten bytes fewer than the size announced to readFrom(), as when a file shrinks after its
        // size was taken. The size check passes and the read itself has to notice.
        QByteArray shortData = pattern(KeyBlock::size - 10, 1);
        QBuffer buffer(&shortData);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        Block block;
        QString error;
        QVERIFY(!KeyBackupFile::readFrom(buffer, KeyBlock::size, QStringLiteral("k"), block.bytes, &error));
        QCOMPARE(error, QStringLiteral("Couldn't read data from file \"k\"."));
        // The part that was read is wiped too.
        QVERIFY(!block.content().startsWith(shortData.left(64)));
    }

    void writingIsOwnerOnlyAndReplacesTheFile()
    {
        const QString path = dir.filePath(QStringLiteral("backup.keys"));
        QVERIFY(writeRaw(path, "old"));
        // Starts from a file others can read, so the 0600 found afterwards cannot have been
        // carried over from the old one.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        const QByteArray block = pattern(KeyBlock::size, 9);
        QString error;
        QVERIFY2(KeyBackupFile::write(path, Block(block).bytes, &error), qPrintable(error));
        QCOMPARE(readRaw(path), block);
        QCOMPARE(int(modeOf(path)), 0600);
        // Nothing else is left in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("backup")),
                 QStringList{QStringLiteral("backup.keys")});
    }

    void aFailedWriteKeepsTheOldFile()
    {
        const QString path = dir.filePath(QStringLiteral("kept.keys"));
        const QByteArray old = pattern(KeyBlock::size, 5);
        QVERIFY(writeRaw(path, old));

        // A file size limit makes the write itself fail, as a full disk would.
        QString error;
        // Starts as true, so the check below passes only if write() really reported failure.
        bool written = true;
        {
            // 1000 bytes is far less than a key block, so the write cannot complete. The limit
            // covers only this scope, leaving the checks after it unaffected.
            const TavrixTest::FileSizeLimit limit(1000);
            QVERIFY(limit.isSet());
            const Block fresh(pattern(KeyBlock::size, 6));
            written = KeyBackupFile::write(path, fresh.bytes, &error);
        }

        QVERIFY(!written);
        QCOMPARE(error, QStringLiteral("Couldn't write data to file \"%1\".").arg(path));
        QCOMPARE(readRaw(path), old);
        // Hidden files are listed too, so a leftover temporary file with "kept" in its name would
        // appear as a second entry.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("kept")),
                 QStringList{QStringLiteral("kept.keys")});

        // A folder that does not exist.
        const QString nowhere = dir.filePath(QStringLiteral("no/such/folder/k.keys"));
        // Here the failure comes at opening, before any data is written, and has a message of its
        // own.
        QVERIFY(!KeyBackupFile::write(nowhere, Block(old).bytes, &error));
        QCOMPARE(error, QStringLiteral("Couldn't open file \"%1\" for writing.").arg(nowhere));
    }
};

// No widgets are used, so the test runs without a display.
QTEST_GUILESS_MAIN(TestKeyBackupFile)
#include "tst_keybackupfile.moc"
