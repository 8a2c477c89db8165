#ifndef TAVRIX_TESTS_FAULT_TEST_SUPPORT_H
#define TAVRIX_TESTS_FAULT_TEST_SUPPORT_H

// Helpers of the fault suites: tavrixctl as a child process, listings of
// output folders (hidden temporaries included) and the one wait they all use.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace FaultTest {

// Every file and folder below `root`, relative and sorted, hidden ones
// included: a temporary left behind by a failed write shows up here.
inline QStringList tree(const QString& root)
{
    QStringList names;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(root).relativeFilePath(it.next());
    names.sort();
    return names;
}

// The English texts of the tool, whatever the developer's locale.
inline QProcessEnvironment plainEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    return env;
}

// Commands of `opcode` that a --trace log shows answered.
inline int tracedCommands(const QByteArray& log, int opcode)
{
    return log.count(QByteArray("opcode 0x") + QByteArray::number(opcode, 16).toUpper() + ",");
}

struct ToolRun
{
    bool finished = false; // ended by itself within the limit
    bool crashed = false;  // ended by a signal
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Waits for a started tool: generous limit, the tool is killed past it.
inline ToolRun finish(QProcess& process, int limitMs = 90000)
{
    ToolRun run;
    // It may have ended already, while the test waited for something else.
    run.finished = process.state() == QProcess::NotRunning || process.waitForFinished(limitMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(10000);
    }
    run.crashed = run.finished && process.exitStatus() != QProcess::NormalExit;
    run.exitCode = run.finished && !run.crashed ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

#ifdef TAVRIXCTL_PATH
// Starts tavrixctl with `input` on standard input (closed after it).
inline bool startTool(QProcess& process, const QStringList& args, const QByteArray& input = QByteArray())
{
    process.setProcessEnvironment(plainEnvironment());
    process.start(QStringLiteral(TAVRIXCTL_PATH), args);
    if (!process.waitForStarted(10000))
        return false;
    process.write(input);
    process.closeWriteChannel();
    return true;
}

inline ToolRun tavrixctl(const QStringList& args, const QByteArray& input = QByteArray(), int limitMs = 90000)
{
    QProcess process;
    if (!startTool(process, args, input))
        return ToolRun();
    return finish(process, limitMs);
}
#endif

} // namespace FaultTest

#endif
