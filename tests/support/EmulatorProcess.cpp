/*
 * Runs one emulator as a child process and drives it from a test. start() launches it with the
 * state file and runtime folder, then reads its standard output until a "ready" line and remembers
 * the token's serial. Provisioning and control go through separate short runs of the same program,
 * which are tied to the running one by the state path. Drives are found by looking for socket
 * files whose names begin with the serial. The emulator's messages go to a log file that is read
 * piece by piece into one buffer, which also receives the errors of failed tool runs.
 */
#include "EmulatorProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace TavrixTest {

namespace {

// The emulator must not outlive the test that started it, even when the test
// crashes, aborts or is killed before its destructors run: a leftover token
// keeps its drives in the suite's socket folder and takes transport slots
// from later tests. The kernel sends the child SIGTERM when the thread that
// started it ends, and the emulator then stops as cleanly as on stop().
class ChildOfThisThread : public QProcess {
public:
    // Taken in the parent before the fork, so the child can compare it with getppid() later.
    ChildOfThisThread() : m_parentPid(::getpid()) {}

protected:
    // QProcess calls this in the child between fork and exec. The death signal setting survives
    // the exec, so it covers the emulator itself.
    void setupChildProcess() override
    {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before the request above took effect.
        if (::getppid() != m_parentPid)
            ::_exit(127);
    }

private:
    pid_t m_parentPid;
};

} // namespace

EmulatorProcess::EmulatorProcess(QObject* parent) : QObject(parent), m_dir(new QTemporaryDir) {}

// The body runs before the members are destroyed, so the process is gone before m_dir removes the
// folder with its state and log. stop() also returns false for an unclean exit; kill() then finds
// no process and does nothing.
EmulatorProcess::~EmulatorProcess()
{
    if (isRunning() && !stop())
        kill();
}

QString EmulatorProcess::program()
{
    QString env = qEnvironmentVariable("TAVRIX_EMULATOR");
    if (!env.isEmpty())
        return env;
#ifdef TAVRIX_EMULATOR_PATH
    return QStringLiteral(TAVRIX_EMULATOR_PATH);
#else
    // A bare name, which QProcess looks up in PATH.
    return QStringLiteral("tavrix-token-emulator");
#endif
}

QString EmulatorProcess::runtimeDir() const
{
    if (!m_runtimeDir.isEmpty())
        return m_runtimeDir;
    return qEnvironmentVariable("XDG_RUNTIME_DIR");
}

QString EmulatorProcess::statePath() const
{
    if (!m_statePath.isEmpty())
        return m_statePath;
    return m_dir->filePath(QStringLiteral("token.state"));
}

QString EmulatorProcess::folder() const
{
    return m_dir->path();
}

QString EmulatorProcess::socketFolder() const
{
    return runtimeDir() + QStringLiteral("/tavrix-tokens");
}

bool EmulatorProcess::isRunning() const
{
    // A process that is still starting counts as running.
    return m_process && m_process->state() != QProcess::NotRunning;
}

qint64 EmulatorProcess::processId() const
{
    return m_process ? m_process->processId() : 0;
}

// Sends no signal itself. On a timeout the process stays held, so a later stop() or kill() still
// works. A process ended by a signal gives exit code -1.
bool EmulatorProcess::waitForExit(int timeoutMs)
{
    if (!m_process)
        return true;
    if (m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(timeoutMs))
        return false;
    collectStderr();
    m_exitCode = m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    m_process.reset();
    return true;
}

void EmulatorProcess::collectStderr()
{
    // The emulator writes its messages to a file, not a pipe: a pipe that the
    // test does not drain (no event loop while it talks to the drives) would
    // fill up and stall the token on its next message.
    QFile log(m_stderrPath);
    // m_stderrRead is the offset already copied: after 300 bytes have been read, the next call
    // starts at byte 300 and adds only what follows.
    if (m_stderrPath.isEmpty() || !log.open(QIODevice::ReadOnly) || !log.seek(m_stderrRead))
        return;
    const QByteArray more = log.readAll();
    m_stderrRead += more.size();
    m_stderr += more;
}

QByteArray EmulatorProcess::standardError()
{
    collectStderr();
    return m_stderr;
}

bool EmulatorProcess::start(int timeoutMs)
{
    if (isRunning())
        return true;
    if (!m_dir->isValid() || runtimeDir().isEmpty())
        return false;
    m_process.reset(new ChildOfThisThread);
    collectStderr();  // whatever an earlier run left unread
    m_stderrPath = m_dir->filePath(QStringLiteral("emulator.stderr"));
    // Append keeps the offset in m_stderrRead valid across restarts; truncating the log would
    // leave it pointing past the new output.
    m_process->setStandardErrorFile(m_stderrPath, QIODevice::Append);
    m_process->setProgram(program());
    QStringList arguments{QStringLiteral("start"), QStringLiteral("--state"), statePath(),
                          QStringLiteral("--runtime-dir"), runtimeDir()};
    arguments += m_args;
    m_process->setArguments(arguments);
    m_process->start();
    if (!m_process->waitForStarted(timeoutMs)) {
        m_process.reset();
        return false;
    }
    // Counted afresh once the process has started, so start() can take longer than timeoutMs in
    // total.
    QDeadlineTimer deadline(timeoutMs);
    QByteArray line;
    while (!deadline.hasExpired()) {
        // Lines already buffered are checked first, since waitForReadyRead() waits for new data.
        // The wait is kept at 1 ms or more because -1 would mean no time limit.
        if (m_process->canReadLine() || m_process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            while (m_process->canReadLine()) {
                line = m_process->readLine().trimmed();
                if (line == "ready") {
                    // Called for its side effect: it stores the serial that drivePaths() needs,
                    // and which stays known after the process ends.
                    serialHex();
                    return true;
                }
            }
        }
        if (m_process->state() == QProcess::NotRunning)
            break;
    }
    collectStderr();
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_exitCode = m_process->exitCode();
    collectStderr();
    return false;
}

// True only for exit code 0, or when there is nothing to stop. On a timeout the process is left
// running and held, so the caller can follow with kill().
bool EmulatorProcess::stop(int timeoutMs)
{
    if (!m_process)
        return true;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(timeoutMs)) {
            collectStderr();
            return false;
        }
    }
    collectStderr();
    m_exitCode = m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    m_process.reset();
    return m_exitCode == 0;
}

void EmulatorProcess::kill()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(10000);
    }
    collectStderr();
    m_exitCode = -1;
    m_process.reset();
}

// timeoutMs applies to the start and to the run separately. If either times out, `out` and `err`
// are left untouched; after a crash they are filled although the result is -1.
int EmulatorProcess::runTool(const QStringList& args, const QByteArray& input, QByteArray* out, QByteArray* err,
                             int timeoutMs) const
{
    QProcess p;
    p.start(program(), args);
    if (!p.waitForStarted(timeoutMs))
        return -1;
    if (!input.isEmpty())
        p.write(input);
    // Gives the tool end of file on its standard input once the pending input is written; a tool
    // that reads to the end would otherwise wait until the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool EmulatorProcess::provision(const QString& userPin, const QString& adminPin, const QString& alarmPin,
                                const QString& name, const QStringList& extraArgs)
{
    QStringList args{QStringLiteral("provision"), QStringLiteral("--state"), statePath()};
    if (!name.isEmpty())
        args << QStringLiteral("--name") << name;
    args += extraArgs;
    // One PIN per line, in fixed order: "1234" and "87654321" become "1234\n87654321\n", and an
    // alarm PIN adds a third line.
    QByteArray input = userPin.toUtf8() + '\n' + adminPin.toUtf8() + '\n';
    if (!alarmPin.isEmpty())
        input += alarmPin.toUtf8() + '\n';
    QByteArray err;
    int code = runTool(args, input, nullptr, &err);
    input.fill('\0');
    // Added straight to the buffer without moving m_stderrRead, which counts bytes of the log file
    // only.
    if (code != 0)
        m_stderr += err;
    return code == 0;
}

bool EmulatorProcess::ctl(const QStringList& args, QString* output, int* exitCode)
{
    QByteArray out, err;
    int code = runTool(QStringList{QStringLiteral("ctl"), QStringLiteral("--state"), statePath()} + args, QByteArray(),
                       &out, &err);
    if (output)
        *output = QString::fromUtf8(out);
    if (exitCode)
        *exitCode = code;
    if (code != 0)
        m_stderr += err;
    return code == 0;
}

QJsonObject EmulatorProcess::status()
{
    QString out;
    if (!ctl({QStringLiteral("status")}, &out))
        return QJsonObject();
    // Output that is not a JSON object also ends as an empty object here.
    QJsonDocument doc = QJsonDocument::fromJson(out.toUtf8());
    return doc.object();
}

// Asks the running token on each call; if that fails, the last known serial is kept.
QString EmulatorProcess::serialHex()
{
    if (isRunning()) {
        QString s = status().value(QStringLiteral("serial")).toString();
        if (!s.isEmpty())
            m_serial = s;
    }
    return m_serial;
}

QStringList EmulatorProcess::drivePaths() const
{
    QStringList out;
    if (m_serial.isEmpty())
        return out;
    QDir dir(socketFolder());
    // QDir lists sockets only with the System filter. A match means that the file exists, not that
    // a process is listening on it.
    for (const QFileInfo& fi : dir.entryInfoList({m_serial + QStringLiteral("-*.sock")}, QDir::System | QDir::Files, QDir::Name))
        out << fi.absoluteFilePath();
    return out;
}

bool EmulatorProcess::waitForDrives(int count, int timeoutMs)
{
    if (m_serial.isEmpty())
        serialHex();
    QDeadlineTimer deadline(timeoutMs);
    // The count is checked before the deadline, so a timeout of 0 still looks once. While the
    // serial is unknown the list is empty, and only a count of 0 can match.
    for (;;) {
        if (drivePaths().size() == count)
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}

} // namespace TavrixTest
