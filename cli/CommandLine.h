#ifndef TAVRIXCTL_COMMAND_LINE_H
#define TAVRIXCTL_COMMAND_LINE_H

#include <QCoreApplication>
#include <QString>
#include <QStringList>

// The tool's arguments: one subcommand and its options. PINs are never
// arguments; --pin-fd names a descriptor to read one from.
class CommandLine
{
    Q_DECLARE_TR_FUNCTIONS(CommandLine)

public:
    bool parse(const QStringList& arguments);

    QString error() const { return m_error; }
    QString command() const { return m_command; }
    QString serial() const { return m_serial; }
    bool json() const { return m_json; }
    bool help() const { return m_help; }
    bool version() const { return m_version; }
    int pinFd() const { return m_pinFd; }
    // The words after the command (corpdb: the subcommand and the file).
    QStringList operands() const { return m_operands; }

    static QString usage();

private:
    bool fail(const QString& error);

    QString m_error;
    QString m_command;
    QString m_serial;
    bool m_json = false;
    bool m_help = false;
    bool m_version = false;
    int m_pinFd = -1;
    QStringList m_operands;
};

#endif
