/*
 * Parses the tool's arguments into the fields behind the getters and holds the help text. parse()
 * first walks the words once, storing options and sorting bare words into command, action,
 * operands or file, and then checks the combination, because options may stand before or after the
 * command. parseKey() and checkFileOptions() do the parts that concern encrypt and decrypt. A
 * refusal goes through fail(), which leaves its message for error() and makes parse() return
 * false.
 */
#include "CommandLine.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

// Matched exactly and case-sensitively. A new command also needs a place in usage() and, if it
// takes further words, a branch in parse(); otherwise those words are refused as unexpected.
const QStringList kCommands = {"list", "info", "events", "ping", "auth", "corpdb", "encrypt", "decrypt", "update-firmware"};
// What `auth` does with the password store.
const QStringList kAuthActions = {"list"};

} // namespace

QString CommandLine::usage()
{
    // The adjacent literals join into a single string, so a translation has to cover the whole
    // text at once.
    return tr("Usage: tavrixctl <command> [options]\n"
              "\n"
              "Commands:\n"
              "  list                 every attached token: slots, serial, mode, firmware version, name\n"
              "  info                 device, security, storage and read-only information of each token\n"
              "  events               the event log of one token (asks for the administrator PIN)\n"
              "  ping                 test the link to each token\n"
              "  auth list            the password store of one token: its groups and entries (label,\n"
              "                       login, website, groups), never passwords (asks for the user PIN)\n"
              "  corpdb show FILE     the groups of a corporate key database file: names, key counts,\n"
              "                       group and key digests (never key values)\n"
              "  encrypt --key K --out DIR SRC...\n"
              "                       encrypt files and folders through one token into DIR, which\n"
              "                       mirrors the chosen folders (asks for the user PIN)\n"
              "  decrypt --key K --out DIR SRC...\n"
              "                       decrypt them back likewise\n"
              "  update-firmware FILE load the firmware image FILE into one token (asks for the\n"
              "                       administrator PIN of a token in firmware mode)\n"
              "\n"
              "Options:\n"
              "  --serial S           only the token with serial S (24 hexadecimal digits)\n"
              "  --json               machine-readable output (list, info, events, auth, corpdb)\n"
              "  --pin-fd N           read the PIN from the first line of file descriptor N\n"
              "                       instead of the terminal (events, auth, encrypt, decrypt,\n"
              "                       update-firmware)\n"
              "  --key K              encrypt, decrypt: random, synchro:N (synchro key number N)\n"
              "                       or corporate:G (corporate key group G)\n"
              "  --out DIR            encrypt, decrypt: the output folder (made when missing)\n"
              "  --pattern P          encrypt, decrypt: only files of chosen folders matching P\n"
              "                       (wildcards, case-sensitive; default: every file)\n"
              "  --recursive          encrypt, decrypt: descend into subfolders of chosen folders\n"
              "  --extension EXT      encrypt: appended to each output name (default crypt; \"\" for none)\n"
              "  --keep-extension     decrypt: keep the names as they are (default: cut the last\n"
              "                       extension)\n"
              "  --version            show the version of tavrixctl\n"
              "  -h, --help           show this help\n"
              "\n"
              "PINs are read from the terminal without echo, never from arguments or the environment.\n"
              "On a terminal, encrypt and decrypt show their progress on one line; Ctrl-C cancels\n"
              "them and leaves no partial output.\n"
              "Exit status: 0 success, 1 a token command or a file failed, the job was canceled\n"
              "or no token is attached (list reports an empty list with 0), 2 wrong usage.\n");
}

// Returns false so that callers can store the message and leave in one statement, as in "return
// fail(...)".
bool CommandLine::fail(const QString& error)
{
    m_error = error;
    return false;
}

bool CommandLine::parse(const QStringList& arguments)
{
    // Index 0 is the program's own name, so the walk starts at 1.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        // Takes the next word as the option's value and moves i onto it, so the loop does not see
        // it again: with "--out d list", d is stored and the walk goes on at list. The word is
        // taken even if it starts with a dash. arg stays bound to the option, so the message names
        // the option.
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
            // Negative numbers are refused because -1 in m_pinFd means that the option was not
            // given.
            if (!ok || m_pinFd < 0)
                return fail(tr("--pin-fd needs a file descriptor number"));
        } else if (arg == QLatin1String("--key")) {
            QString keyText;
            if (!value(&keyText) || !parseKey(keyText))
                return false;
        } else if (arg == QLatin1String("--out")) {
            if (!value(&m_outputDirectory))
                return false;
            // An empty folder is refused here, which lets checkFileOptions() read an empty
            // m_outputDirectory as "not given".
            if (m_outputDirectory.isEmpty())
                return fail(tr("--out needs a folder"));
        } else if (arg == QLatin1String("--pattern")) {
            if (!value(&m_pattern))
                return false;
            m_patternGiven = true;
        } else if (arg == QLatin1String("--recursive")) {
            m_recursive = true;
        } else if (arg == QLatin1String("--extension")) {
            if (!value(&m_extension))
                return false;
            // m_extension starts out as "crypt", so its value cannot show whether the option was
            // used; the flag can. An empty value passes the check below and means no extension.
            m_extensionGiven = true;
            if (m_extension.startsWith(QLatin1Char('.')) || m_extension.contains(QLatin1Char('/')))
                return fail(tr("--extension needs an extension without a leading dot or a slash"));
        } else if (arg == QLatin1String("--keep-extension")) {
            m_keepExtension = true;
        } else if (arg.startsWith(QLatin1Char('-'))) {
            // Reached only after the known options have been tried. A file whose name starts with
            // a dash has to be written with a path, such as ./-name.
            return fail(tr("unknown option %1").arg(arg));
        } else if (m_command.isEmpty()) {
            // The first bare word is the command, and the branches below depend on it to place the
            // words that follow.
            if (!kCommands.contains(arg))
                return fail(tr("unknown command %1").arg(arg));
            m_command = arg;
        } else if (m_command == QLatin1String("auth") && m_action.isEmpty()) {
            if (!kAuthActions.contains(arg))
                return fail(tr("unknown auth action %1").arg(arg));
            m_action = arg;
        } else if ((m_command == QLatin1String("corpdb") && m_operands.size() < 2)
                   || m_command == QLatin1String("encrypt") || m_command == QLatin1String("decrypt")) {
            // corpdb takes two words at most, so a third one falls through to the "unexpected
            // argument" branch; encrypt and decrypt take any number.
            m_operands << arg;
        } else if (m_command == QLatin1String("update-firmware") && m_file.isEmpty()) {
            m_file = arg;
        } else {
            return fail(tr("unexpected argument %1").arg(arg));
        }
    }
    // Help and version skip the checks below, so "--help" works without a command. An error found
    // during the walk still wins, as with "--help --bogus".
    if (m_help || m_version)
        return true;
    if (m_command.isEmpty())
        return fail(tr("no command given"));
    if (m_command == QLatin1String("auth") && m_action.isEmpty())
        return fail(tr("auth needs an action: list"));
    if (m_command == QLatin1String("update-firmware") && m_file.isEmpty())
        return fail(tr("update-firmware needs the firmware image file"));
    if (m_json && m_command == QLatin1String("update-firmware"))
        return fail(tr("--json is not available for update-firmware"));
    const bool fileCommand = m_command == QLatin1String("encrypt") || m_command == QLatin1String("decrypt");
    // Only commands that ask for a PIN accept a descriptor; 0 is a valid one, hence the test for
    // >= 0.
    if (m_pinFd >= 0 && m_command != QLatin1String("events") && m_command != QLatin1String("auth") && !fileCommand
        && m_command != QLatin1String("update-firmware"))
        return fail(tr("--pin-fd is only used by events, auth, encrypt, decrypt and update-firmware"));
    if (!checkFileOptions())
        return false;
    if (m_command == QLatin1String("corpdb")) {
        if (m_operands.size() < 2 || m_operands.first() != QLatin1String("show"))
            return fail(tr("corpdb needs: corpdb show FILE"));
        // A non-empty m_serial means that --serial was given, since the pattern above refuses an
        // empty one.
        if (!m_serial.isEmpty())
            return fail(tr("--serial is not used by corpdb"));
    }
    if (m_json && m_command == QLatin1String("ping"))
        return fail(tr("--json is not available for ping"));
    if (m_json && fileCommand)
        return fail(tr("--json is not available for encrypt and decrypt"));
    return true;
}

// Sets the key kind and number from the value of --key: "synchro:5" gives kind 2 and id 5,
// "corporate:0" gives kind 4 and id 0. The fields change only when the text is accepted, and a
// later --key replaces an earlier one.
bool CommandLine::parseKey(const QString& keyText)
{
    if (keyText == QLatin1String("random")) {
        m_keyKind = 1;
        m_keyId = 0;
        return true;
    }
    // Without a colon, indexOf() gives -1 and left(-1) returns the whole text; id then stays -1
    // and ok false, so a bare "synchro" is refused. "synchro:" fails too, because toInt() rejects
    // an empty string.
    const int colon = keyText.indexOf(QLatin1Char(':'));
    const QString kind = keyText.left(colon);
    bool ok = false;
    const int id = colon > 0 ? keyText.mid(colon + 1).toInt(&ok) : -1;
    if ((kind == QLatin1String("synchro") || kind == QLatin1String("corporate")) && ok && id >= 0) {
        m_keyKind = kind == QLatin1String("synchro") ? 2 : 4;
        m_keyId = id;
        return true;
    }
    return fail(tr("--key needs random, synchro:N or corporate:G, not \"%1\"").arg(keyText));
}

// For encrypt and decrypt, checks that key, output folder and sources are there; for other
// commands, refuses options that would have no effect. It runs after the walk, when the command is
// known.
bool CommandLine::checkFileOptions()
{
    const bool encrypt = m_command == QLatin1String("encrypt");
    const bool decrypt = m_command == QLatin1String("decrypt");
    if (!encrypt && !decrypt) {
        // Kind 0 means that no --key was given, since parseKey() stores 1, 2 or 4.
        if (m_keyKind != 0 || !m_outputDirectory.isEmpty() || m_patternGiven || m_recursive || m_extensionGiven
            || m_keepExtension)
            return fail(tr("--key, --out, --pattern, --recursive, --extension and --keep-extension are only "
                           "used by encrypt and decrypt"));
        return true;
    }
    if (m_keyKind == 0)
        return fail(tr("%1 needs --key").arg(m_command));
    if (m_outputDirectory.isEmpty())
        return fail(tr("%1 needs --out").arg(m_command));
    if (m_operands.isEmpty())
        return fail(tr("%1 needs at least one file or folder").arg(m_command));
    // Each direction has its own extension option: encrypt appends one, decrypt cuts one off or
    // keeps it. The option of the other direction is refused instead of being ignored.
    if (decrypt && m_extensionGiven)
        return fail(tr("--extension is only used by encrypt"));
    if (encrypt && m_keepExtension)
        return fail(tr("--keep-extension is only used by decrypt"));
    return true;
}
