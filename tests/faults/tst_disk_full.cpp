// A disk that fills up while the corporate key database or a key backup is
// saved: the save is run in a child process whose file size limit stops
// the write halfway. The save fails with its message, the file saved
// before is left whole (content and owner-only mode), and nothing else is
// left beside it.

#include "FaultTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

struct Writer
{
    int exitCode = -1;
    QByteArray err;
};

Writer runWriter(const QStringList& args)
{
    QProcess process;
    process.setProcessEnvironment(FaultTest::plainEnvironment());
    process.start(QStringLiteral(DISK_WRITER_PATH), args);
    Writer w;
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(10000);
        return w;
    }
    w.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    w.err = process.readAllStandardError();
    return w;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestFaultsDiskFull : public QObject
{
    Q_OBJECT

private slots:
    // kind, the argument of the earlier and of the later save, the limit
    // (past the earlier file's size, before the later one's end), and the
    // failure message.
    void saveStopsHalfway_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("limit");
        QTest::addColumn<QString>("message");
        QTest::newRow("corporate key database") << "corpdb" << "1" << "40" << "20000"
                                                << "Failed to save corporate key groups: couldn't write data into file ";
        QTest::newRow("key backup") << "backup" << "65" << "66" << "10000" << "Couldn't write data to file ";
        QTest::newRow("key backup, nothing written at all") << "backup" << "65" << "66" << "1"
                                                            << "Couldn't write data to file ";
    }
    void saveStopsHalfway()
    {
        QFETCH(QString, kind);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, limit);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("saved");

        Writer first = runWriter({kind, path, before, "0"});
        QVERIFY2(first.exitCode == 0, first.err.constData());
        const QByteArray earlier = readAll(path);
        QVERIFY(!earlier.isEmpty());

        const Writer full = runWriter({kind, path, after, limit});
        QCOMPARE(full.exitCode, 1);
        QVERIFY2(full.err.startsWith(message.toUtf8()), full.err.constData());
        QCOMPARE(readAll(path), earlier);
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QCOMPARE(FaultTest::tree(dir.path()), QStringList{"saved"});

        // The same save with room enough replaces the file.
        const Writer roomy = runWriter({kind, path, after, "0"});
        QVERIFY2(roomy.exitCode == 0, roomy.err.constData());
        QVERIFY(readAll(path) != earlier);
        QCOMPARE(FaultTest::tree(dir.path()), QStringList{"saved"});
    }
};

QTEST_GUILESS_MAIN(TestFaultsDiskFull)
#include "tst_disk_full.moc"
