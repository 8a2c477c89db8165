// tavrix-token-emulator: plays one virtual Tavrix token on local sockets.

#include "ControlChannel.h"
#include "ControlCommands.h"
#include "FirmwareImage.h"
#include "StateFile.h"
#include "TokenDevice.h"
#include "TokenEmulator.h"
#include "tavrix_constants.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace TavrixEmu;

namespace {

// Parses the command line, runs one of four commands and returns its result as the process exit
// code. main picks the handler from the first word and passes it the arguments after that word; a
// handler checks its arguments before it touches a state file or a socket. start fills
// TokenEmulator::Options and hands control to TokenEmulator::run, while ctl sends its words to a
// running emulator over the control channel. provision builds one word list and then either
// applies it to the state file itself, if it gets the lock, or sends it to the emulator that holds
// the lock. make-firmware uses neither state nor socket.
const char kHelp[] =
    "Usage: tavrix-token-emulator COMMAND [OPTIONS]\n"
    "\n"
    "Plays one virtual Tavrix token for Tavrix manager, its tests and demos.\n"
    "Each drive of the token is a Unix-domain socket in DIR/tavrix-tokens/,\n"
    "named <serial-hex>-<drive>.sock (4 drives in firmware mode, 1 in loader\n"
    "mode). This is a stand-in for a token, not a security product: the state\n"
    "file holds the virtual token's PINs and keys (mode 0600).\n"
    "\n"
    "Commands:\n"
    "  start --state FILE [OPTIONS]   run the token until SIGTERM or SIGINT;\n"
    "                                 prints \"ready\" once the drives listen\n"
    "      --runtime-dir DIR          parent of tavrix-tokens/ (default $XDG_RUNTIME_DIR)\n"
    "      --mode loader|firmware     mode to start in (default: as last run; a new\n"
    "                                 token starts in firmware mode)\n"
    "      --firmware-version N       installed firmware version (0: none installed)\n"
    "      --usb-mib N                USB flash size in MiB (0: no USB flash)\n"
    "      --sd-mib N | --no-sd       SD card size in MiB, or no SD card\n"
    "      --attempts N               PIN attempts before a PIN blocks (1-255); kept in\n"
    "                                 the state (a new token has 3)\n"
    "      --restart-ms N             restart delay of a mode switch (default 1000)\n"
    "      --busy-ms N                \"processing\" time after each stream block and\n"
    "                                 long command (default 0)\n"
    "      --long-polls N             polls a long command answers \"processing\" at\n"
    "                                 least (default 1)\n"
    "      --trace                    log each command's opcode and answer to stderr\n"
    "  ctl --state FILE COMMAND...    control the running token of FILE:\n"
    "      status                     the token's state as JSON (no PINs or keys)\n"
    "      unplug | plug              take the token away / attach it again\n"
    "      sd-insert [MiB] | sd-remove     insert or remove the SD card\n"
    "      usb-insert [MiB] | usb-remove   insert or remove the USB flash\n"
    "      busy MS                    set the \"processing\" time\n"
    "      firmware-version N         the installed firmware's version (0: none)\n"
    "      fail OPCODE [COUNT] [STATUS|drop]\n"
    "                                 the next COUNT (default 1) commands with OPCODE\n"
    "                                 answer STATUS (default 2, \"error\") or have their\n"
    "                                 connection dropped; COUNT 0 clears the fault\n"
    "  provision --state FILE [--name NAME] [--no-keys] [--keys FILE]\n"
    "                                 initialize the token (stopped or running): a\n"
    "                                 generated key block (or the 32768-byte FILE, or\n"
    "                                 none), PINs read from standard input: line 1 the\n"
    "                                 user PIN, line 2 the administrator PIN, optional\n"
    "                                 line 3 the alarm PIN (each cut at 16 bytes)\n"
    "  make-firmware --version N FILE write a valid firmware image of version N\n"
    "  --help                         this text\n"
    "\n"
    "Exit codes: 0 success, 1 failure, 2 usage error, 3 state file refused\n"
    "(corrupt or not a token state; it is left unchanged), 4 state file in use by\n"
    "another emulator, 5 no emulator running for the state file.\n"
    "See docs/token-emulator.md for the whole manual.\n";

// Returns the usage exit code, so a handler can print the message and leave with a single return
// statement. The text goes through %s and is never the format string, because it may quote user
// arguments that contain percent signs.
int usageError(const std::string& text)
{
    std::fprintf(stderr, "tavrix-token-emulator: %s\nTry 'tavrix-token-emulator --help'.\n", text.c_str());
    return TokenEmulator::ExitUsage;
}

// Accepts a string only if all of it is a number no greater than max. On failure out keeps its old
// value, so callers must test the result before they use it.
bool parseUnsigned(const char* s, uint64_t max, uint64_t& out)
{
    if (!s || !*s)
        return false;
    char* end = nullptr;
    // strtoull reports overflow through errno and does not clear it on success, so an older error
    // would otherwise look like a failure here.
    errno = 0;
    // The base is chosen here because base 0 would read a leading zero as octal: "010" gives 10
    // and "0x10" gives 16.
    int base = (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) ? 16 : 10;
    // strtoull accepts a sign and wraps negative numbers, so "-1" would turn into the largest
    // 64-bit value instead of an error.
    if (s[0] == '-' || s[0] == '+')
        return false;
    unsigned long long v = std::strtoull(s, &end, base);
    // end must stand on the terminator, which refuses trailing text such as "12x". A bare "0x"
    // fails too, since parsing stops at the x.
    if (errno != 0 || !end || *end != '\0' || v > max)
        return false;
    out = v;
    return true;
}

// Collects the options in any order and, when one is repeated, keeps the last value. Options that
// are not given keep the defaults of TokenEmulator::Options. Checks that concern more than one
// option wait until the loop is done.
int cmdStart(int argc, char** argv)
{
    TokenEmulator::Options o;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // getenv returns null for an unset variable, and a std::string must not be assigned from null.
    // The variable is read before the loop, so --runtime-dir overrides it.
    if (runtime)
        o.runtimeDir = runtime;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read the value as an option. It returns false when the option is the last argument.
        auto value = [&](const char*& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        const char* v = nullptr;
        uint64_t n = 0;
        if (a == "--state") {
            if (!value(v)) return usageError("--state needs a file");
            o.statePath = v;
        } else if (a == "--runtime-dir") {
            if (!value(v)) return usageError("--runtime-dir needs a folder");
            o.runtimeDir = v;
        } else if (a == "--mode") {
            if (!value(v)) return usageError("--mode needs loader or firmware");
            if (std::strcmp(v, "loader") == 0) o.mode = TAVRIX_MODE_LOADER;
            else if (std::strcmp(v, "firmware") == 0) o.mode = TAVRIX_MODE_FIRMWARE;
            else return usageError(std::string("unknown mode \"") + v + "\" (loader or firmware)");
        } else if (a == "--firmware-version") {
            // The order of the tests matters: value() sets v before parseUnsigned reads it, and a
            // missing value stops the test early. The other numeric options follow the same
            // pattern.
            if (!value(v) || !parseUnsigned(v, 0xFFFFFFFFu, n)) return usageError("--firmware-version needs a number");
            o.firmwareVersion = int64_t(n);
        } else if (a == "--usb-mib") {
            if (!value(v) || !parseUnsigned(v, 1024u * 1024u, n)) return usageError("--usb-mib needs a size 0 to 1048576");
            o.usbMib = int64_t(n);
        } else if (a == "--sd-mib") {
            // Zero is refused here although --usb-mib takes it, because a missing SD card has its
            // own option, --no-sd.
            if (!value(v) || !parseUnsigned(v, 1024u * 1024u, n) || n == 0) return usageError("--sd-mib needs a size 1 to 1048576");
            o.sdMib = int64_t(n);
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a == "--no-sd") {
            o.noSd = true;
        } else if (a == "--attempts") {
            if (!value(v) || !parseUnsigned(v, 255, n) || n == 0) return usageError("--attempts needs a number 1 to 255");
            o.attempts = int(n);
        } else if (a == "--restart-ms") {
            if (!value(v) || !parseUnsigned(v, 600000, n)) return usageError("--restart-ms needs 0 to 600000");
            o.restartMs = uint32_t(n);
        } else if (a == "--busy-ms") {
            if (!value(v) || !parseUnsigned(v, 600000, n)) return usageError("--busy-ms needs 0 to 600000");
            o.busyMs = uint32_t(n);
        } else if (a == "--long-polls") {
            if (!value(v) || !parseUnsigned(v, 1000, n)) return usageError("--long-polls needs 0 to 1000");
            o.longPolls = uint32_t(n);
        } else {
            return usageError("unknown option \"" + a + "\" for start");
        }
    }
    // Tested after the loop because --state may stand anywhere among the options.
    if (o.statePath.empty())
        return usageError("start needs --state FILE");
    if (o.noSd && o.sdMib > 0)
        return usageError("--sd-mib and --no-sd exclude each other");
    // The folder is still empty only if neither the environment nor --runtime-dir gave one, so
    // this test has to follow both.
    if (o.runtimeDir.empty())
        return usageError("XDG_RUNTIME_DIR is not set; give --runtime-dir DIR");
    // run() keeps control for the life of the token, and its result becomes the exit code.
    TokenEmulator emulator(o);
    return emulator.run();
}

// Parses "--state FILE" out of the arguments; the rest stays in `rest`.
bool takeState(int argc, char** argv, std::string& state, std::vector<std::string>& rest, bool stopAtCommand)
{
    // Only the first --state with a value is taken. A second one, or one without a value, lands in
    // rest, where the caller treats it like any other word. With stopAtCommand set, --state counts
    // only before the first other word. For example, "busy 5 --state F" with the flag off gives
    // state F and rest "busy 5".
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--state" && state.empty() && i + 1 < argc && (rest.empty() || !stopAtCommand)) {
            state = argv[++i];
            continue;
        }
        rest.push_back(a);
    }
    return !state.empty();
}

// Relays one command to the emulator that runs the given state file and passes its exit code on.
// The words themselves are interpreted at the other end, apart from the few checks made here.
int cmdCtl(int argc, char** argv)
{
    std::string state;
    std::vector<std::string> words;
    if (!takeState(argc, argv, state, words, false))
        return usageError("ctl needs --state FILE");
    if (words.empty())
        return usageError("ctl needs a command (status, unplug, plug, sd-insert, sd-remove, usb-insert, "
                          "usb-remove, busy, fail)");
    // Provisioning has its own command because it reads the PINs from standard input, which this
    // path does not do.
    if (words[0] == "provision")
        return usageError("use 'tavrix-token-emulator provision' to provision a token");
    if (words.size() > ControlChannel::MaxWords)
        return usageError("too many arguments");
    // Serves here only to derive the control path from the state path; the file is neither locked
    // nor loaded, as the running emulator owns it.
    StateFile file(state);
    int code = 0;
    std::string text, error;
    // A false result means that the exchange itself failed. A command that the emulator refuses
    // still returns true, with a nonzero code and the reason in text.
    if (!ControlChannel::call(file.controlPath(), words, code, text, error)) {
        std::fprintf(stderr, "tavrix-token-emulator: %s\n", error.c_str());
        return TokenEmulator::ExitNotRunning;
    }
    // Only successful answers go to standard output, so a script can read the JSON of status
    // without filtering out error messages.
    if (code == 0)
        std::printf("%s\n", text.c_str());
    else
        std::fprintf(stderr, "tavrix-token-emulator: %s\n", text.c_str());
    return code;
}

// Returns false only when no line could be read. An empty line gives true and an empty string, so
// callers check for emptiness themselves.
bool readPinLine(std::string& out)
{
    if (!std::getline(std::cin, out))
        return false;
    // Input with CRLF line ends would otherwise leave a carriage return as the last byte of the
    // PIN.
    if (!out.empty() && out.back() == '\r')
        out.pop_back();
    return true;
}

// Builds the list "provision [options] -- USER ADMIN [ALARM]" once and uses it on both paths, so a
// stopped and a running token get the same request. The PINs are wiped from the list as soon as
// the path taken no longer needs them.
int cmdProvision(int argc, char** argv)
{
    std::string state;
    std::vector<std::string> rest;
    if (!takeState(argc, argv, state, rest, false))
        return usageError("provision needs --state FILE");
    std::vector<std::string> words{"provision"};
    std::string keysPath;
    for (size_t i = 0; i < rest.size(); ++i) {
        // An option that needs a value but stands last fails its test here and ends in the unknown
        // option branch.
        if (rest[i] == "--name" && i + 1 < rest.size()) {
            if (rest[i + 1].size() >= TAVRIX_DEVICE_NAME_SIZE)
                return usageError("--name must be shorter than 256 bytes");
            words.push_back("--name");
            words.push_back(rest[++i]);
        } else if (rest[i] == "--no-keys") {
            words.push_back("--no-keys");
        } else if (rest[i] == "--keys" && i + 1 < rest.size()) {
            keysPath = rest[++i];
            // The running emulator may have another working folder.
            if (!keysPath.empty() && keysPath[0] != '/') {
                char cwd[4096];
                // If the working folder cannot be determined, the path stays relative as it was
                // given.
                if (::getcwd(cwd, sizeof cwd))
                    keysPath = std::string(cwd) + "/" + keysPath;
            }
            words.push_back("--keys");
            words.push_back(keysPath);
        } else {
            return usageError("unknown option \"" + rest[i] + "\" for provision");
        }
    }
    std::string user, admin, alarm;
    // The short-circuit order fixes which line is which: the user PIN is read first and the
    // administrator PIN second. Both must be present and not empty.
    if (!readPinLine(user) || !readPinLine(admin) || user.empty() || admin.empty())
        return usageError("provision reads the user PIN and the administrator PIN from standard input, one a line");
    // A missing or empty third line means that there is no alarm PIN, and the list then ends after
    // two PINs.
    bool haveAlarm = readPinLine(alarm) && !alarm.empty();
    // Marks the end of the options, so that a PIN starting with dashes can be told from an option.
    words.push_back("--");
    words.push_back(user);
    words.push_back(admin);
    if (haveAlarm)
        words.push_back(alarm);
    // The list now has its own copies, so the local ones are wiped. OPENSSL_cleanse is used
    // because a compiler may drop a plain memset on memory that is not read again. Taking the
    // first byte is valid, as both strings were found not empty above.
    OPENSSL_cleanse(&user[0], user.size());
    OPENSSL_cleanse(&admin[0], admin.size());
    if (!alarm.empty())
        OPENSSL_cleanse(&alarm[0], alarm.size());

    // Wipes the whole list, PINs included. Call it only after the last use of words, because the
    // strings keep their length but lose their contents. Each return below comes after a call to
    // it.
    auto scrub = [&]() {
        for (auto& w : words)
            if (!w.empty())
                OPENSSL_cleanse(&w[0], w.size());
    };

    StateFile file(state);
    std::string error;
    bool busy = false;
    // The lock decides the path: getting it means that no emulator is using the state, and it
    // keeps one from starting on the file meanwhile. busy separates a lock held elsewhere from a
    // real failure, such as a file that cannot be opened.
    if (!file.lock(error, &busy)) {
        if (!busy) {
            scrub();
            std::fprintf(stderr, "tavrix-token-emulator: %s\n", error.c_str());
            return TokenEmulator::ExitFailure;
        }
        // A running emulator holds the state: provision through it.
        int code = 0;
        std::string text;
        bool ok = ControlChannel::call(file.controlPath(), words, code, text, error);
        // Runs before the result is examined, so a failed call leaves the list wiped as well.
        scrub();
        if (!ok) {
            std::fprintf(stderr, "tavrix-token-emulator: %s\n", error.c_str());
            return TokenEmulator::ExitNotRunning;
        }
        std::fprintf(code == 0 ? stdout : stderr, "%s\n", text.c_str());
        return code;
    }

    // Stopped token: work on its state file directly.
    TokenState tokenState;
    bool exists = false;
    // A refused file is left as it is, since this return comes before any save. A file that does
    // not exist is no failure: load succeeds with exists false, and a fresh token is used.
    if (!file.load(tokenState, exists, error)) {
        scrub();
        std::fprintf(stderr, "tavrix-token-emulator: %s\n", error.c_str());
        return TokenEmulator::ExitStateRefused;
    }
    if (!exists)
        tokenState = TokenState::fresh();
    TokenDevice device(tokenState, TokenDevice::Config());
    int code = 0;
    std::string text = ControlCommands::provision(device, words, code);
    scrub();
    // The state is written only if provisioning succeeded, so a refused request leaves the file
    // unchanged. A failed save replaces code and text, and the lines below then report that error.
    if (code == 0 && !file.save(tokenState, error)) {
        code = TokenEmulator::ExitFailure;
        text = error;
    }
    if (code == 0)
        std::printf("%s\n", text.c_str());
    else
        std::fprintf(stderr, "tavrix-token-emulator: %s\n", text.c_str());
    return code;
}

// Takes one version and one file name, in either order.
int cmdMakeFirmware(int argc, char** argv)
{
    uint64_t version = 0;
    bool haveVersion = false;
    std::string path;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--version") {
            // Version 0 is refused because the loader's finish command rejects an image with that
            // version. The value is read at i + 1, and i moves past it only after it has parsed.
            if (i + 1 >= argc || !parseUnsigned(argv[i + 1], 0xFFFFFFFFu, version) || version == 0)
                return usageError("--version needs a firmware version 1 to 4294967295");
            haveVersion = true;
            ++i;
        } else if (path.empty() && !a.empty() && a[0] != '-') {
            path = a;
        } else {
            return usageError("unknown argument \"" + a + "\" for make-firmware");
        }
    }
    if (!haveVersion || path.empty())
        return usageError("make-firmware needs --version N and a file name");
    std::string error;
    if (!FirmwareImage::write(path, FirmwareImage::make(uint32_t(version)), error)) {
        std::fprintf(stderr, "tavrix-token-emulator: %s\n", error.c_str());
        return TokenEmulator::ExitFailure;
    }
    return TokenEmulator::ExitOk;
}

} // namespace

// Handlers receive argc - 2 and argv + 2, so their index 0 is the first argument after the command
// word.
int main(int argc, char** argv)
{
    // Must come first, as argv[1] is null when no argument was given.
    if (argc < 2)
        return usageError("no command given");
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    for (int i = 2; i < argc; ++i) {
        // Help wins over everything else on the line, even in the place of an option's value. ctl
        // is exempt, because its words belong to the running emulator.
        if (std::strcmp(argv[i], "--help") == 0 && cmd != "ctl") {
            std::fputs(kHelp, stdout);
            return 0;
        }
    }
    if (cmd == "start")
        return cmdStart(argc - 2, argv + 2);
    if (cmd == "ctl")
        return cmdCtl(argc - 2, argv + 2);
    if (cmd == "provision")
        return cmdProvision(argc - 2, argv + 2);
    if (cmd == "make-firmware")
        return cmdMakeFirmware(argc - 2, argv + 2);
    return usageError("unknown command \"" + cmd + "\"");
}
