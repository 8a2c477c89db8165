/*
 * Test support for the tavrixctl suites: runs the built tool as a process,
 * in the language of the test, with what it reads on standard input.
 * TAVRIXCTL_PATH names the tool (a compile definition of each suite).
 */
#ifndef TAVRIX_TEST_CLITESTSUPPORT_H
#define TAVRIX_TEST_CLITESTSUPPORT_H

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace CliTest {

struct Run
{
    int exitCode = -1; // -1: did not start, crashed or hung
    QByteArray out;
    QByteArray err;
};

// The test's environment with LANG=`lang` the only locale setting; a
// non-empty `runtime` replaces the runtime folder where virtual tokens are
// looked for.
inline QProcessEnvironment environment(const QString& lang = QStringLiteral("C"), const QString& runtime = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), lang);
    if (!runtime.isEmpty())
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return env;
}

// Runs tavrixctl to its end; texts are in English unless `lang` says other.
inline Run tavrixctl(const QStringList& args, const QByteArray& input = QByteArray(),
                     const QString& lang = QStringLiteral("C"), const QString& runtime = QString())
{
    QProcess process;
    process.setProcessEnvironment(environment(lang, runtime));
    process.start(QStringLiteral(TAVRIXCTL_PATH), args);
    Run run;
    if (!process.waitForStarted(10000))
        return run;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace CliTest

#endif
