/*
 * Checks how an image file is loaded from disk and judged: rejected files must give an invalid
 * image and the exact sentence shown to the user, and a good one its version, size, piece count
 * and digest. Each test writes its input into one temporary folder, calls FirmwareImage::load() on
 * the path, and compares the result with the error text. The inputs come from imageBytes(), which
 * fills a fixed pattern and puts the version in front. No token or emulator is involved.
 */
#include "FirmwareTestSupport.h"

#include "firmware/FirmwareImage.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// Reading and checking image files, with the sentences the user is shown.
class TestFirmwareImage : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;

private slots:
    void loadRefusesWhatIsNoImage_data()
    {
        // Each row pairs the bytes of a file with the full message expected for it. The sizes lie
        // one byte either side of the accepted 786432.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        const QString invalid = QStringLiteral("Tavrix firmware error: %1. Please select another firmware file.");
        QTest::newRow("one byte short") << FirmwareTest::imageBytes(300, 786431) << invalid.arg("invalid firmware size");
        QTest::newRow("one byte long") << FirmwareTest::imageBytes(300, 786433) << invalid.arg("invalid firmware size");
        QTest::newRow("empty file") << QByteArray() << invalid.arg("invalid firmware size");
        // The right size with version 0: the sentence with nothing in it.
        QTest::newRow("zero version") << FirmwareTest::imageBytes(0) << invalid.arg(QString());
    }
    void loadRefusesWhatIsNoImage()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        // The row's name becomes the file name, so every row loads a file of its own.
        const QString path = dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".bin");
        QVERIFY(FirmwareTest::writeFile(path, content));
        QString error;
        const FirmwareImage image = FirmwareImage::load(path, &error);
        QVERIFY(!image.isValid());
        // The size rows carry version 300 in their first bytes, so this shows that a refused image
        // does not pass on what was read from the file.
        QCOMPARE(image.version(), 0u);
        QCOMPARE(error, message);
    }

    void loadReportsMissingAndUnreadableFiles()
    {
        QString error;
        const QString missing = dir.filePath("missing.bin");
        QVERIFY(!FirmwareImage::load(missing, &error).isValid());
        QCOMPARE(error, QStringLiteral("File \"%1\" dosen't exist. Please select another firmware file.").arg(missing));

        // A folder exists but holds no data to read.
        QVERIFY(!FirmwareImage::load(dir.path(), &error).isValid());
        // Whether a folder fails at opening or only at the size check may differ, so either
        // message is accepted.
        QVERIFY2(error == QStringLiteral("Couldn't open file \"%1\" for reading.").arg(dir.path())
                     || error.startsWith("Tavrix firmware error: "),
                 qPrintable(error));

        if (geteuid() != 0) { // root reads files whatever their mode
            const QString locked = dir.filePath("locked.bin");
            QVERIFY(FirmwareTest::writeFile(locked, FirmwareTest::imageBytes(300)));
            // Write permission alone takes reading away from the owner, who can still have the
            // file deleted with its folder.
            QVERIFY(QFile::setPermissions(locked, QFileDevice::WriteOwner));
            QVERIFY(!FirmwareImage::load(locked, &error).isValid());
            QCOMPARE(error, QStringLiteral("Couldn't open file \"%1\" for reading.").arg(locked));
        }
    }

    // A good image: the version from bytes 0 to 3 (little-endian), twelve
    // pieces, and the digest any other tool computes for the file.
    void validImage()
    {
        // Four different bytes reveal a wrong byte order: the file starts with 04 03 02 01, which
        // read the other way round would give 0x04030201.
        const QString path = dir.filePath("good.bin");
        QVERIFY(FirmwareTest::writeFile(path, FirmwareTest::imageBytes(0x01020304)));
        QString error;
        const FirmwareImage image = FirmwareImage::load(path, &error);
        QVERIFY2(image.isValid(), qPrintable(error));
        QCOMPARE(image.version(), 0x01020304u);
        // 786432 bytes divided by 65536 bytes a piece gives 12.
        QCOMPARE(image.pieceCount(), 12);
        QCOMPARE(image.data().size(), 786432);
        QProcess sum;
        sum.start("sha256sum", {path});
        QVERIFY(sum.waitForFinished(10000));
        // sha256sum prints 64 hex digits followed by the file name, so the first 64 characters are
        // the digest.
        QCOMPARE(image.sha256Hex(), QString::fromLatin1(sum.readAllStandardOutput().left(64)));
    }
};

QTEST_MAIN(TestFirmwareImage)
#include "tst_firmwareimage.moc"
