// The cipher engine's reading of an encrypted container offered for
// decryption (random-key and corporate-key headers, synchro data) with no
// token behind the device: whatever the bytes, the engine refuses them or
// fails at the first token command, and never reads or writes out of bounds.
#include "device/Device.h"
#include "transactions/CryptographicTransformationData.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_container";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // Slot -1: every command answers "invalid device" without a transport.
    static Device device(-1);
    static const uint8_t pin[16] = {'1', '2', '3', '4'};

    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    for (CryptographicKeyType type : {RandomKey, SynchroKey, CorporateKey}) {
        CryptographicTransformationData engine;
        QByteArray output;
        if (engine.decryptData(device, pin, input, output, type, 0) || engine.errorString().isEmpty()
            || !output.isEmpty())
            __builtin_trap();
    }
    return 0;
}
