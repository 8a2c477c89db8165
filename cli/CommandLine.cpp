#include "CommandLine.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

const QStringList kCommands = {"list", "info", "events", "ping", "corpdb"};

} // namespace

QString CommandLine::usage()
{
    return tr("Usage: tavrixctl <command> [options]\n"
              "\n"
              "Commands:\n"
              "  list                 every attached token: slots, serial, mode, firmware version, name\n"
              "  info                 device, security, storage and read-only information of each token\n"
              "  events               the event log of one token (asks for the administrator PIN)\n"
              "  ping                 test the link to each token\n"
              "  corpdb show FILE     the groups of a corporate key database file: names, key counts,\n"
              "                       group and key digests (never key values)\n"
              "\n"
              "Options:\n"
              "  --serial S           only the token with serial S (24 hexadecimal digits)\n"
              "  --json               machine-readable output (list, info, events, corpdb)\n"
              "  --pin-fd N           read the PIN from the first line of file descriptor N\n"
              "                       instead of the terminal (events)\n"
              "  --version            show the version of tavrixctl\n"
              "  -h, --help           show this help\n"
              "\n"
              "PINs are read from the terminal without echo, never from arguments or the environment.\n"
              "Exit status: 0 success, 1 a token command failed or no token is attached\n"
              "(list reports an empty list with 0), 2 wrong usage.\n");
}

bool CommandLine::fail(const QString& error)
{
    m_error = error;
    return false;
}

bool CommandLine::parse(const QStringList& arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        auto value = [&](QString* out) {
            if (i + 1 >= arguments.size())
                return fail(tr("option %1 needs a value").arg(arg));
            *out = arguments.at(++i);
            return true;
        };
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            m_help = true;
        } else if (arg == QLatin1String("--version")) {
            m_version = true;
        } else if (arg == QLatin1String("--json")) {
            m_json = true;
        } else if (arg == QLatin1String("--serial")) {
            if (!value(&m_serial))
                return false;
            static const QRegularExpression serialForm(QStringLiteral("^[0-9A-Fa-f]{24}$"));
            if (!serialForm.match(m_serial).hasMatch())
                return fail(tr("--serial needs a serial of 24 hexadecimal digits, not \"%1\"").arg(m_serial));
        } else if (arg == QLatin1String("--pin-fd")) {
            QString text;
            if (!value(&text))
                return false;
            bool ok = false;
            m_pinFd = text.toInt(&ok);
            if (!ok || m_pinFd < 0)
                return fail(tr("--pin-fd needs a file descriptor number"));
        } else if (arg.startsWith(QLatin1Char('-'))) {
            return fail(tr("unknown option %1").arg(arg));
        } else if (m_command.isEmpty()) {
            if (!kCommands.contains(arg))
                return fail(tr("unknown command %1").arg(arg));
            m_command = arg;
        } else if (m_command == QLatin1String("corpdb") && m_operands.size() < 2) {
            m_operands << arg;
        } else {
            return fail(tr("unexpected argument %1").arg(arg));
        }
    }
    if (m_help || m_version)
        return true;
    if (m_command.isEmpty())
        return fail(tr("no command given"));
    if (m_pinFd >= 0 && m_command != QLatin1String("events"))
        return fail(tr("--pin-fd is only used by events"));
    if (m_command == QLatin1String("corpdb")) {
        if (m_operands.size() < 2 || m_operands.first() != QLatin1String("show"))
            return fail(tr("corpdb needs: corpdb show FILE"));
        if (!m_serial.isEmpty())
            return fail(tr("--serial is not used by corpdb"));
    }
    if (m_json && m_command == QLatin1String("ping"))
        return fail(tr("--json is not available for ping"));
    return true;
}
