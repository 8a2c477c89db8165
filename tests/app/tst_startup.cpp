#include "SingleInstance.h"

#include <QFileInfo>
#include <QProcess>
#include <QTranslator>
#include <QtTest>

#include <memory>

#include <sys/resource.h>

// Start-up of the built program (its test build with the start-up probe),
// run as a process on the offscreen platform, which has no system tray.
class TestStartup : public QObject
{
    Q_OBJECT

private:
    const QString program = QStringLiteral(TAVRIX_MANAGER_PROBE);

    std::unique_ptr<QProcess> launch(const QMap<QString, QString>& extraEnv = {})
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
            env.insert(it.key(), it.value());
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(program, QStringList());
        return p;
    }

    // Lines of the probe up to and including the first that starts with `prefix`.
    static QStringList readUntil(QProcess& p, const QString& prefix, int timeoutMs = 20000)
    {
        QStringList lines;
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < timeoutMs) {
            while (p.canReadLine()) {
                lines << QString::fromUtf8(p.readLine()).trimmed();
                if (lines.last().startsWith(prefix))
                    return lines;
            }
            if (p.state() == QProcess::NotRunning && !p.canReadLine())
                break;
            p.waitForReadyRead(100);
        }
        return lines;
    }

    static void stop(QProcess& p)
    {
        p.kill();
        p.waitForFinished(5000);
    }

private slots:
    void init()
    {
        // Each start-up begins with no instance running.
        QFile::remove(SingleInstance::lockFilePathFor(program));
        QFile::remove(SingleInstance::socketPathFor(program));
    }

    void withoutTrayWarnsOnceThenShowsTheCentredWindow()
    {
        auto p = launch({{QStringLiteral("TAVRIX_PROBE_CLOSE"), QStringLiteral("1")}});
        const QStringList lines = readUntil(*p, QStringLiteral("window|"));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), QStringLiteral("box|Tavrix manager|System tray not found on this system.|OK"));

        const QStringList w = lines.at(1).split('|');
        QCOMPARE(w.value(1), QStringLiteral("Tavrix manager"));
        const QStringList g = w.value(2).split(',');
        const QStringList s = w.value(3).split(',');
        QCOMPARE(g.size(), 4);
        // Centred by the form's 396 x 646 before its layout fits it to the
        // (here empty) panel; the top left corner stays where it was put.
        // The offscreen screen (800 x 600) is lower than the form, so the
        // top lies above the screen, and that platform moves such a window
        // down by its frame at each change of its geometry (the first show;
        // the status bar coming up with a notice, such as the one about
        // missing device events): a few pixels off. Centring by the fitted
        // panel instead would put it some 180 pixels lower.
        // On Wayland the compositor places the window; the program does not try.
        if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QLatin1String("wayland"))) {
            QCOMPARE(g.at(0).toInt(), (s.value(0).toInt() - 396) / 2);
            const int centredTop = (s.value(1).toInt() - 646) / 2;
            const int frameTop = w.value(7).section('=', 1).toInt();
            QVERIFY2(g.at(1).toInt() >= centredTop && g.at(1).toInt() <= centredTop + 4 * frameTop,
                     qPrintable(lines.at(1)));
        }
        QVERIFY(g.at(3).toInt() < 646);
        QCOMPARE(w.value(4), QStringLiteral("fixed=1"));
        QCOMPARE(w.value(5), QStringLiteral("maximize=0"));
        QCOMPARE(w.value(6), QStringLiteral("quit=0")); // no tray: File keeps only Close

        // Closing the only window ends the program.
        QVERIFY(p->waitForFinished(15000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
        QVERIFY(p->readAll().trimmed().isEmpty()); // the warning came once only
    }

    void runningProgramIsNotDumpableAndWritesNoCore()
    {
        // Started with core files allowed, as from a shell with
        // `ulimit -c unlimited`: the program must refuse them itself.
        struct rlimit saved = {};
        QCOMPARE(getrlimit(RLIMIT_CORE, &saved), 0);
        struct rlimit allowed = saved;
        allowed.rlim_cur = allowed.rlim_max;
        QVERIFY(allowed.rlim_cur > 0);
        QCOMPARE(setrlimit(RLIMIT_CORE, &allowed), 0);
        auto p = launch({{QStringLiteral("TAVRIX_PROBE_HYGIENE"), QStringLiteral("1")},
                         {QStringLiteral("TAVRIX_PROBE_CLOSE"), QStringLiteral("1")}});
        setrlimit(RLIMIT_CORE, &saved);

        const QStringList lines = readUntil(*p, QStringLiteral("hygiene|"));
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.last(), QStringLiteral("hygiene|dumpable=0|core=0,0"));
        readUntil(*p, QStringLiteral("window|"));
        QVERIFY(p->waitForFinished(15000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
    }

    // The second start is launched as a Wayland launcher does, with an
    // activation token; the running instance asks for activation with it,
    // and neither its own launch token nor the second one stays behind.
    void secondStartWakesTheRunningOneAndEnds()
    {
        auto first = launch({{QStringLiteral("TAVRIX_PROBE_HIDE"), QStringLiteral("1")},
                             {QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("first-launch")}});
        const QStringList shown = readUntil(*first, QStringLiteral("window|"));
        QVERIFY(shown.last().startsWith(QStringLiteral("window|")));
        QVERIFY2(shown.last().endsWith(QStringLiteral("|token=")), qPrintable(shown.last())); // spent on the first show

        // The first now sits hidden and minimized, as in the tray.
        QElapsedTimer elapsed;
        elapsed.start();
        auto second = launch({{QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("second-launch")}});
        QVERIFY(second->waitForFinished(15000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY2(elapsed.elapsed() < 5000, "the second start did not end at once");
        QCOMPARE(second->readAll(), QByteArray()); // no box, no window

        QCOMPARE(readUntil(*first, QStringLiteral("restored")).value(0),
                 QStringLiteral("restored|token at show=second-launch|token now="));
        stop(*first);
    }

    void aCrashedInstanceDoesNotBlockTheNextStart()
    {
        auto crashed = launch();
        QVERIFY(readUntil(*crashed, QStringLiteral("window|")).last().startsWith(QStringLiteral("window|")));
        stop(*crashed); // killed: lock file and socket stay behind
        QVERIFY(QFileInfo::exists(SingleInstance::lockFilePathFor(program)));
        QVERIFY(QFileInfo::exists(SingleInstance::socketPathFor(program)));

        auto next = launch();
        const QStringList lines = readUntil(*next, QStringLiteral("window|"));
        QVERIFY2(!lines.isEmpty() && lines.last().startsWith(QStringLiteral("window|")), "the next start did not run");
        // And it is the running instance now: a third start wakes it.
        auto third = launch();
        QVERIFY(third->waitForFinished(15000));
        QCOMPARE(third->exitCode(), 0);
        stop(*next);
    }

    void failingProtocolLibraryEndsWithCodeOne_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("invalid device") << 3 << QStringLiteral("Failed to initialize protocol lib, error: ");
        QTest::newRow("code without text") << 99 << QStringLiteral("Failed to initialize protocol lib, error: ");
    }

    void failingProtocolLibraryEndsWithCodeOne()
    {
        QFETCH(int, code);
        QFETCH(QString, message);
        auto p = launch({{QStringLiteral("TAVRIX_PROBE_INIT_ERROR"), QString::number(code)}});
        QVERIFY(p->waitForFinished(15000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 1);
        const QStringList lines = QString::fromUtf8(p->readAll()).trimmed().split('\n');
        // Only the critical box, never the tray warning or the window.
        QCOMPARE(lines.size(), 1);
        const QStringList box = lines.at(0).split('|');
        QCOMPARE(box.value(0), QStringLiteral("box"));
        QCOMPARE(box.value(1), QStringLiteral("Critical error"));
        QVERIFY2(box.value(2).startsWith(message), qPrintable(box.value(2)));
        if (code == 99)
            QCOMPARE(box.value(2), message);
        else
            QVERIFY(box.value(2).size() > message.size());
        QCOMPARE(box.value(3), QStringLiteral("Close"));
    }

    void russianLocaleLoadsTheTranslators()
    {
        // Qt's own catalogue says how a Russian Close button reads.
        QTranslator qt;
        QVERIFY(qt.load(QStringLiteral("qt_ru"), QStringLiteral(TAVRIX_QT_TRANSLATIONS)));
        const QString close = qt.translate("QPlatformTheme", "Close");
        QVERIFY(!close.isEmpty() && close != QStringLiteral("Close"));
        // The program's own catalogue, compiled into it, says how its title reads.
        QTranslator own;
        QVERIFY(own.load(QStringLiteral("Tavrix_manager_ru"), QStringLiteral(":/translations")));
        const QString title = own.translate("main", "Critical error");
        QVERIFY(!title.isEmpty() && title != QStringLiteral("Critical error"));

        auto p = launch({{QStringLiteral("LANG"), QStringLiteral("ru_RU.UTF-8")},
                         {QStringLiteral("LC_ALL"), QString()},
                         {QStringLiteral("LANGUAGE"), QString()},
                         {QStringLiteral("TAVRIX_PROBE_INIT_ERROR"), QStringLiteral("3")}});
        QVERIFY(p->waitForFinished(15000));
        QCOMPARE(p->exitCode(), 1);
        const QStringList box = QString::fromUtf8(p->readAll()).trimmed().split('|');
        QCOMPARE(box.value(1), title);
        QCOMPARE(box.value(3), close);
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
