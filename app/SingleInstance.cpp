#include "SingleInstance.h"

#include "SingleInstanceFrame.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>

#include <cerrno>
#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Frame: see SingleInstanceFrame. The receiver answers one byte once it has
// taken the whole message.
constexpr char ackByte = 0x06;
constexpr char activationTokenVariable[] = "XDG_ACTIVATION_TOKEN";

QString canonicalProgramPath(const QString& programPath)
{
    const QFileInfo info(programPath);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

bool isPrivateDirectory(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// A folder only the current user can enter: the session's runtime folder, or
// one of our own below the temporary folder.
QString privateDirectory()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!dir.isEmpty() && isPrivateDirectory(dir))
        return dir;
    dir = QDir::tempPath() + QStringLiteral("/tavrix-manager-") + QString::number(::getuid());
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    return isPrivateDirectory(dir) ? dir : QString();
}

QString basePathFor(const QString& programPath)
{
    const QString dir = privateDirectory();
    if (dir.isEmpty())
        return QString();
    return dir + QLatin1Char('/') + SingleInstance::identifierFor(programPath);
}

bool peerIsSameUser(const QLocalSocket* socket)
{
    struct ucred cred;
    socklen_t len = sizeof(cred);
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
}

} // namespace

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent)
{
    start(QCoreApplication::applicationFilePath());
}

SingleInstance::SingleInstance(const QString& programPath, QObject* parent)
    : QObject(parent)
{
    start(programPath);
}

SingleInstance::~SingleInstance()
{
    if (server)
        server->close();
    if (lock)
        lock->unlock();
}

QString SingleInstance::identifierFor(const QString& programPath)
{
    QByteArray seed = canonicalProgramPath(programPath).toUtf8();
    seed.append('\0');
    seed.append(QByteArray::number(qulonglong(::getuid())));
    const QByteArray digest = QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex().left(20);
    return QStringLiteral("tavrix-manager-") + QString::fromLatin1(digest);
}

QString SingleInstance::lockFilePathFor(const QString& programPath)
{
    const QString base = basePathFor(programPath);
    return base.isEmpty() ? base : base + QStringLiteral(".lock");
}

QString SingleInstance::socketPathFor(const QString& programPath)
{
    const QString base = basePathFor(programPath);
    return base.isEmpty() ? base : base + QStringLiteral(".sock");
}

void SingleInstance::start(const QString& programPath)
{
    const QString lockPath = lockFilePathFor(programPath);
    socketPath = socketPathFor(programPath);
    if (lockPath.isEmpty())
        return; // no private folder: run on our own, unreachable

    lock = std::make_unique<QLockFile>(lockPath);
    // The first instance holds the lock for its whole life; only a lock whose
    // owner process is gone counts as stale, never one that is merely old.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return;

    primary = true;
    // A socket file left by a crashed instance would make listen() fail.
    QLocalServer::removeServer(socketPath);
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    if (!server->listen(socketPath)) {
        delete server;
        server = nullptr;
    }
}

bool SingleInstance::isPrimary() const
{
    return primary;
}

bool SingleInstance::isRunning() const
{
    return !primary && lock && lock->error() == QLockFile::LockFailedError;
}

QString SingleInstance::launchActivationToken()
{
    const QString token = qEnvironmentVariable(activationTokenVariable);
    return SingleInstanceFrame::isValidActivationToken(token) ? token : QString();
}

bool SingleInstance::sendMessage(const QString& message, int timeoutMs, const QString& activationToken)
{
    if (!isRunning())
        return false;

    const QByteArray frame = SingleInstanceFrame::encode(message, activationToken);
    if (frame.isEmpty())
        return false;

    QElapsedTimer elapsed;
    elapsed.start();
    auto remaining = [&]() { return int(qMax<qint64>(0, timeoutMs - elapsed.elapsed())); };

    QLocalSocket socket;
    // The running instance may hold the lock but not listen yet: keep trying.
    for (;;) {
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(remaining()))
            break;
        socket.abort();
        if (remaining() == 0)
            return false;
        QThread::msleep(20);
    }

    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remaining()))
            return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(remaining()))
            return false;
    }
    char ack = 0;
    return socket.read(&ack, 1) == 1 && ack == ackByte;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The folder is private already; the peer check also keeps out a
        // process of another user that was handed the socket somehow.
        if (!peerIsSameUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto buffer = std::make_shared<QByteArray>();
        auto takeBytes = [this, socket, buffer]() {
            buffer->append(socket->readAll());
            QString message;
            QString activationToken;
            const SingleInstanceFrame::Result taken = SingleInstanceFrame::take(*buffer, &message, &activationToken);
            if (taken == SingleInstanceFrame::TooLong) {
                socket->abort();
                return;
            }
            if (taken == SingleInstanceFrame::NeedMore)
                return;
            buffer->clear();
            socket->write(&ackByte, 1);
            socket->flush();
            socket->disconnectFromServer();
            emit messageReceived(message, activationToken);
        };
        connect(socket, &QLocalSocket::readyRead, socket, takeBytes);
        // Bytes that came with the connection raise no further readyRead.
        if (socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(socket, takeBytes, Qt::QueuedConnection);
    }
}

void SingleInstance::setActivationWindow(QWidget* w, bool activateOnMessage)
{
    disconnect(activation);
    window = w;
    if (activateOnMessage)
        activation = connect(this, &SingleInstance::messageReceived, this,
                             [this](const QString&, const QString& activationToken) { activateWindow(activationToken); });
}

QWidget* SingleInstance::activationWindow() const
{
    return window;
}

void SingleInstance::activateWindow(const QString& activationToken)
{
    if (!window)
        return;
    // On X11 the window raises and focuses itself. A Wayland client cannot:
    // the compositor gives it focus only for an xdg-activation request that
    // carries a token of the launch the user started, here the later start's
    // token. Qt's Wayland plugin sends that request from requestActivate()
    // (QWidget::activateWindow) with the token found in XDG_ACTIVATION_TOKEN
    // where it speaks xdg-activation; Debian 12's Qt 5 plugin does not, and
    // there the compositor keeps the window where it is. The token is set
    // for this one request only and removed after it, so that no later
    // request and no child process reuses it.
    const bool withToken = SingleInstanceFrame::isValidActivationToken(activationToken);
    if (withToken)
        qputenv(activationTokenVariable, activationToken.toLatin1());
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    if (withToken)
        qunsetenv(activationTokenVariable);
}
