// tavrixctl: lists Tavrix tokens, shows their state, reads the event log and
// tests the link, over the same protocol library as the application.
#include "CommandLine.h"
#include "PinReader.h"
#include "TokenReport.h"
#include "TokenScanner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

namespace {

enum ExitStatus { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

// Texts of the program itself; a class so that lupdate finds their context.
class Tavrixctl
{
    Q_DECLARE_TR_FUNCTIONS(tavrixctl)
};

void out(const QString& text)
{
    fputs(text.toLocal8Bit().constData(), stdout);
}

void err(const QString& text)
{
    fprintf(stderr, "tavrixctl: %s\n", text.toLocal8Bit().constData());
}

QString errorText(int code)
{
    return QString::fromLatin1(error_text(code));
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
        err(Tavrixctl::tr("failed to get device info of slot %1, error: %2").arg(f.slot).arg(errorText(f.code)));
    return scanner.failures().isEmpty() ? ExitOk : ExitFailed;
}

int runList(const TokenScanner& scanner, const QList<ScannedToken>& tokens, bool json)
{
    QJsonArray list;
    for (const ScannedToken& token : tokens)
        list.append(TokenReport::summary(token));
    if (json)
        printJson(QJsonObject{{"tokens", list}, {"failures", failuresJson(scanner)}});
    else
        out(TokenReport::summaryTable(list));
    return reportScanFailures(scanner);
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
    else if (tokens.isEmpty())
        out(Tavrixctl::tr("No Tavrix token found.\n"));
    if (reportScanFailures(scanner) != ExitOk)
        status = ExitFailed;
    return status;
}

int runEvents(const QList<ScannedToken>& tokens, const CommandLine& args)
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
        err(Tavrixctl::tr("token %1 is in %2 mode; its event log can be read in firmware mode only")
                .arg(token.serialHex(), TokenReport::modeName(token.info.mode)));
        return ExitFailed;
    }
    PinBuffer pin;
    QString error;
    if (!PinReader(args.pinFd()).read(Tavrixctl::tr("Administrator PIN for %1: ").arg(token.serialHex()), pin, &error)) {
        err(error);
        return ExitFailed;
    }
    QJsonArray events;
    const int code = TokenReport::events(token, pin.data(), &events);
    pin.wipe();
    if (code != 0) {
        err(Tavrixctl::tr("failed to get power event list, error: %1").arg(errorText(code)));
        return ExitFailed;
    }
    if (args.json())
        printJson(QJsonObject{{"serial", token.serialHex()}, {"events", events}});
    else
        out(TokenReport::eventsTable(events));
    return ExitOk;
}

int runPing(const QList<ScannedToken>& tokens)
{
    if (tokens.isEmpty()) {
        err(Tavrixctl::tr("no Tavrix token found"));
        return ExitFailed;
    }
    int status = ExitOk;
    for (const ScannedToken& token : tokens) {
        for (int slot : token.slotNumbers) {
            QElapsedTimer timer;
            timer.start();
            const int code = ping(slot);
            const double ms = (double)timer.nsecsElapsed() / 1e6;
            if (code == 0) {
                out(Tavrixctl::tr("%1 slot %2: ok (%3 ms)\n").arg(token.serialHex()).arg(slot).arg(ms, 0, 'f', 2));
            } else {
                out(Tavrixctl::tr("%1 slot %2: %3\n").arg(token.serialHex()).arg(slot).arg(errorText(code)));
                status = ExitFailed;
            }
        }
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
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

    TokenScanner scanner;
    const int rc = scanner.scan();
    if (rc != 0) {
        err(Tavrixctl::tr("Failed to initialize protocol lib, error: %1").arg(errorText(rc)));
        return ExitFailed;
    }
    const QList<ScannedToken> tokens = scanner.select(args.serial());
    if (!args.serial().isEmpty() && tokens.isEmpty()) {
        err(Tavrixctl::tr("no token with serial %1").arg(args.serial()));
        return ExitFailed;
    }

    const QString command = args.command();
    if (command == QLatin1String("list"))
        return runList(scanner, tokens, args.json());
    if (command == QLatin1String("info"))
        return runInfo(scanner, tokens, args.json());
    if (command == QLatin1String("events"))
        return runEvents(tokens, args);
    return runPing(tokens);
}
