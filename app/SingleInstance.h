#ifndef TAVRIX_SINGLE_INSTANCE_H
#define TAVRIX_SINGLE_INSTANCE_H

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;
class QWidget;

// Keeps one running program per user and per program file: the first start
// takes a lock file and listens on a local socket in the user's private
// runtime folder; later starts hand their message to it and end. A lock or
// socket left behind by a crashed instance is cleaned up by the next start.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // Identifies the instance by the running program's absolute path.
    explicit SingleInstance(QObject* parent = nullptr);
    // Identifies the instance by `programPath` (tests stand in for a program).
    explicit SingleInstance(const QString& programPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this object owns the lock and receives the messages.
    bool isPrimary() const;
    // True when another live instance holds the lock.
    bool isRunning() const;

    // Delivers `message` and, when valid, `activationToken` to the running
    // instance; false when there is none or it did not take the message
    // within `timeoutMs`.
    bool sendMessage(const QString& message, int timeoutMs, const QString& activationToken = QString());

    // The activation token this process was launched with
    // (XDG_ACTIVATION_TOKEN, as launchers set it on Wayland); empty when
    // none or not a valid token.
    static QString launchActivationToken();

    // The window brought to the front on every message when `activateOnMessage`.
    void setActivationWindow(QWidget* window, bool activateOnMessage = true);
    QWidget* activationWindow() const;

    // Files used for `programPath` by the current user.
    static QString identifierFor(const QString& programPath);
    static QString lockFilePathFor(const QString& programPath);
    static QString socketPathFor(const QString& programPath);

public slots:
    // Un-minimizes, shows, raises and focuses the activation window, asking
    // the compositor for activation with `activationToken` where one came.
    void activateWindow(const QString& activationToken = QString());

signals:
    // `activationToken` is the later start's activation token, or empty.
    void messageReceived(const QString& message, const QString& activationToken);

private slots:
    void acceptConnections();

private:
    void start(const QString& programPath);

    QString socketPath;
    std::unique_ptr<QLockFile> lock;
    QLocalServer* server = nullptr;
    bool primary = false;
    QPointer<QWidget> window;
    QMetaObject::Connection activation;
};

#endif
