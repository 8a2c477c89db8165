/*
 * Updates the firmware of one attached token from an image file. run() loads the image before it
 * touches the protocol library, then picks the single matching token, checks the administrator PIN
 * where one applies, and hands device and image to FirmwareUpdater. Status and progress come back
 * through two lambdas that print to stdout, while errors go to stderr through err(). A step that
 * fails ends the run with a nonzero exit status.
 */
#include "FirmwareCommand.h"

#include "TerminalText.h"

#include "PinReader.h"

#include "device/Device.h"
#include "device/DeviceEventSource.h"
#include "device/DeviceList.h"
#include "device/PinRequester.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FirmwareUpdater.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_protocol.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

enum { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

void err(const QString& text)
{
    std::fprintf(stderr, "tavrixctl: %s\n", TerminalText::safe(text).toLocal8Bit().constData());
}

// The administrator PIN from the terminal (echo off) or from --pin-fd. Asked
// once: after a wrong PIN the tool stops and says how many attempts are left,
// rather than spending them from a script.
class TerminalPinRequester : public PinRequester
{
public:
    TerminalPinRequester(int fd, const QString& prompt) : m_fd(fd), m_prompt(prompt) {}

    bool requestPin(int, const QString&, int attemptsLeft, uint8_t pin[16]) override
    {
        // A count of zero or more marks a repeat request after a wrong PIN: it is kept for the
        // error message, and the request is refused without reading anything.
        if (attemptsLeft >= 0) {
            m_attemptsLeft = attemptsLeft;
            return false;
        }
        PinBuffer buffer;
        if (!PinReader(m_fd).read(m_prompt, buffer, &m_error))
            return false;
        // PinBuffer fills unused bytes with zeros, so the full fixed size can be copied whatever
        // the PIN's length.
        std::memcpy(pin, buffer.data(), TAVRIX_PIN_SIZE);
        buffer.wipe();
        return true;
    }

    int attemptsLeft() const { return m_attemptsLeft; }
    QString readError() const { return m_error; }

private:
    int m_fd;
    QString m_prompt;
    int m_attemptsLeft = -1;
    QString m_error;
};

QString serialHexOf(const Device& device)
{
    return QString::fromLatin1(device.serial().toHex());
}

} // namespace

int FirmwareCommand::run(const QString& fileName, const QString& serialHex, int pinFd)
{
    QString error;
    const FirmwareImage image = FirmwareImage::load(fileName, &error);
    if (!image.isValid()) {
        err(error);
        return ExitFailed;
    }

    // The same device list and restarts as the application: the event source
    // feeds it while the token restarts.
    const int rc = protocol_init(DeviceList::callbacks());
    if (rc != TAVRIX_OK) {
        err(tr("Failed to initialize protocol lib, error: %1").arg(QString::fromLatin1(error_text(rc))));
        return ExitFailed;
    }
    // Locals are destroyed in reverse order, so the library is shut down only after the event
    // source, the device pointers and the updater declared below are gone.
    struct Deinit
    {
        ~Deinit() { protocol_deinit(); }
    } deinit;
    DeviceEventSource events;
    events.start();

    QList<SPDevice> candidates;
    for (const SPDevice& d : DeviceList::instance()->deviceList()) {
        // toHex() gives lower-case digits; ignoring case lets the serial be typed either way.
        if (d->isOk() && (serialHex.isEmpty() || serialHexOf(*d).compare(serialHex, Qt::CaseInsensitive) == 0))
            candidates << d;
    }
    if (candidates.isEmpty()) {
        err(serialHex.isEmpty() ? tr("no Tavrix token found") : tr("no token with serial %1").arg(serialHex));
        return ExitFailed;
    }
    if (candidates.size() > 1) {
        err(tr("several tokens are attached; choose one with --serial"));
        return ExitUsage;
    }
    const SPDevice device = candidates.first();
    const QString serial = serialHexOf(*device);

    // A token in loader mode, or one not initialized yet, has no
    // administrator PIN to ask for, as in the application.
    if (device->mode() == TAVRIX_MODE_FIRMWARE && device->securityInfo()->initialized) {
        const QString prompt = tr("Administrator PIN for \"%1\" (%2): ").arg(device->name(), serial);
        TerminalPinRequester pins(pinFd, prompt);
        // The requester is a pointer to a local object, so it is taken back right after the check,
        // on success and failure alike.
        Device::setPinRequester(&pins);
        const bool checked = device->checkAdminPin();
        Device::setPinRequester(nullptr);
        if (!checked) {
            // A device error outranks the attempt count, and the count outranks a failure to read
            // the PIN.
            if (device->hasError())
                err(device->errorString());
            else if (pins.attemptsLeft() >= 0)
                err(tr("wrong administrator PIN, attempts left: %1").arg(pins.attemptsLeft()));
            else if (!pins.readError().isEmpty())
                err(pins.readError());
            return ExitFailed;
        }
    }

    std::printf("%s\n", qPrintable(tr("Updating Tavrix \"%1\" (%2) from firmware version %3 to %4, image SHA-256 %5")
                                       .arg(TerminalText::safe(device->name()), serial)
                                       .arg(device->firmwareVersion())
                                       .arg(image.version())
                                       .arg(image.sha256Hex())));
    // Output to a pipe or file is buffered; the flush makes this line appear before the update
    // starts.
    std::fflush(stdout);

    // On a terminal one line that is rewritten; otherwise one line per step.
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    QString status;
    int progress = 0;
    // Off a terminal this only flushes, so percentages do not appear there.
    auto show = [&] {
        if (terminal)
            std::printf("\r\033[K[%3d%%] %s", progress, status.toLocal8Bit().constData());
        std::fflush(stdout);
    };
    // Declared after the variables that its lambdas capture by reference, so it is destroyed, and
    // its connections with it, while they still exist.
    FirmwareUpdater updater;
    QObject::connect(&updater, &FirmwareUpdater::statusChanged, [&](const QString& text) {
        status = text;
        if (!terminal)
            std::printf("%s\n", text.toLocal8Bit().constData());
        show();
    });
    QObject::connect(&updater, &FirmwareUpdater::progressChanged, [&](int value) {
        progress = value;
        show();
    });
    const FirmwareUpdater::Result result = updater.run(device, image);
    if (terminal)
        std::printf("\n");
    if (result.status != 0) {
        err(result.message);
        return ExitFailed;
    }
    std::printf("%s\n", result.message.toLocal8Bit().constData());
    return ExitOk;
}
