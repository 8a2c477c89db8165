/*
 * Sends desktop notices as D-Bus calls to org.freedesktop.Notifications on the session bus. The
 * constructor asks the bus daemon, with a blocking call, whether that name is owned or can be
 * started, and from then on a watcher keeps m_available current. notify() refuses at once while no
 * service is available; otherwise it sends without waiting, and an error reply comes back later as
 * notifyFailed() with the same arguments. Whether the body is escaped depends on m_bodyMarkup,
 * which askCapabilities() renews when a service takes the name.
 */
#include "DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
// The bus daemon answers at once; a bus that does not is as good as none.
constexpr int busTimeoutMs = 1000;

QDBusMessage call(const QString& method)
{
    return QDBusMessage::createMethodCall(service, path, interface, method);
}

} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus no watcher is made and m_available stays false, so notify() keeps
    // returning false and its caller has to show the text another way.
    if (!bus.isConnected())
        return;
    // Asked of the bus daemon itself, which never waits on the service.
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("NameHasOwner"));
    hasOwner << service;
    const QDBusMessage owned = bus.call(hasOwner, QDBus::Block, busTimeoutMs);
    // An error reply, or one without arguments, counts as "no owner": value(0) of an empty list is
    // an invalid QVariant, whose toBool() is false.
    m_available = owned.type() == QDBusMessage::ReplyMessage && owned.arguments().value(0).toBool();
    // A service that is not running still counts as available if the bus can start it, since the
    // first call sent to its name starts it.
    if (!m_available) {
        QDBusMessage activatable = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                                  QStringLiteral("/org/freedesktop/DBus"),
                                                                  QStringLiteral("org.freedesktop.DBus"),
                                                                  QStringLiteral("ListActivatableNames"));
        const QDBusMessage names = bus.call(activatable, QDBus::Block, busTimeoutMs);
        m_available = names.type() == QDBusMessage::ReplyMessage &&
                      names.arguments().value(0).toStringList().contains(service);
    }

    // Made even when nothing is available now, so that a notification service started later is
    // picked up.
    m_watcher = new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                m_available = !newOwner.isEmpty();
                // The new owner may be a different server with other capabilities, so the old
                // answer about markup is not kept.
                if (m_available)
                    askCapabilities();
            });
    if (m_available)
        askCapabilities();
}

void DesktopNotifier::askCapabilities()
{
    // Until the reply arrives, and also when it is an error, m_bodyMarkup keeps its previous
    // value; at first that is true, so early notices are escaped.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QStringList> reply = *w;
        if (reply.isValid())
            m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
        w->deleteLater();
    });
}

bool DesktopNotifier::notify(const QString& title, const QString& text, int milliseconds)
{
    if (!m_available)
        return false;
    // The argument types matter as much as their order: 0u goes out as the unsigned id, where 0
    // asks for a new notice instead of replacing one, and the timeout has to be a signed 32-bit
    // value.
    QDBusMessage message = call(QStringLiteral("Notify"));
    const QString body = m_bodyMarkup ? text.toHtmlEscaped() : text;
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    message << QStringLiteral("Tavrix manager") << 0u << QStringLiteral("tavrix-manager") << title << body
            << QStringList() << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("tavrix-manager")}}
            << qint32(milliseconds);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), this);
    // The reply arrives after notify() has returned, so the lambda keeps copies of the texts for
    // the fallback.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, title, text, milliseconds](QDBusPendingCallWatcher* w) {
                if (w->isError())
                    emit notifyFailed(title, text, milliseconds);
                w->deleteLater();
            });
    // True means the notice was sent, not that it was shown.
    return true;
}
