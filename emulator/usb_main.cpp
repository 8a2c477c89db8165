// tavrix-usb-token: plays one Tavrix token as a USB mass-storage device
// through FunctionFS, so a host's own storage driver talks to it.

#include "FunctionFsGadget.h"
#include "tavrix_build_config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace TavrixEmu;

namespace {

// Goes to standard output when asked for and to standard error after a usage mistake. The defaults
// and limits quoted here are plain text and must be kept in step with the code by hand.
const char kHelp[] =
    "Usage: tavrix-usb-token COMMAND [OPTIONS]\n"
    "\n"
    "Plays one Tavrix token (the emulator's token, the same state file format)\n"
    "as a USB mass-storage function on a FunctionFS instance of a configfs\n"
    "gadget: 4 logical units in firmware mode, 1 in loader mode. This is a\n"
    "stand-in for a token, not a security product.\n"
    "\n"
    "Commands:\n"
    "  serve --state FILE --ffs DIR [OPTIONS]\n"
    "                          write the descriptors to DIR/ep0, print \"ready\"\n"
    "                          and serve until SIGTERM or SIGINT; bind the gadget\n"
    "                          to its UDC after \"ready\"\n"
    "      --udc-file PATH     the gadget's UDC file, for unplugging and plugging\n"
    "                          around a mode restart\n"
    "      --udc NAME          the UDC to plug into again after a restart\n"
    "      --restart-ms N      time off the bus during a mode restart (default 1000)\n"
    "      --trace             one line per command on standard error (no data)\n"
    "  usb-id                  print the vendor and product IDs the gadget must\n"
    "                          carry, as two hexadecimal numbers\n";

bool parseNumber(const char* text, uint32_t& value)
{
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    // The three tests refuse an empty text, trailing characters ("12x" stops at the x) and values
    // over 600000. The last one also catches overflow and "-1", which strtoul turns into its
    // largest value. On failure `value` is left untouched.
    if (!*text || *end || v > 600000)
        return false;
    value = uint32_t(v);
    return true;
}

int usage(const std::string& message)
{
    std::fprintf(stderr, "tavrix-usb-token: %s\n%s", message.c_str(), kHelp);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage("no command given");
    const std::string command = argv[1];
    // Help is recognised only as the first argument; "serve --help" ends up in the option loop and
    // is refused.
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (command == "usb-id") {
        if (argc != 2)
            return usage("usb-id takes no options");
        // Padded to four digits, so an ID of 0x5ac would print as 05ac and a script can rely on
        // the width.
        std::printf("%04x %04x\n", unsigned(TAVRIX_USB_VID), unsigned(TAVRIX_USB_PID));
        return 0;
    }
    if (command != "serve")
        return usage("unknown command " + command);

    FunctionFsGadget::Options options;
    // Each option with a value moves i past it, so the next round starts at the following option.
    // If an option is repeated, the last one wins.
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        // Tested before hasValue because it takes no value and may be the last argument.
        if (option == "--trace") {
            options.trace = true;
        } else if (!hasValue) {
            // A final argument lands here whether it is a known option without its value or an
            // unknown one, hence the wording that covers both.
            return usage("option " + option + " needs a value or is unknown");
        } else if (option == "--state") {
            options.statePath = argv[++i];
        } else if (option == "--ffs") {
            options.ffsDir = argv[++i];
        } else if (option == "--udc-file") {
            options.udcFile = argv[++i];
        } else if (option == "--udc") {
            options.udcName = argv[++i];
        } else if (option == "--restart-ms") {
            if (!parseNumber(argv[++i], options.restartMs))
                return usage("bad number for --restart-ms");
        } else {
            return usage("unknown option " + option);
        }
    }
    // Options may come in any sequence, so the required ones are checked after the loop. An empty
    // value counts as missing.
    if (options.statePath.empty() || options.ffsDir.empty())
        return usage("serve needs --state and --ffs");

    FunctionFsGadget gadget(options);
    const int code = gadget.run();
    // _exit skips the flushing a normal exit does, so buffered output has to be written out first.
    // It also skips destructors: that of `gadget` does not run, and cleanup needed at the end must
    // happen inside run().
    std::fflush(nullptr);
    // The bulk thread may sit in an endpoint read; the process ends around it.
    ::_exit(code);
}
