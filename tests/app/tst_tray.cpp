// The tray of the built program (its test build with the start-up probe) on
// X11 and as a Wayland client. Qt shows a tray icon through the
// StatusNotifierItem protocol where a watcher (org.kde.StatusNotifierWatcher)
// is on the session bus; the suite runs its own session bus, X server and
// headless Weston compositor, with a stand-in watcher that records the items
// registering, and without one, where the program takes its no-tray path.
#include "SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <memory>

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

// What a desktop's tray host offers to tray icons, recording every item.
class WatcherStandIn : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)

public:
    // Each item as "<sender's unique name>|<service or path it gave>".
    QStringList items;

    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredItems() const { return items; }

public slots:
    void RegisterStatusNotifierItem(const QString& serviceOrPath)
    {
        items << message().service() + QLatin1Char('|') + serviceOrPath;
        emit StatusNotifierItemRegistered(serviceOrPath);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();
};

} // namespace

class TestTray : public QObject
{
    Q_OBJECT

private:
    const QString program = QStringLiteral(TAVRIX_MANAGER_PROBE);
    QProcess bus;
    QProcess xserver;
    QProcess weston;
    QString busAddress;
    QString xDisplay;
    QString waylandSocket;
    std::unique_ptr<QDBusConnection> watcherBus;
    WatcherStandIn watcher;

    // Reads one line from `p` while letting this process's events (the
    // stand-in's D-Bus calls) in.
    static QString readLine(QProcess& p, int timeoutMs = 20000)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!p.canReadLine() && p.state() != QProcess::NotRunning && elapsed.elapsed() < timeoutMs)
            QTest::qWait(10);
        return QString::fromUtf8(p.readLine()).trimmed();
    }

    static void stop(QProcess& p)
    {
        p.kill();
        p.waitForFinished(5000);
    }

    // Servers get to remove their sockets and lock files.
    static void stopServer(QProcess& p)
    {
        p.terminate();
        if (!p.waitForFinished(5000))
            stop(p);
    }

private slots:
    void initTestCase()
    {
        // A session bus of this suite's own.
        bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        QVERIFY2(bus.waitForStarted(10000), "dbus-daemon is missing (scripts/install-deps)");
        QVERIFY(bus.waitForReadyRead(10000));
        busAddress = QString::fromUtf8(bus.readLine().trimmed());
        QVERIFY(!busAddress.isEmpty());
        watcherBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(busAddress, QStringLiteral("watcher-stand-in")));
        QVERIFY(watcherBus->isConnected());
        QVERIFY(watcherBus->registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties
                                               | QDBusConnection::ExportAllSignals));

        // An X server on a free display, which it names on its standard output.
        xserver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        xserver.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        QVERIFY2(xserver.waitForStarted(10000), "Xvfb is missing (scripts/install-deps)");
        const QString number = readLine(xserver, 20000);
        QVERIFY2(!number.isEmpty(), "Xvfb named no display");
        xDisplay = QLatin1Char(':') + number;

        // A headless Weston on a socket in this suite's runtime folder.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QVERIFY(!runtime.isEmpty());
        waylandSocket = runtime + QStringLiteral("/tray-wayland");
        QFile::remove(waylandSocket);
        weston.setProcessChannelMode(QProcess::MergedChannels);
        weston.start(QStringLiteral("weston"), {"--backend=headless-backend.so", "--socket=tray-wayland",
                                                "--idle-time=0", "--no-config"});
        QVERIFY2(weston.waitForStarted(10000), "weston is missing (scripts/install-deps)");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(waylandSocket).exists(), 20000);
    }

    void cleanupTestCase()
    {
        stopServer(weston);
        stopServer(xserver);
        // The stand-in leaves its connection before the connection and the
        // bus daemon go, so the bus thread never hears of it afterwards.
        watcherBus->unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        watcherBus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("watcher-stand-in"));
        QCoreApplication::processEvents();
        stopServer(bus);
    }

    void init()
    {
        // Each start begins with no instance running.
        QFile::remove(SingleInstance::lockFilePathFor(program));
        QFile::remove(SingleInstance::socketPathFor(program));
        watcher.items.clear();
    }

    void trayWhereAWatcherRuns_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("withWatcher");
        QTest::newRow("X11, watcher") << "xcb" << true;
        QTest::newRow("X11, no watcher") << "xcb" << false;
        QTest::newRow("Wayland, watcher") << "wayland" << true;
        QTest::newRow("Wayland, no watcher") << "wayland" << false;
    }
    void trayWhereAWatcherRuns()
    {
        QFETCH(QString, platform);
        QFETCH(bool, withWatcher);
        if (withWatcher)
            QVERIFY(watcherBus->registerService(watcherService));
        else
            QVERIFY(!watcherBus->interface()->isServiceRegistered(watcherService).value()
                    || watcherBus->unregisterService(watcherService));

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        env.insert(QStringLiteral("DISPLAY"), xDisplay);
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandSocket);
        // The desktop is named by nothing but the watcher.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                                 "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "QT_QPA_PLATFORMTHEME"})
            env.remove(QString::fromLatin1(name));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(program, QStringList());
        QVERIFY(p.waitForStarted(10000));

        QStringList lines;
        while (lines.isEmpty() || !lines.last().startsWith(QStringLiteral("window|"))) {
            const QString line = readLine(p);
            if (line.isEmpty())
                break;
            lines << line;
        }
        QVERIFY2(!lines.isEmpty() && lines.last().startsWith(QStringLiteral("window|")), qPrintable(lines.join('\n')));
        const QString quitShown = lines.last().section('|', 6, 6);
        if (withWatcher) {
            // A tray: no warning, the window lives on in it (File offers Quit)
            // and the icon registered its item with the watcher, from the
            // program's own connection.
            QCOMPARE(lines.size(), 1);
            QCOMPARE(quitShown, QStringLiteral("quit=1"));
            QTRY_COMPARE_WITH_TIMEOUT(watcher.items.size(), 1, 10000);
            const QString sender = watcher.items.at(0).section('|', 0, 0);
            QCOMPARE(watcherBus->interface()->servicePid(sender).value(), uint(p.processId()));
            QVERIFY2(!watcher.items.at(0).section('|', 1).isEmpty(), qPrintable(watcher.items.at(0)));
        } else {
            // The no-tray path: told once, Quit hidden, nothing registered.
            QCOMPARE(lines.size(), 2);
            QCOMPARE(lines.at(0), QStringLiteral("box|Tavrix manager|System tray not found on this system.|OK"));
            QCOMPARE(quitShown, QStringLiteral("quit=0"));
            QVERIFY(watcher.items.isEmpty());
        }
        QCOMPARE(lines.last().section('|', 1, 1), QStringLiteral("Tavrix manager"));
        stop(p);
    }
};

QTEST_GUILESS_MAIN(TestTray)
#include "tst_tray.moc"
