// tavrixctl: lists Tavrix tokens, shows their state, reads the event log and
// tests the link, over the same protocol library as the application.
#include "AuthReport.h"
#include "CommandLine.h"
#include "CorporateDatabaseReport.h"
#include "FileTransformation.h"
#include "FirmwareCommand.h"
#include "PinReader.h"
#include "TerminalText.h"
#include "TokenReport.h"
#include "TokenScanner.h"

#include "tavrix_build_config.h"

#include "protocol/tavrix_hygiene.h"
#include "protocol/transport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <functional>

namespace {

enum ExitStatus { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

// Texts of the program itself; a class so that lupdate finds their context.
class Tavrixctl
{
    Q_DECLARE_TR_FUNCTIONS(tavrixctl)
};

void out(const QString& text)
{
    fputs(TerminalText::safe(text).toLocal8Bit().constData(), stdout);
}

void err(const QString& text)
{
    fprintf(stderr, "tavrixctl: %s\n", TerminalText::safe(text).toLocal8Bit().constData());
}

QString errorText(int code)
{
    return QString::fromLatin1(error_text(code));
}

// What an error means to the person at the terminal, for the codes a user
// meets; empty where the token's own text says it as well.
QString plainWords(int code)
{
    switch (code) {
    case TAVRIX_E_INVALID_DEVICE:
        return Tavrixctl::tr("the token is no longer attached");
    case TAVRIX_E_TIMEOUT:
        return Tavrixctl::tr("the token did not answer in time");
    case TAVRIX_E_SCSI_DRIVER:
        return Tavrixctl::tr("the link to the token failed");
    case TAVRIX_E_WRONG_PIN:
        return Tavrixctl::tr("wrong user PIN");
    case TAVRIX_E_WRONG_PUK:
        return Tavrixctl::tr("wrong administrator PIN");
    case TAVRIX_E_PIN_BLOCKED:
        return Tavrixctl::tr("the user PIN is blocked");
    case TAVRIX_E_PUK_BLOCKED:
        return Tavrixctl::tr("the administrator PIN is blocked; only initializing the token again recovers it");
    case TAVRIX_E_PIN_NOT_SET:
    case TAVRIX_E_PUK_NOT_SET:
        return Tavrixctl::tr("the token is not initialized");
    case TAVRIX_E_ILLEGAL_SEQUENCE:
        return Tavrixctl::tr("the token lost the thread of the command; try again");
    case TAVRIX_E_DEVICE_BUSY:
        return Tavrixctl::tr("the token is busy; try again");
    default:
        return QString();
    }
}

// Plain words beside the token's text: "wrong user PIN (wrong pin)".
QString describe(int code)
{
    const QString words = plainWords(code);
    return words.isEmpty() ? errorText(code) : QStringLiteral("%1 (%2)").arg(words, errorText(code));
}

void printJson(const QJsonObject& object)
{
    out(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)));
}

QJsonArray failuresJson(const TokenScanner& scanner)
{
    QJsonArray failures;
    for (const ScanFailure& f : scanner.failures())
        failures.append(QJsonObject{{"slot", f.slot}, {"error", f.code}, {"errorText", errorText(f.code)}});
    return failures;
}

int reportScanFailures(const TokenScanner& scanner)
{
    for (const ScanFailure& f : scanner.failures())
        err(Tavrixctl::tr("failed to get device info of slot %1, error: %2").arg(f.slot).arg(describe(f.code)));
    return scanner.failures().isEmpty() ? ExitOk : ExitFailed;
}

QStringList inaccessibleNodes()
{
    char nodes[TRANSPORT_SLOT_COUNT][TRANSPORT_PATH_SIZE];
    const int count = transport_inaccessible_nodes(nodes, TRANSPORT_SLOT_COUNT);
    QStringList paths;
    for (int i = 0; i < count && i < TRANSPORT_SLOT_COUNT; ++i)
        paths << QString::fromLocal8Bit(nodes[i]);
    return paths;
}

int runList(const TokenScanner& scanner, const QList<ScannedToken>& tokens, bool json, const QStringList& refused)
{
    QJsonArray list;
    int status = ExitOk;
    for (const ScannedToken& token : tokens) {
        const QJsonObject summary = TokenReport::summary(token);
        if (TokenReport::hasFailure(summary)) {
            err(Tavrixctl::tr("failed to get the name of token %1, error: %2")
                    .arg(token.serialHex(), describe(summary.value("name").toObject().value("error").toInt())));
            status = ExitFailed;
        }
        list.append(summary);
    }
    if (json)
        printJson(QJsonObject{{"tokens", list},
                              {"failures", failuresJson(scanner)},
                              {"inaccessible", QJsonArray::fromStringList(refused)}});
    else if (!list.isEmpty() || refused.isEmpty())
        out(TokenReport::summaryTable(list));
    if (reportScanFailures(scanner) != ExitOk)
        status = ExitFailed;
    return status;
}

int runInfo(const TokenScanner& scanner, const QList<ScannedToken>& tokens, bool json)
{
    QJsonArray list;
    int status = ExitOk;
    for (const ScannedToken& token : tokens) {
        const QJsonObject report = TokenReport::details(token);
        if (TokenReport::hasFailure(report))
            status = ExitFailed;
        list.append(report);
        if (!json)
            out((list.size() > 1 ? QStringLiteral("\n") : QString()) + TokenReport::detailsText(report));
    }
    if (json)
        printJson(QJsonObject{{"tokens", list}, {"failures", failuresJson(scanner)}});
    if (reportScanFailures(scanner) != ExitOk)
        status = ExitFailed;
    if (tokens.isEmpty()) {
        err(Tavrixctl::tr("no Tavrix token found"));
        status = ExitFailed;
    }
    return status;
}

// Which PIN a one-token command takes.
enum class PinKind { User, Administrator };

// What a command that runs on one token with its PIN does once it has the
// PIN: a token error code (0: done, with *status as the exit status, ExitOk
// unless it says otherwise).
using PinCommandBody = std::function<int(const ScannedToken& token, const uint8_t* pin, int* status)>;

// The frame of the commands that run on one token with its PIN: exactly one
// token, in firmware mode (`modeRefusal` says otherwise why not: %1 its
// serial, %2 its mode); the PIN asked for with the token's label and serial;
// `body`; a failure told as `failure` (%1: the error in plain words, with the
// attempts left after a wrong PIN).
int runWithPin(const QList<ScannedToken>& tokens, const CommandLine& args, PinKind kind, const QString& modeRefusal,
               const QString& failure, const PinCommandBody& body)
{
    if (tokens.isEmpty()) {
        err(Tavrixctl::tr("no Tavrix token found"));
        return ExitFailed;
    }
    if (tokens.size() > 1) {
        err(Tavrixctl::tr("several tokens are attached; choose one with --serial"));
        return ExitUsage;
    }
    const ScannedToken& token = tokens.first();
    if (!token.isFirmwareMode()) {
        err(modeRefusal.arg(token.serialHex(), TokenReport::modeName(token.info.mode)));
        return ExitFailed;
    }
    const bool admin = kind == PinKind::Administrator;
    PinBuffer pin;
    QString error;
    // The token by its label, where it has one, and its serial.
    const QString name = TokenReport::summary(token).value("name").toString();
    const QString prompt = admin ? (name.isEmpty() ? Tavrixctl::tr("Administrator PIN for %1: ").arg(token.serialHex())
                                                   : Tavrixctl::tr("Administrator PIN for \"%1\" (%2): ")
                                                         .arg(name, token.serialHex()))
                                 : (name.isEmpty() ? Tavrixctl::tr("User PIN for %1: ").arg(token.serialHex())
                                                   : Tavrixctl::tr("User PIN for \"%1\" (%2): ")
                                                         .arg(name, token.serialHex()));
    if (!PinReader(args.pinFd()).read(prompt, pin, &error)) {
        err(error);
        return ExitFailed;
    }
    int status = ExitOk;
    const int code = body(token, pin.data(), &status);
    pin.wipe();
    if (code == 0)
        return status;
    QString text = describe(code);
    SecurityInfo security;
    if (code == (admin ? TAVRIX_E_WRONG_PUK : TAVRIX_E_WRONG_PIN)
        && get_security_info(token.firstSlot(), reinterpret_cast<uint8_t*>(&security)) == 0) {
        const int left = admin ? security.adminAttempts : security.userAttempts;
        if (admin)
            text = left == 1 ? Tavrixctl::tr("wrong administrator PIN, 1 attempt left")
                             : Tavrixctl::tr("wrong administrator PIN, %1 attempts left").arg(left);
        else
            text = left == 1 ? Tavrixctl::tr("wrong user PIN, 1 attempt left")
                             : Tavrixctl::tr("wrong user PIN, %1 attempts left").arg(left);
        text += QStringLiteral(" (%1)").arg(errorText(code));
    }
    err(failure.arg(text));
    return ExitFailed;
}

int runEvents(const QList<ScannedToken>& tokens, const CommandLine& args)
{
    return runWithPin(
        tokens, args, PinKind::Administrator,
        Tavrixctl::tr("token %1 is in %2 mode; its event log can be read in firmware mode only"),
        Tavrixctl::tr("failed to get power event list, error: %1"),
        [&args](const ScannedToken& token, const uint8_t* pin, int*) {
            QJsonArray events;
            const int code = TokenReport::events(token, pin, &events);
            if (code != 0)
                return code;
            if (args.json())
                printJson(QJsonObject{{"serial", token.serialHex()}, {"events", events}});
            else
                out(TokenReport::eventsTable(events));
            return 0;
        });
}

// The password store of one token: groups and entries, never passwords.
int runAuth(const QList<ScannedToken>& tokens, const CommandLine& args)
{
    return runWithPin(
        tokens, args, PinKind::User,
        Tavrixctl::tr("token %1 is in %2 mode; its password store can be read in firmware mode only"),
        Tavrixctl::tr("failed to read the password store, error: %1"),
        [&args](const ScannedToken& token, const uint8_t* pin, int*) {
            QJsonObject report;
            const int code = AuthReport::read(token.firstSlot(), pin, &report);
            if (code != 0)
                return code;
            if (args.json()) {
                report.insert("serial", token.serialHex());
                printJson(report);
            } else {
                out(AuthReport::text(report));
            }
            return 0;
        });
}

// encrypt / decrypt: files and folders through one token.
int runFileTransformation(const QList<ScannedToken>& tokens, const CommandLine& args)
{
    return runWithPin(
        tokens, args, PinKind::User,
        Tavrixctl::tr("token %1 is in %2 mode; it encrypts and decrypts in firmware mode only"),
        Tavrixctl::tr("failed to check the user PIN, error: %1"),
        [&args](const ScannedToken& token, const uint8_t* pin, int* status) {
            // Checked once up front: a wrong PIN is told with the attempts
            // left rather than as the failure of the first file.
            const int code = check_user_pin(token.firstSlot(), pin);
            if (code != 0)
                return code;
            FileTransformation job(args);
            *status = job.run(token, pin);
            if (!job.errors().isEmpty())
                err(job.errors());
            return 0;
        });
}

// Pings one drive: "<who> slot N: ok (x ms)" or the error; false on an error.
bool pingSlot(const QString& who, int slot)
{
    QElapsedTimer timer;
    timer.start();
    const int code = ping(slot);
    const double ms = (double)timer.nsecsElapsed() / 1e6;
    if (code == 0) {
        out(Tavrixctl::tr("%1 slot %2: ok (%3 ms)\n").arg(who).arg(slot).arg(ms, 0, 'f', 2));
        return true;
    }
    out(Tavrixctl::tr("%1 slot %2: %3\n").arg(who).arg(slot).arg(describe(code)));
    return false;
}

int runPing(const TokenScanner& scanner, const QList<ScannedToken>& tokens, bool oneToken)
{
    if (tokens.isEmpty() && (oneToken || scanner.failures().isEmpty())) {
        err(Tavrixctl::tr("no Tavrix token found"));
        return ExitFailed;
    }
    int status = ExitOk;
    for (const ScannedToken& token : tokens) {
        for (int slot : token.slotNumbers) {
            if (!pingSlot(token.serialHex(), slot))
                status = ExitFailed;
        }
    }
    // A drive that did not even tell its token is tested too: it belongs to
    // some token, and the link to it is what is in question.
    if (!oneToken) {
        for (const ScanFailure& f : scanner.failures())
            pingSlot(Tavrixctl::tr("(unknown token)"), f.slot);
        if (reportScanFailures(scanner) != ExitOk)
            status = ExitFailed;
    }
    return status;
}

// A file on this computer: no token is looked for.
int runCorpdb(const CommandLine& args)
{
    CorporateDatabaseReport report;
    QString error;
    if (!report.read(args.operands().at(1), &error)) {
        err(error);
        return ExitFailed;
    }
    if (args.json())
        printJson(report.json());
    else
        out(report.text());
    return ExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    // PINs pass through this process: no core file, no ptrace by others.
    tavrix_harden_process();

    // The application object only carries the translator: texts follow the
    // user's language like the window's do.
    QCoreApplication app(argc, argv);
    QTranslator translator;
    if (translator.load(QStringLiteral("Tavrix_manager_") + QLocale::system().name(), QStringLiteral(":/translations")))
        QCoreApplication::installTranslator(&translator);

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    CommandLine args;
    if (!args.parse(arguments)) {
        err(args.error());
        fprintf(stderr, "%s", Tavrixctl::tr("Try 'tavrixctl --help'.\n").toLocal8Bit().constData());
        return ExitUsage;
    }
    if (args.help()) {
        out(CommandLine::usage());
        return ExitOk;
    }
    if (args.version()) {
        out(QStringLiteral("tavrixctl %1\n").arg(QStringLiteral(TAVRIX_VERSION)));
        return ExitOk;
    }

    if (args.command() == QLatin1String("corpdb"))
        return runCorpdb(args);
    // Restarts the token, so it runs on the device list as the application does.
    if (args.command() == QLatin1String("update-firmware"))
        return FirmwareCommand::run(args.file(), args.serial(), args.pinFd());

    TokenScanner scanner;
    const int rc = scanner.scan();
    if (rc != 0) {
        err(Tavrixctl::tr("Failed to initialize protocol lib, error: %1").arg(errorText(rc)));
        return ExitFailed;
    }
    // Token nodes this user may not open get no slot: say why they are missing.
    const QStringList refused = inaccessibleNodes();
    for (const QString& node : refused)
        err(Tavrixctl::tr("a Tavrix token was found at %1, but this user may not open it: the udev rule %2 is missing "
                          "or was not applied yet; install it and run: %3")
                .arg(node, QStringLiteral("60-tavrix-token.rules"),
                     QStringLiteral("sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=scsi_generic")));
    const QList<ScannedToken> tokens = scanner.select(args.serial());
    if (!args.serial().isEmpty() && tokens.isEmpty()) {
        err(Tavrixctl::tr("no token with serial %1").arg(args.serial()));
        return ExitFailed;
    }

    const QString command = args.command();
    if (command == QLatin1String("list")) {
        const int status = runList(scanner, tokens, args.json(), refused);
        return refused.isEmpty() ? status : ExitFailed;
    }
    if (command == QLatin1String("info"))
        return runInfo(scanner, tokens, args.json());
    if (command == QLatin1String("events"))
        return runEvents(tokens, args);
    if (command == QLatin1String("auth"))
        return runAuth(tokens, args);
    if (command == QLatin1String("encrypt") || command == QLatin1String("decrypt"))
        return runFileTransformation(tokens, args);
    return runPing(scanner, tokens, !args.serial().isEmpty());
}
