// tavrix-device-probe: what the device model sees of the tokens, for a test
// machine's script.
//
//   tavrix-device-probe watch SECONDS     one line per arrival and removal
//   tavrix-device-probe reload MODE       restart the first token into
//                                         loader|firmware and report its drives
//   tavrix-device-probe stream BYTES      a random-key encryption of BYTES
//                                         random bytes, decrypted back; the
//                                         user PIN is the first line of stdin
//
// Exit code 0 when the command did what it says, 1 otherwise, 2 on usage.

#include "device/ByteHelpers.h"
#include "device/DeviceEventSource.h"
#include "device/DeviceList.h"
#include "protocol/tavrix_commands.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// Each call yields exactly one line on stdout, which a script can read as one report.
void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    // stdout is fully buffered when it goes to a pipe or file; without the flush, a script would
    // not see an arrival until the buffer filled or the program ended.
    std::fflush(stdout);
}

// Any mode other than loader is shown as firmware.
QString describe(const SPDevice& device)
{
    return QStringLiteral("%1 mode %2 drives %3")
        .arg(QString::fromLatin1(device->serial().toHex()),
             device->mode() == TAVRIX_MODE_LOADER ? QStringLiteral("loader") : QStringLiteral("firmware"))
        .arg(device->slotCount());
}

// Runs the event loop until a token is announced; null after `ms`.
SPDevice waitForToken(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        // The list is looked at before events are handled, so a token already announced is
        // returned at once. One that is not ok or has no drives yet is passed over and looked at
        // again on the next round.
        const QList<SPDevice> devices = DeviceList::instance()->deviceList();
        for (const SPDevice& d : devices)
            if (d->isOk() && d->slotCount() > 0)
                return d;
        // Lets pending arrivals reach the list. The 50 ms bound a single pass, and the deadline is
        // checked only between passes.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return SPDevice();
}

// Encrypts and decrypts in place in one buffer, keeping the plaintext aside for both comparisons.
// main() limits `bytes` to 1 through 64 MiB, so the casts to int here lose nothing.
int stream(const SPDevice& device, long bytes)
{
    std::string line;
    std::getline(std::cin, line);
    // A shorter PIN stays padded with zeros; a longer one is cut to the array's size.
    uint8_t pin[TAVRIX_PIN_SIZE] = {};
    std::memcpy(pin, line.data(), std::min(line.size(), sizeof pin));
    scrubBytes(&line[0], int(line.size()));

    QByteArray plain(int(bytes), 0);
    // Fills whole 32-bit words only: for 10 bytes it writes two words, and the last 2 bytes stay
    // zero.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(plain.data()), int(bytes / 4));
    QByteArray buffer = plain;
    const int slot = device->slot();
    const uint32_t block = TAVRIX_DATA_SIZE;
    // Length of the piece at `at`: a full block, or what is left. With a buffer of two blocks and
    // 5 bytes, the pieces are block, block, 5.
    auto chunk = [&](int at) { return uint32_t(std::min<long>(block, long(buffer.size()) - at)); };

    // Shared by both passes: the decryption is begun with the context the encryption used.
    StreamContext context;
    int rc = random_encrypt_begin(slot, pin, &context);
    for (int at = 0; rc == 0 && at < buffer.size(); at += int(block))
        rc = random_encrypt_block(slot, &context, reinterpret_cast<uint8_t*>(buffer.data()) + at, chunk(at));
    // Called even after a failed begin or block. Its own result counts only if nothing failed
    // earlier, so the first error is the one reported.
    const int endEncrypt = random_encrypt_end(slot);
    if (rc == 0)
        rc = endEncrypt;
    if (rc != 0) {
        // This early return never reaches the scrub that follows random_decrypt_begin.
        scrubBytes(pin, int(sizeof pin));
        say(QStringLiteral("stream: encryption failed: %1").arg(QString::fromLatin1(error_text(rc))));
        return 1;
    }
    // Must be compared now, because decryption overwrites the ciphertext.
    const bool changed = buffer != plain;

    RandomDecryptState state;
    rc = random_decrypt_begin(slot, pin, &context, &state);
    // The block calls need no PIN, so it goes before the result is looked at, covering success and
    // failure alike.
    scrubBytes(pin, int(sizeof pin));
    for (int at = 0; rc == 0 && at < buffer.size(); at += int(block))
        rc = random_decrypt_block(slot, &state, reinterpret_cast<uint8_t*>(buffer.data()) + at, chunk(at));
    const int endDecrypt = random_decrypt_end(slot, &state, &context);
    if (rc == 0)
        rc = endDecrypt;
    if (rc != 0) {
        say(QStringLiteral("stream: decryption failed: %1").arg(QString::fromLatin1(error_text(rc))));
        return 1;
    }
    const bool back = buffer == plain;
    say(QStringLiteral("stream: %1 bytes, ciphertext %2, decrypted %3")
            .arg(bytes)
            .arg(changed ? QStringLiteral("differs") : QStringLiteral("EQUALS PLAINTEXT"))
            .arg(back ? QStringLiteral("back") : QStringLiteral("WRONG")));
    return changed && back ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr, "usage: tavrix-device-probe watch SECONDS | reload loader|firmware | stream BYTES\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 2)
        return usage();
    const QString command = args[0];
    bool numberOk = false;
    const long number = args[1].toLong(&numberOk);

    // Comes before the event source starts; on failure the function returns without
    // protocol_deinit().
    const int initResult = protocol_init(DeviceList::callbacks());
    if (initResult != 0) {
        say(QStringLiteral("protocol_init: %1").arg(QString::fromLatin1(error_text(initResult))));
        return 1;
    }
    DeviceList* list = DeviceList::instance();
    // The signals are connected before source.start(), so tokens found during start-up are
    // reported too.
    QObject::connect(list, &DeviceList::deviceAdded, [](SPDevice d) { say(QStringLiteral("added ") + describe(d)); });
    QObject::connect(list, &DeviceList::deviceRemoved,
                     [](SPDevice d) { say(QStringLiteral("removed ") + QString::fromLatin1(d->serial().toHex())); });
    QObject::connect(list, &DeviceList::error, [](QString text) { say(QStringLiteral("error ") + text); });
    DeviceEventSource source;
    source.start();
    say(source.hasUdevMonitor() ? QStringLiteral("watching with udev") : QStringLiteral("watching WITHOUT udev"));

    int code = 1;
    if (command == QLatin1String("watch") && numberOk && number > 0) {
        // SECONDS becomes milliseconds: 30 gives 30000. The exit code is 0 whether or not a token
        // came or went.
        QTimer::singleShot(int(number * 1000), &app, &QCoreApplication::quit);
        app.exec();
        code = 0;
    } else if (command == QLatin1String("reload")
               && (args[1] == QLatin1String("loader") || args[1] == QLatin1String("firmware"))) {
        const SPDevice device = waitForToken(20000);
        if (device) {
            QString error;
            const unsigned mode = args[1] == QLatin1String("loader") ? TAVRIX_MODE_LOADER : TAVRIX_MODE_FIRMWARE;
            if (list->reload(device, mode, &error)) {
                say(QStringLiteral("reloaded ") + describe(device));
                // A successful reload() is not enough: the device must also report the requested
                // mode.
                code = device->mode() == mode ? 0 : 1;
            } else {
                say(QStringLiteral("reload failed: ") + error);
            }
        } else {
            say(QStringLiteral("no token"));
        }
    } else if (command == QLatin1String("stream") && numberOk && number > 0 && number <= 64L * 1024 * 1024) {
        const SPDevice device = waitForToken(20000);
        code = device ? stream(device, number) : 1;
        if (!device)
            say(QStringLiteral("no token"));
    } else {
        // Arguments are judged only after the protocol was set up, so this path has to shut it
        // down as well.
        protocol_deinit();
        return usage();
    }
    protocol_deinit();
    return code;
}
