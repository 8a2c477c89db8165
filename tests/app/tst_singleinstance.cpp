/*
 * Starts peer processes that send a message for a program path or hold that path, and checks what
 * the primary living in the test process gets. A typical test takes a fresh path, creates the
 * primary, attaches a signal spy, runs the peer, then compares the message and activation token
 * the signal carried. The primary depends on the test's event loop turning while the peer runs.
 * The peer's exit code tells how a send went: 0 for delivered, 2 when it found no running
 * instance. The last tests use no process and hand frames straight to the encoder and decoder.
 */
#include "SingleInstance.h"
#include "SingleInstanceFrame.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>
#include <QtEndian>
#include <QtTest>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The bytes of a literal, embedded NULs included.
template <int N>
QByteArray bytes(const char (&literal)[N])
{
    // N counts the terminating NUL the compiler adds, hence N - 1. Without an explicit length
    // QByteArray would stop at the first NUL and lose the fields behind it.
    return QByteArray(literal, N - 1);
}

// Calls back when the watched widget is shown.
class ShowWatcher : public QObject
{
public:
    explicit ShowWatcher(std::function<void()> onShow)
        : onShow(std::move(onShow))
    {
    }
    // A filter runs before the widget handles the event, inside the call that shows it, so the
    // callback sees the environment as it is at that very moment.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            onShow();
        // False passes the event on, so the watched widget still handles its own show.
        return false;
    }

private:
    std::function<void()> onShow;
};

} // namespace

// The single-instance component against a second real process on the real
// local socket.
class TestSingleInstance : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Qt Test runs the test functions on one object, so the number keeps rising across tests:
    // program-1, program-2 and so on. No program file is created there; the path itself is what
    // tells instances apart.
    int counter = 0;

    // A program path of its own for every test, so that tests never meet.
    QString freshProgram() { return dir.filePath(QStringLiteral("program-%1").arg(++counter)); }

    // Runs the peer to send `message` for `program`, launched with
    // `activationToken` when given; returns its exit code.
    int sendFromPeer(const QString& program, const QString& message, const QString& activationToken = QString())
    {
        // Yields -1 when the peer cannot be started, is still running after 15 seconds or crashes,
        // so these cases never look like one of the peer's own exit codes.
        QProcess peer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A token inherited from the session that runs the tests would otherwise travel with the
        // message and break the checks for an empty one.
        env.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        if (!activationToken.isNull())
            env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), activationToken);
        peer.setProcessEnvironment(env);
        peer.start(QStringLiteral(TAVRIX_SINGLE_INSTANCE_PEER), {program, QStringLiteral("send"), message});
        if (!peer.waitForStarted(5000))
            return -1;
        // Keep our own event loop running: the primary may be this process.
        QElapsedTimer elapsed;
        elapsed.start();
        while (peer.state() != QProcess::NotRunning && elapsed.elapsed() < 15000)
            QTest::qWait(10);
        // Returning here destroys the QProcess, which kills a peer that is still running.
        if (peer.state() != QProcess::NotRunning)
            return -1;
        return peer.exitStatus() == QProcess::NormalExit ? peer.exitCode() : -1;
    }

    // Looks at the buffer first, because data that has already arrived would not end a new wait.
    // On a timeout the result is an empty string, which fails the caller's comparison.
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
        // isRunning() asks about another instance: it is false for the primary itself and true for
        // a second one beside a live holder.
        QVERIFY(!primary.isRunning());
        QSignalSpy received(&primary, &SingleInstance::messageReceived);

        QCOMPARE(sendFromPeer(program, QStringLiteral("Wake up!")), 0);
        // The peer may have ended before the signal is emitted here, so the count is polled
        // instead of read once.
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("Wake up!"));
        QCOMPARE(received.at(0).at(1).toString(), QString());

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
        // A primary has nobody to send to, so sending reports failure.
        QVERIFY(!alone.sendMessage(QStringLiteral("Wake up!"), 5000));
    }

    void otherProgramPathsAreSeparateInstances()
    {
        const QString program = freshProgram();
        SingleInstance primary(program);
        QVERIFY(primary.isPrimary());
        QSignalSpy received(&primary, &SingleInstance::messageReceived);

        QCOMPARE(sendFromPeer(freshProgram(), QStringLiteral("Wake up!")), 2);
        // No further wait is needed for this zero: sendFromPeer has already run the event loop
        // until the peer ended.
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
        // This line is the sign that the holder has taken the lock; looking for its files any
        // earlier would be a race.
        QCOMPARE(firstLine(holder), QStringLiteral("primary"));
        QVERIFY(QFileInfo::exists(SingleInstance::lockFilePathFor(program)));
        QVERIFY(QFileInfo::exists(SingleInstance::socketPathFor(program)));

        // A live holder keeps the lock however old its lock file is.
        {
            SingleInstance second(program);
            QVERIFY(!second.isPrimary());
            QVERIFY(second.isRunning());
        }

        // On Unix this is SIGKILL, so the holder gets no chance to clean up after itself.
        holder.kill();
        QVERIFY(holder.waitForFinished(5000));
        // The crash left both files behind.
        QVERIFY(QFileInfo::exists(SingleInstance::lockFilePathFor(program)));
        QVERIFY(QFileInfo::exists(SingleInstance::socketPathFor(program)));

        SingleInstance next(program);
        QVERIFY(next.isPrimary());
        QSignalSpy received(&next, &SingleInstance::messageReceived);
        // Being primary is not enough: the delivery shows that the new instance can be reached
        // although an old socket file lay at its path.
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
        // The mask 077 keeps the group and other bits: mode 0600 gives 0 and passes, 0660 gives
        // 060 and fails.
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
        // Only the length is sent, 4294967295 when read as big-endian, and no payload follows. The
        // primary has to drop the connection on the length alone rather than wait for the rest.
        rogue.write(QByteArray("\xff\xff\xff\xff", 4)); // a length far beyond any message
        rogue.flush();
        QTRY_COMPARE(rogue.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(received.count(), 0);

        // The bad connection must not stop the primary from serving the next one.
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
        // Nothing visible changes in this half, so the signal is what to wait for; checking the
        // hidden window earlier could pass before the message had arrived.
        QSignalSpy received(&primary, &SingleInstance::messageReceived);
        QCOMPARE(sendFromPeer(program, QStringLiteral("Wake up!")), 0);
        QTRY_COMPARE(received.count(), 1);
        QVERIFY(!window.isVisible());
    }

    // A later start launched with an activation token hands it over; the
    // running instance puts it into its environment only for its activation
    // request. A token the environment cannot hold as it is never travels.
    void activationTokenGoesToTheRunningInstance_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("delivered");
        QTest::newRow("launcher token") << "weston-7f3a_1:2.9" << "weston-7f3a_1:2.9";
        QTest::newRow("none") << QString() << QString();
        QTest::newRow("with a space") << "two words" << QString();
        QTest::newRow("control character") << "tok\x1b[2J" << QString();
        // One character over the limit. In this row and the other refused ones the message itself
        // still arrives, only with an empty token.
        QTest::newRow("too long") << QString(SingleInstanceFrame::maxActivationTokenBytes + 1, QChar('t')) << QString();
    }
    void activationTokenGoesToTheRunningInstance()
    {
        QFETCH(QString, token);
        QFETCH(QString, delivered);
        const QString program = freshProgram();
        SingleInstance primary(program);
        QWidget window;
        primary.setActivationWindow(&window, true);
        QSignalSpy received(&primary, &SingleInstance::messageReceived);
        // A value that differs from an empty token, so that a window never shown fails the
        // comparison in the rows that expect no token.
        QString tokenWhileShown = QStringLiteral("(not shown)");
        ShowWatcher watcher([&] { tokenWhileShown = qEnvironmentVariable("XDG_ACTIVATION_TOKEN"); });
        window.installEventFilter(&watcher);
        // Clears this process's own variable, so that a value seen during the show can only come
        // from the primary.
        qunsetenv("XDG_ACTIVATION_TOKEN");

        QCOMPARE(sendFromPeer(program, QStringLiteral("Wake up!"), token), 0);
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("Wake up!"));
        QCOMPARE(received.at(0).at(1).toString(), delivered);
        QVERIFY(window.isVisible());
        QCOMPARE(tokenWhileShown, delivered);
        QVERIFY(!qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));
    }

    // The frame's fields as an older and a newer instance read them.
    void frameFields_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("token");
        QTest::newRow("older start: text only") << bytes("Wake up!") << "Wake up!" << QString();
        QTest::newRow("token") << bytes("Wake up!\0activation-token=abc") << "Wake up!" << "abc";
        QTest::newRow("unknown field first") << bytes("Wake up!\0colour=red\0activation-token=abc")
                                             << "Wake up!" << "abc";
        QTest::newRow("empty token") << bytes("Wake up!\0activation-token=") << "Wake up!" << QString();
        QTest::newRow("token with a newline") << bytes("Wake up!\0activation-token=a\nb") << "Wake up!"
                                              << QString();
        QTest::newRow("empty text, token") << bytes("\0activation-token=x") << QString() << "x";
    }
    void frameFields()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, message);
        QFETCH(QString, token);
        QByteArray buffer(4, '\0');
        // The frame starts with the payload size as four big-endian bytes: the 8 bytes of "Wake
        // up!" give 00 00 00 08.
        qToBigEndian<quint32>(quint32(payload.size()), reinterpret_cast<uchar*>(buffer.data()));
        // The trailing bytes stand for the start of a following frame; take() must remove its own
        // frame and leave them untouched.
        buffer += payload + QByteArray("next");
        QString takenMessage;
        // Filled beforehand to prove that take() overwrites the token even when the frame carries
        // none.
        QString takenToken = QStringLiteral("stale");
        QCOMPARE(SingleInstanceFrame::take(buffer, &takenMessage, &takenToken), SingleInstanceFrame::Complete);
        QCOMPARE(takenMessage, message);
        QCOMPARE(takenToken, token);
        QCOMPARE(buffer, QByteArray("next"));

        // What is written is read back the same.
        if (!message.isEmpty() || !token.isEmpty()) {
            QByteArray frame = SingleInstanceFrame::encode(message, token);
            QCOMPARE(SingleInstanceFrame::take(frame, &takenMessage, &takenToken), SingleInstanceFrame::Complete);
            QCOMPARE(takenMessage, message);
            QCOMPARE(takenToken, token);
            QVERIFY(frame.isEmpty());
        }
    }

    void unframeableMessagesAreNotSent()
    {
        // A NUL separates the fields of a frame, so a text holding one would be read back as "a"
        // and a field "b". Encoding refuses it with an empty result.
        QVERIFY(SingleInstanceFrame::encode(QStringLiteral("a") + QChar(0) + QStringLiteral("b")).isEmpty());
        QVERIFY(SingleInstanceFrame::encode(QString(int(SingleInstanceFrame::maxMessageBytes) + 1, 'x')).isEmpty());
        // The limit itself is still allowed. Each 'x' takes one byte, so the frame is the text
        // plus the four bytes of its length.
        QCOMPARE(SingleInstanceFrame::encode(QString(int(SingleInstanceFrame::maxMessageBytes), 'x')).size(),
                 int(SingleInstanceFrame::maxMessageBytes) + 4);
    }
};

QTEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
