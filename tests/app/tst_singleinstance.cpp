#include "SingleInstance.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// The single-instance component against a second real process on the real
// local socket.
class TestSingleInstance : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    int counter = 0;

    // A program path of its own for every test, so that tests never meet.
    QString freshProgram() { return dir.filePath(QStringLiteral("program-%1").arg(++counter)); }

    // Runs the peer to send `message` for `program`; returns its exit code.
    int sendFromPeer(const QString& program, const QString& message)
    {
        QProcess peer;
        peer.start(QStringLiteral(TAVRIX_SINGLE_INSTANCE_PEER), {program, QStringLiteral("send"), message});
        if (!peer.waitForStarted(5000))
            return -1;
        // Keep our own event loop running: the primary may be this process.
        QElapsedTimer elapsed;
        elapsed.start();
        while (peer.state() != QProcess::NotRunning && elapsed.elapsed() < 15000)
            QTest::qWait(10);
        if (peer.state() != QProcess::NotRunning)
            return -1;
        return peer.exitStatus() == QProcess::NormalExit ? peer.exitCode() : -1;
    }

    static QString firstLine(QProcess& p)
    {
        if (!p.canReadLine() && !p.waitForReadyRead(10000))
            return QString();
        return QString::fromUtf8(p.readLine()).trimmed();
    }

private slots:
    void secondStartDeliversToTheRunningInstance()
    {
        const QString program = freshProgram();
        SingleInstance primary(program);
        QVERIFY(primary.isPrimary());
        QVERIFY(!primary.isRunning());
        QSignalSpy received(&primary, &SingleInstance::messageReceived);

        QCOMPARE(sendFromPeer(program, QStringLiteral("Wake up!")), 0);
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("Wake up!"));

        // Every later start is delivered the same way.
        QCOMPARE(sendFromPeer(program, QStringLiteral("Wake up!")), 0);
        QTRY_COMPARE(received.count(), 2);
    }

    void nothingIsDeliveredWithoutARunningInstance()
    {
        const QString program = freshProgram();
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(sendFromPeer(program, QStringLiteral("Wake up!")), 2);
        // The peer became the first instance itself: no waiting for anybody.
        QVERIFY2(elapsed.elapsed() < 4000, "a lone start waited for a running instance");

        SingleInstance alone(program);
        QVERIFY(alone.isPrimary());
        QVERIFY(!alone.sendMessage(QStringLiteral("Wake up!"), 5000));
    }

    void otherProgramPathsAreSeparateInstances()
    {
        const QString program = freshProgram();
        SingleInstance primary(program);
        QVERIFY(primary.isPrimary());
        QSignalSpy received(&primary, &SingleInstance::messageReceived);

        QCOMPARE(sendFromPeer(freshProgram(), QStringLiteral("Wake up!")), 2);
        QCOMPARE(received.count(), 0);
        QVERIFY(SingleInstance::identifierFor(program) != SingleInstance::identifierFor(freshProgram()));
        // The same file reached through another spelling of its path is the same program.
        QCOMPARE(SingleInstance::identifierFor(dir.path() + QStringLiteral("/./") + QFileInfo(program).fileName()),
                 SingleInstance::identifierFor(program));
    }

    void aKilledInstanceDoesNotBlockTheNextStart()
    {
        const QString program = freshProgram();
        QProcess holder;
        holder.start(QStringLiteral(TAVRIX_SINGLE_INSTANCE_PEER), {program, QStringLiteral("hold")});
        QVERIFY(holder.waitForStarted(5000));
        QCOMPARE(firstLine(holder), QStringLiteral("primary"));
        QVERIFY(QFileInfo::exists(SingleInstance::lockFilePathFor(program)));
        QVERIFY(QFileInfo::exists(SingleInstance::socketPathFor(program)));

        // A live holder keeps the lock however old its lock file is.
        {
            SingleInstance second(program);
            QVERIFY(!second.isPrimary());
            QVERIFY(second.isRunning());
        }

        holder.kill();
        QVERIFY(holder.waitForFinished(5000));
        // The crash left both files behind.
        QVERIFY(QFileInfo::exists(SingleInstance::lockFilePathFor(program)));
        QVERIFY(QFileInfo::exists(SingleInstance::socketPathFor(program)));

        SingleInstance next(program);
        QVERIFY(next.isPrimary());
        QSignalSpy received(&next, &SingleInstance::messageReceived);
        QCOMPARE(sendFromPeer(program, QStringLiteral("Wake up!")), 0);
        QTRY_COMPARE(received.count(), 1);
    }

    void socketAndFolderAreTheUsersOnly()
    {
        const QString program = freshProgram();
        SingleInstance primary(program);
        QVERIFY(primary.isPrimary());
        struct stat st;
        const QString socketPath = SingleInstance::socketPathFor(program);
        QCOMPARE(::stat(QFile::encodeName(socketPath).constData(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QCOMPARE(int(st.st_mode & 077), 0);
        QCOMPARE(st.st_uid, ::getuid());
        const QString folder = QFileInfo(socketPath).absolutePath();
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 077), 0);
    }

    void malformedFramesAreDropped()
    {
        const QString program = freshProgram();
        SingleInstance primary(program);
        QSignalSpy received(&primary, &SingleInstance::messageReceived);

        QLocalSocket rogue;
        rogue.connectToServer(SingleInstance::socketPathFor(program));
        QVERIFY(rogue.waitForConnected(5000));
        rogue.write(QByteArray("\xff\xff\xff\xff", 4)); // a length far beyond any message
        rogue.flush();
        QTRY_COMPARE(rogue.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(received.count(), 0);

        QCOMPARE(sendFromPeer(program, QStringLiteral("Wake up!")), 0);
        QTRY_COMPARE(received.count(), 1);
    }

    void messagesActivateTheWindow()
    {
        const QString program = freshProgram();
        SingleInstance primary(program);
        QWidget window;
        window.show();
        window.setWindowState(Qt::WindowMinimized | Qt::WindowFullScreen);
        window.hide(); // as when living in the tray
        primary.setActivationWindow(&window, true);
        QCOMPARE(primary.activationWindow(), &window);

        QCOMPARE(sendFromPeer(program, QStringLiteral("any text")), 0);
        QTRY_VERIFY(window.isVisible());
        // Only the minimized state is cleared.
        QCOMPARE(window.windowState(), Qt::WindowStates(Qt::WindowFullScreen));

        // Without activation on message the window stays as it is.
        primary.setActivationWindow(&window, false);
        window.hide();
        QSignalSpy received(&primary, &SingleInstance::messageReceived);
        QCOMPARE(sendFromPeer(program, QStringLiteral("Wake up!")), 0);
        QTRY_COMPARE(received.count(), 1);
        QVERIFY(!window.isVisible());
    }
};

QTEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
