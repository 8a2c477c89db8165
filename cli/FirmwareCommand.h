#ifndef TAVRIXCTL_FIRMWARE_COMMAND_H
#define TAVRIXCTL_FIRMWARE_COMMAND_H

#include <QCoreApplication>
#include <QString>

// tavrixctl update-firmware FILE [--serial S] [--pin-fd N]: the update
// wizard's steps from the terminal, for administrators with many tokens.
class FirmwareCommand
{
    Q_DECLARE_TR_FUNCTIONS(FirmwareCommand)

public:
    // Exit status: 0 only when the token came back with the file's version,
    // 1 a failure, 2 wrong usage (several tokens and no --serial).
    static int run(const QString& fileName, const QString& serialHex, int pinFd);
};

#endif
