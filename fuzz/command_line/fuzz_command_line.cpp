// libFuzzer target: tavrixctl's option parser. Input: the arguments after
// the program's name, each ended by a zero byte (the last one may be open),
// as a shell would pass them.
#include "cli/CommandLine.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// A parse that ends with any other command aborts the run, so a command added to the parser must
// be added here too.
const QStringList kCommands = {"list", "info", "events", "ping", "auth", "corpdb", "encrypt", "decrypt", "update-firmware"};

// What a successful parse promises the commands that run on it.
void checkAccepted(const CommandLine& args)
{
    // Help and version requests are exempt from every check below, whatever else was on the
    // command line.
    if (args.help() || args.version())
        return;
    const QString command = args.command();
    if (!kCommands.contains(command))
        std::abort();
    static const QRegularExpression serialForm(QStringLiteral("^[0-9A-Fa-f]{24}$"));
    if (!args.serial().isEmpty() && !serialForm.match(args.serial()).hasMatch())
        std::abort();
    // -1 is the lowest value allowed; from 0 up it counts as a given descriptor, which only some
    // commands may have.
    if (args.pinFd() < -1)
        std::abort();
    const bool fileCommand = command == QLatin1String("encrypt") || command == QLatin1String("decrypt");
    if (fileCommand) {
        // Key kind 1 goes only with key number 0: kind 1 with number 3 aborts, kind 2 with number
        // 3 passes.
        if ((args.keyKind() != 1 && args.keyKind() != 2 && args.keyKind() != 4) || args.keyId() < 0
            || (args.keyKind() == 1 && args.keyId() != 0) || args.outputDirectory().isEmpty()
            || args.operands().isEmpty() || args.json())
            std::abort();
        // An empty extension passes both tests.
        if (args.extension().startsWith(QLatin1Char('.')) || args.extension().contains(QLatin1Char('/')))
            std::abort();
        if (command == QLatin1String("encrypt") && args.keepExtension())
            std::abort();
    } else if (args.keyKind() != 0 || !args.outputDirectory().isEmpty() || args.recursive() || args.keepExtension()) {
        std::abort();
    }
    // The count is tested first, so first() is never called on an empty list.
    if (command == QLatin1String("corpdb")
        && (args.operands().size() != 2 || args.operands().first() != QLatin1String("show") || !args.serial().isEmpty()))
        std::abort();
    if (command == QLatin1String("auth") && args.action() != QLatin1String("list"))
        std::abort();
    if (command == QLatin1String("update-firmware") && (args.file().isEmpty() || args.json()))
        std::abort();
    if (command == QLatin1String("ping") && args.json())
        std::abort();
    if (args.pinFd() >= 0 && !fileCommand && command != QLatin1String("events") && command != QLatin1String("auth")
        && command != QLatin1String("update-firmware"))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QStringList arguments = {QStringLiteral("tavrixctl")};
    size_t start = 0;
    // Runs one step past the last byte to close an open last argument; i == size is tested first,
    // so data[size] is never read.
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            // An empty argument is kept only if a zero byte ends it: the bytes a, 0, 0, b give
            // "a", "" and "b", while a, 0 gives just "a".
            if (i > start || i < size)
                arguments << QString::fromLocal8Bit(reinterpret_cast<const char*>(data + start), int(i - start));
            start = i + 1;
        }
    }

    CommandLine args;
    const bool ok = args.parse(arguments);
    // Refused with a reason, or accepted without one.
    if (ok != args.error().isEmpty())
        std::abort();
    if (ok)
        checkAccepted(args);

    // The same words give the same verdict.
    CommandLine again;
    // A second, fresh parser must agree, so a result that depends on state left from an earlier
    // parse is caught.
    if (again.parse(arguments) != ok || again.error() != args.error() || again.command() != args.command()
        || again.operands() != args.operands())
        std::abort();
    return 0;
}
