// Helper of the lifecycle suite: a "test" that starts an emulator through
// EmulatorProcess, prints the emulator's process id and serial, and is then
// killed outright, so no destructor gets to stop the emulator.
//
//   emulator_orphan_helper RUNTIME_DIR STATE_FILE

#include "support/EmulatorProcess.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    auto* emu = new TavrixTest::EmulatorProcess;  // deliberately never deleted
    emu->setRuntimeDir(QString::fromLocal8Bit(argv[1]));
    emu->setStatePath(QString::fromLocal8Bit(argv[2]));
    if (!emu->start())
        return 1;
    std::printf("%lld %s\n", static_cast<long long>(emu->processId()), emu->serialHex().toLatin1().constData());
    std::fflush(stdout);
    std::raise(SIGKILL);
    return 0;
}
