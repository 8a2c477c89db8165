#ifndef TAVRIX_DESKTOP_NOTIFIER_H
#define TAVRIX_DESKTOP_NOTIFIER_H

#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

// Shows notices through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), for desktops without a
// system tray. Knows whether such a service runs and follows it coming and
// going; calls never wait for the service.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    explicit DesktopNotifier(QObject* parent = nullptr);

    // A notification service runs (or the bus would start one).
    bool isAvailable() const { return m_available; }

    // Sends one notice; false when no service is there to take it. A service
    // that refuses it later is reported by notifyFailed().
    bool notify(const QString& title, const QString& text, int milliseconds);

signals:
    // The service did not take a notice sent by notify(): show it another way.
    void notifyFailed(const QString& title, const QString& text, int milliseconds);

private:
    void askCapabilities();

    QDBusServiceWatcher* m_watcher = nullptr;
    bool m_available = false;
    // Servers that offer "body-markup" read a subset of HTML in the text;
    // token names and labels must show as they are, so the text is escaped
    // unless the server is known to show it plain.
    bool m_bodyMarkup = true;
};

#endif
