/*
 * Interprets the control commands: run() matches the first word, checks the argument count and
 * ranges, and only then acts on the token or on the host program. Commands that change lasting
 * state end in the `saved` helper, which commits through the host and turns a failed commit into a
 * failure code; the busy time and injected faults are set without a commit. provision() gathers
 * options and PINs, loads an optional key file and hands everything to the device. It does not
 * save anything itself, so run() commits after it succeeds and any other caller has to do the
 * same.
 */
#include "ControlCommands.h"

#include "TokenEmulator.h"
#include "tavrix_constants.h"
#include "tavrix_io.h"

#include <openssl/crypto.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TavrixEmu {

namespace {

// Takes decimal, or hexadecimal after 0x, with no sign, blanks or trailing characters. `out` is
// written only on success, so a caller's default survives a bad number.
bool parseNumber(const std::string& s, uint64_t max, uint64_t& out)
{
    if (s.empty() || s.size() > 20)
        return false;
    int base = 10;
    size_t start = 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        start = 2;
    }
    uint64_t v = 0;
    for (size_t i = start; i < s.size(); ++i) {
        int d;
        char ch = s[i];
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (base == 16 && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (base == 16 && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        else return false;
        // For "0xC3" `v` goes 0, 12, then 12 * 16 + 3 = 195. Checking against `max` after each
        // digit keeps `v` small enough that the next multiplication cannot overflow for the 32-bit
        // limits used here.
        v = v * uint64_t(base) + uint64_t(d);
        if (v > max)
            return false;
    }
    out = v;
    return true;
}

// -1 can mean "not an opcode" because valid results lie between 0 and 255.
int opcodeFromWord(const std::string& w)
{
    uint64_t v = 0;
    if (!parseNumber(w, 0xFF, v))
        return -1;
    return int(v);
}

// A PIN as the application sends it: its bytes cut at 16, zero-filled.
void toPinBuffer(const std::string& pin, uint8_t out[16])
{
    // "1234" gives four bytes and twelve zeros. A PIN of 16 bytes or more fills the buffer with no
    // terminating zero, so the result must be handled as 16 bytes and not as a C string.
    std::memset(out, 0, 16);
    std::memcpy(out, pin.data(), pin.size() < 16 ? pin.size() : 16);
}

} // namespace

std::string ControlCommands::run(Host& host, const std::vector<std::string>& words, int& code)
{
    code = TokenEmulator::ExitOk;
    // Sets the exit code and passes the text through, so a bad request can be refused in a single
    // return.
    auto usage = [&](const std::string& text) {
        code = TokenEmulator::ExitUsage;
        return text;
    };
    if (words.empty())
        return usage("no command");
    TokenDevice& device = host.device();
    // A change is reported done only once it is on disk.
    auto saved = [&](const std::string& done) {
        std::string error;
        if (host.commit(error))
            return done;
        // The change itself is not rolled back: the text still says what was done, while the exit
        // code reports failure.
        code = TokenEmulator::ExitFailure;
        return done + ", but the state could not be saved: " + error + " (kept in memory, saved again after the next change)";
    };
    const std::string& cmd = words[0];
    size_t argc = words.size() - 1;
    uint64_t v = 0;

    if (cmd == "status") {
        if (argc != 0)
            return usage("status takes no arguments");
        return host.status();
    }
    if (cmd == "unplug") {
        if (argc != 0)
            return usage("unplug takes no arguments");
        // Unplugging twice gives the same answer, but the second time logs no event and saves
        // nothing.
        if (host.plugged()) {
            host.unplug();
            device.logEvent(TAVRIX_EVENT_DISCONNECTED);
            return saved("unplugged");
        }
        return "unplugged";
    }
    if (cmd == "plug") {
        if (argc != 0)
            return usage("plug takes no arguments");
        if (!host.plugged()) {
            // The event is logged only after the drives are back, so a failed plug leaves no
            // "connected" entry.
            if (!host.plug()) {
                code = TokenEmulator::ExitFailure;
                return "cannot create the drive sockets";
            }
            device.logEvent(TAVRIX_EVENT_CONNECTED);
            return saved("plugged");
        }
        return "plugged";
    }
    if (cmd == "sd-insert" || cmd == "usb-insert") {
        // The order of the tests matters: words[1] is read only when argc is 1, and `v` is
        // compared with 0 only after it was parsed. An explicit 0 is refused because 0 is what the
        // device gets below when no size was given.
        if (argc > 1 || (argc == 1 && (!parseNumber(words[1], 1024u * 1024u, v) || v == 0)))
            return usage(cmd + " takes an optional size in MiB (1 to 1048576)");
        device.insertStorage(cmd == "sd-insert" ? TAVRIX_STORAGE_SD : TAVRIX_STORAGE_USB, argc ? uint32_t(v) : 0);
        return saved("inserted");
    }
    if (cmd == "sd-remove" || cmd == "usb-remove") {
        if (argc != 0)
            return usage(cmd + " takes no arguments");
        device.removeStorage(cmd == "sd-remove" ? TAVRIX_STORAGE_SD : TAVRIX_STORAGE_USB);
        return saved("removed");
    }
    if (cmd == "busy") {
        if (argc != 1 || !parseNumber(words[1], 600000, v))
            return usage("busy takes a time in milliseconds (0 to 600000)");
        device.setBusyMs(uint32_t(v));
        return "busy time " + std::to_string(v) + " ms";
    }
    if (cmd == "firmware-version") {
        // Stands for firmware that reports another version than its image
        // said; the start option does the same for a stopped token.
        if (argc != 1 || !parseNumber(words[1], 0xFFFFFFFFu, v))
            return usage("firmware-version takes a version (0 for no firmware)");
        device.state().firmwareVersion = uint32_t(v);
        // Both fields change together: version 0 also marks the firmware as not valid.
        device.state().firmwareValid = v != 0;
        return saved("firmware version " + std::to_string(v));
    }
    if (cmd == "fail") {
        if (argc < 1 || argc > 3)
            return usage("fail OPCODE [COUNT] [STATUS|drop]");
        int opcode = opcodeFromWord(words[1]);
        if (opcode < 0)
            return usage("fail: OPCODE must be a number 0 to 255 (for example 0xC3)");
        // "fail 0xC3" alone therefore means one fault with the general error status; COUNT and
        // STATUS replace these defaults by position, so a STATUS needs a COUNT before it.
        uint64_t count = 1;
        if (argc >= 2 && !parseNumber(words[2], 1000000, count))
            return usage("fail: COUNT must be a number");
        int status = TAVRIX_ST_ERROR;
        if (argc == 3) {
            if (words[3] == "drop") {
                status = TokenDevice::FaultDrop;
            } else if (parseNumber(words[3], 255, v)) {
                status = int(v);
            } else {
                return usage("fail: STATUS must be a status byte 0 to 255 or \"drop\"");
            }
        }
        device.addFault(opcode, uint32_t(count), status);
        return "fault set";
    }
    if (cmd == "provision") {
        std::string text = provision(device, words, code);
        // A refused provisioning returns its own text and exit code without a commit.
        return code == TokenEmulator::ExitOk ? saved(text) : text;
    }
    return usage("unknown command \"" + cmd + "\"");
}

std::string ControlCommands::provision(TokenDevice& device, const std::vector<std::string>& words, int& code)
{
    // provision [--name NAME] [--no-keys] [--keys FILE] [--] USER ADMIN [ALARM]
    // Everything after "--" is a PIN, so a PIN that looks like an option is
    // still taken as a PIN.
    code = TokenEmulator::ExitOk;
    std::string name, keysPath;
    bool withKeys = true;
    bool pinsOnly = false;
    std::vector<std::string> pins;
    // "provision --name Desk -- 1234 5678" sets the name to "Desk" and leaves two PINs, user first
    // and administrator second. Options may also stand between PINs as long as no "--" came before
    // them.
    for (size_t i = 1; i < words.size(); ++i) {
        if (pinsOnly)
            pins.push_back(words[i]);
        else if (words[i] == "--")
            pinsOnly = true;
        else if (words[i] == "--name" && i + 1 < words.size())
            name = words[++i];
        else if (words[i] == "--no-keys")
            withKeys = false;
        else if (words[i] == "--keys" && i + 1 < words.size())
            keysPath = words[++i];
        else
            pins.push_back(words[i]);
    }
    // Every return below must call this first, including the early ones for a bad PIN count or key
    // file.
    auto scrubPins = [&]() {
        for (auto& p : pins)
            if (!p.empty())
                OPENSSL_cleanse(&p[0], p.size());
    };
    if (pins.size() < 2 || pins.size() > 3) {
        scrubPins();
        code = TokenEmulator::ExitUsage;
        return "provision needs a user PIN, an administrator PIN and optionally an alarm PIN";
    }
    std::vector<uint8_t> keys;
    if (!keysPath.empty()) {
        // Read by the running token on its one thread: opened without
        // waiting (a FIFO would stop every drive) and taken only as a
        // regular file of exactly one key block.
        int fd = ::open(keysPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            scrubPins();
            code = TokenEmulator::ExitFailure;
            return "cannot open key file " + keysPath;
        }
        struct stat st {};
        // The checks use the open descriptor and not the path, so they describe the same file that
        // is read next.
        bool fits = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == off_t(TAVRIX_KEY_BLOCK_SIZE);
        if (fits) {
            keys.resize(TAVRIX_KEY_BLOCK_SIZE);
            fits = tavrix_read_exact(fd, keys.data(), keys.size()) == 0;
        }
        ::close(fd);
        if (!fits) {
            // A read that stopped halfway may have left key bytes in the buffer, so it is wiped on
            // this path too.
            if (!keys.empty())
                OPENSSL_cleanse(keys.data(), keys.size());
            scrubPins();
            code = TokenEmulator::ExitFailure;
            return "key file " + keysPath + " is not a key block of exactly 32768 bytes";
        }
    }
    uint8_t user[16], admin[16], alarm[16];
    toPinBuffer(pins[0], user);
    toPinBuffer(pins[1], admin);
    if (pins.size() == 3)
        toPinBuffer(pins[2], alarm);
    std::string error;
    // `alarm` is filled only when a third PIN was given; otherwise the device gets a null pointer
    // and never the unset buffer. A null key pointer likewise means that no key file was named.
    bool ok = device.provision(user, admin, pins.size() == 3 ? alarm : nullptr, name, withKeys,
                               keysPath.empty() ? nullptr : &keys, error);
    // The wiping comes before `ok` is tested, so success and failure both pass through it.
    OPENSSL_cleanse(user, 16);
    OPENSSL_cleanse(admin, 16);
    OPENSSL_cleanse(alarm, 16);
    scrubPins();
    if (!keys.empty())
        OPENSSL_cleanse(keys.data(), keys.size());
    if (!ok) {
        code = TokenEmulator::ExitFailure;
        return error;
    }
    return "provisioned token " + device.state().serialHex();
}

} // namespace TavrixEmu
