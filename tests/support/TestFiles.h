/*
 * Test support: whole files written and read in one call, for the fixtures
 * and the checks of the suites that work on real files.
 */
#ifndef TAVRIX_TEST_TESTFILES_H
#define TAVRIX_TEST_TESTFILES_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace TavrixTest {

// Writes `data` as the whole file, making the folders above it as needed.
inline bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// The whole file; empty when it cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace TavrixTest

#endif
