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
    // The action of a command that has them ("list" of auth).
    QString action() const { return m_action; }
    QString serial() const { return m_serial; }
    bool json() const { return m_json; }
    bool help() const { return m_help; }
    bool version() const { return m_version; }
    int pinFd() const { return m_pinFd; }
    // The words after the command (corpdb: the subcommand and the file;
    // encrypt, decrypt: the chosen files and folders).
    QStringList operands() const { return m_operands; }
    // update-firmware: the image file.
    QString file() const { return m_file; }

    // encrypt and decrypt. Key kinds as CryptographicKeyType numbers:
    // 1 random, 2 synchro (keyId = key number), 4 corporate (keyId = group).
    int keyKind() const { return m_keyKind; }
    int keyId() const { return m_keyId; }
    QString outputDirectory() const { return m_outputDirectory; }
    QString pattern() const { return m_pattern; }
    bool recursive() const { return m_recursive; }
    QString extension() const { return m_extension; }
    bool keepExtension() const { return m_keepExtension; }

    static QString usage();

private:
    bool fail(const QString& error);
    bool parseKey(const QString& keyText);
    bool checkFileOptions();

    QString m_error;
    QString m_command;
    QString m_action;
    QString m_serial;
    bool m_json = false;
    bool m_help = false;
    bool m_version = false;
    int m_pinFd = -1;
    QStringList m_operands;
    int m_keyKind = 0;
    int m_keyId = 0;
    QString m_outputDirectory;
    QString m_pattern;
    bool m_recursive = false;
    QString m_extension = QStringLiteral("crypt");
    bool m_extensionGiven = false;
    bool m_keepExtension = false;
    bool m_patternGiven = false;
    QString m_file;
};

#endif
