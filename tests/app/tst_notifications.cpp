// Notices of a window without a system tray: to the desktop's notification
// service over a private session bus, where a stand-in records them, and to
// the status bar where no service runs or the service refuses them.
#include "MainWindow.h"
#include "StatusBarNotice.h"

#include "device/DeviceList.h"
#include "protocol/tavrix_protocol.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QProcess>
#include <QStatusBar>
#include <QtTest>

#include <memory>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");

struct Notice
{
    QString appName;
    QString summary;
    QString body;
    int timeout;
};

// What a desktop's notification service offers, recording every notice.
class NotificationStandIn : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QList<Notice> received;
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("body-markup")};
    bool refuse = false;

public slots:
    QStringList GetCapabilities() { return capabilities; }

    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        Q_UNUSED(replacesId) Q_UNUSED(appIcon) Q_UNUSED(actions) Q_UNUSED(hints)
        if (refuse) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("refused"));
            return 0;
        }
        received.append({appName, summary, body, timeout});
        return uint(received.size());
    }
};

} // namespace

class TestNotifications : public QObject
{
    Q_OBJECT

private:
    QProcess bus;
    std::unique_ptr<QDBusConnection> standInBus;
    std::unique_ptr<NotificationStandIn> standIn;
    std::unique_ptr<MainWindow> window;

    bool registerStandIn()
    {
        return standInBus->registerService(service);
    }

    // The notices a test caused; the window may send its own at start (no
    // device events on this machine).
    QList<Notice> received(const QString& body) const
    {
        QList<Notice> found;
        for (const Notice& n : standIn->received)
            if (n.body == body)
                found << n;
        return found;
    }

private slots:
    void initTestCase()
    {
        // A session bus of this suite's own.
        bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        QVERIFY2(bus.waitForStarted(10000), "dbus-daemon is missing (scripts/install-deps)");
        QVERIFY(bus.waitForReadyRead(10000));
        const QByteArray address = bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        standIn = std::make_unique<NotificationStandIn>();
        standInBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("stand-in")));
        QVERIFY(standInBus->isConnected());
        QVERIFY(standInBus->registerObject(QStringLiteral("/org/freedesktop/Notifications"), standIn.get(),
                                           QDBusConnection::ExportAllSlots));
        QVERIFY(registerStandIn());

        QCOMPARE(protocol_init(DeviceList::callbacks()), 0);
        window = std::make_unique<MainWindow>(false);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanupTestCase()
    {
        // Torn down in the order things were made, each while what it is
        // registered on still runs: the bus thread then never hears of an
        // object that died after its connection or its bus daemon.
        window.reset();
        protocol_deinit();
        standInBus->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        standInBus->unregisterService(service);
        standIn.reset();
        standInBus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("stand-in"));
        QCoreApplication::processEvents();
        bus.terminate();
        bus.waitForFinished(5000);
    }

    void init()
    {
        standIn->received.clear();
        standIn->refuse = false;
        window->statusBar()->clearMessage();
    }

    void noticesGoToTheNotificationService()
    {
        window->deviceListError(QStringLiteral("no monitor"));
        QTRY_COMPARE(received(QStringLiteral("error: no monitor")).size(), 1);
        const Notice notice = received(QStringLiteral("error: no monitor")).first();
        QCOMPARE(notice.appName, QStringLiteral("Tavrix manager"));
        QCOMPARE(notice.summary, QStringLiteral("Tavrix manager"));
        QCOMPARE(notice.timeout, 10000);
        QVERIFY(!window->statusBar()->isVisible());
        QVERIFY(window->statusBar()->currentMessage().isEmpty());
    }

    void textThatLooksLikeMarkupShowsAsItIs()
    {
        // A server that reads markup gets the text escaped.
        window->deviceListError(QStringLiteral("<b>disk</b> & <a href=\"x\">co</a>"));
        QTRY_COMPARE(received(QStringLiteral("error: &lt;b&gt;disk&lt;/b&gt; &amp; &lt;a href=&quot;x&quot;&gt;co&lt;/a&gt;"))
                         .size(),
                     1);
    }

    void aRefusedNoticeGoesToTheStatusBar()
    {
        standIn->refuse = true;
        window->deviceListError(QStringLiteral("refused one"));
        QTRY_COMPARE(window->statusBar()->currentMessage(), QStringLiteral("error: refused one"));
        QVERIFY(window->statusBar()->isVisible());
    }

    // A notice wider than the bar is cut in the middle with an ellipsis
    // rather than clipped at its end, and its whole text is the bar's tooltip; line breaks read
    // as spaces. What the bar holds as its message stays whole.
    void aLongNoticeInTheStatusBarIsCutAndWholeInItsToolTip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown"); // empty: cut
        QTest::newRow("fits") << "refused one"
                              << "error: refused one";
        QTest::newRow("two lines that fit") << "one\ntwo"
                                            << "error: one two";
        QTest::newRow("long token name") << "token \"" + QString(60, QLatin1Char('W')) + "\" is gone" << QString();
        QTest::newRow("long second line") << "short\n" + QString(80, QLatin1Char('x')) << QString();
    }
    void aLongNoticeInTheStatusBarIsCutAndWholeInItsToolTip()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        auto* notice = window->statusBar()->findChild<StatusBarNotice*>();
        QVERIFY(notice);
        standIn->refuse = true;
        window->deviceListError(text);
        const QString message = QStringLiteral("error: ") + text;
        QTRY_COMPARE(window->statusBar()->currentMessage(), message);
        if (!shown.isEmpty()) {
            QCOMPARE(notice->shownText(), shown);
            QCOMPARE(window->statusBar()->toolTip(), QString());
            return;
        }
        const QString cut = notice->shownText();
        // Both ends kept, an ellipsis for what did not fit.
        const QStringList ends = cut.split(QChar(0x2026));
        QVERIFY2(ends.size() == 2 && ends.at(0).size() > 5 && ends.at(1).size() > 5, qPrintable(cut));
        QVERIFY2(message.simplified().startsWith(ends.at(0)) && message.simplified().endsWith(ends.at(1)),
                 qPrintable(cut));
        QVERIFY(window->statusBar()->fontMetrics().horizontalAdvance(cut) < window->statusBar()->width());
        QCOMPARE(window->statusBar()->toolTip(), message);
        // The tooltip goes with the notice.
        window->statusBar()->clearMessage();
        QCOMPARE(window->statusBar()->toolTip(), QString());
    }

    void withoutServiceTheStatusBarShowsWhileTheNoticeLasts()
    {
        QVERIFY(standInBus->unregisterService(service));
        // The window learns it from the bus: a notice then goes to the bar.
        QTRY_VERIFY_WITH_TIMEOUT(([this] {
                                     window->deviceListError(QStringLiteral("no service"));
                                     return window->statusBar()->currentMessage() == QStringLiteral("error: no service");
                                 }()),
                                 5000);
        QVERIFY(window->statusBar()->isVisible());
        // When the notice ends the bar goes again.
        window->statusBar()->clearMessage();
        QVERIFY(!window->statusBar()->isVisible());

        // A service that comes back takes the notices again.
        QVERIFY(registerStandIn());
        QTRY_VERIFY_WITH_TIMEOUT(([this] {
                                     window->deviceListError(QStringLiteral("back"));
                                     QTest::qWait(50);
                                     return !received(QStringLiteral("error: back")).isEmpty();
                                 }()),
                                 5000);
    }
};

QTEST_MAIN(TestNotifications)
#include "tst_notifications.moc"
