/*
 * Test support: one virtual token process for a test.
 *
 *     TavrixTest::EmulatorProcess emu;
 *     emu.setArgs({"--attempts", "5"});
 *     QVERIFY(emu.start());
 *     QVERIFY(emu.provision("1234", "87654321"));
 *     QVERIFY(emu.ctl({"sd-remove"}));
 *     QCOMPARE(emu.status().value("mode").toString(), QString("firmware"));
 *
 * The state file lives in a temporary folder owned by the object, so a
 * stop() followed by start() brings back the same token (same serial). The
 * drives appear in $XDG_RUNTIME_DIR/tavrix-tokens unless setRuntimeDir()
 * says otherwise. The program is $TAVRIX_EMULATOR, or the one built with the
 * project. The destructor stops the process; should the test die before
 * that (crash, abort, kill), the emulator gets SIGTERM from the kernel and
 * stops by itself. That signal follows the thread that called start(), so
 * call it from a thread that lives as long as the emulator is needed.
 */
#ifndef TAVRIX_TEST_EMULATORPROCESS_H
#define TAVRIX_TEST_EMULATORPROCESS_H

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace TavrixTest {

class EmulatorProcess : public QObject {
    Q_OBJECT
public:
    explicit EmulatorProcess(QObject* parent = nullptr);
    ~EmulatorProcess() override;

    // The emulator program: $TAVRIX_EMULATOR or the project's build.
    static QString program();

    // Extra arguments of `start` (for example {"--mode", "loader"}).
    void setArgs(const QStringList& args) { m_args = args; }
    QStringList args() const { return m_args; }
    // Default: $XDG_RUNTIME_DIR.
    void setRuntimeDir(const QString& dir) { m_runtimeDir = dir; }
    QString runtimeDir() const;
    // Default: token.state in the object's temporary folder.
    void setStatePath(const QString& path) { m_statePath = path; }
    QString statePath() const;
    QString folder() const;           // the temporary folder
    QString socketFolder() const;     // <runtime>/tavrix-tokens

    // Starts the process and waits until it printed "ready".
    bool start(int timeoutMs = 15000);
    // SIGTERM and wait for a clean exit (sockets removed, unplug logged).
    bool stop(int timeoutMs = 15000);
    // SIGKILL: the process ends at once, as in a crash. Its socket files stay
    // behind, as after a crash, until the same token is started again.
    void kill();
    bool isRunning() const;
    qint64 processId() const;
    // Waits until the process ended by itself (after a signal sent by the test).
    bool waitForExit(int timeoutMs = 15000);
    int exitCode() const { return m_exitCode; }
    QByteArray standardError();

    // `provision` with PINs on standard input; works stopped or running.
    bool provision(const QString& userPin, const QString& adminPin, const QString& alarmPin = QString(),
                   const QString& name = QString(), const QStringList& extraArgs = QStringList());
    // `ctl --state FILE args...`; true on exit code 0. `output` gets stdout.
    bool ctl(const QStringList& args, QString* output = nullptr, int* exitCode = nullptr);
    // `ctl status` parsed; empty when it fails.
    QJsonObject status();
    // The token's serial as 24 hex digits (from the running token, else the last known).
    QString serialHex();
    // Paths of the drive sockets that exist now.
    QStringList drivePaths() const;
    // Waits until exactly `count` drive sockets of this token exist.
    bool waitForDrives(int count, int timeoutMs = 15000);

    // Runs the program with `args` (and `input` on stdin); returns its exit
    // code, or -1 when it could not run or timed out.
    int runTool(const QStringList& args, const QByteArray& input = QByteArray(), QByteArray* out = nullptr,
                QByteArray* err = nullptr, int timeoutMs = 15000) const;

private:
    void collectStderr();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    QStringList m_args;
    QString m_runtimeDir;
    QString m_statePath;
    QString m_serial;
    QByteArray m_stderr;
    QString m_stderrPath;   // the emulator's standard error, in the temporary folder
    qint64 m_stderrRead = 0;
    int m_exitCode = -1;
};

} // namespace TavrixTest

#endif
