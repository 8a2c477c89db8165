#ifndef TAVRIX_TESTS_FIRMWARE_TEST_SUPPORT_H
#define TAVRIX_TESTS_FIRMWARE_TEST_SUPPORT_H

#include "tests/device/DeviceTestSupport.h"
#include "tests/support/EmulatorProcess.h"
#include "tests/support/TestFiles.h"

#include "protocol/tavrix_constants.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QString>

#include <cstdint>

namespace FirmwareTest {

// An image of `size` bytes whose first four bytes hold `version`.
inline QByteArray imageBytes(uint32_t version, int size = 786432)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + 3) & 0xFF);
    for (int i = 0; i < 4 && i < size; ++i)
        data[i] = char((version >> (8 * i)) & 0xFF);
    return data;
}

using TavrixTest::writeFile;

// A valid image of `version` made by the emulator itself, as a supplier's would be.
inline bool makeImage(const TavrixTest::EmulatorProcess& emu, uint32_t version, const QString& path)
{
    return emu.runTool({"make-firmware", "--version", QString::number(version), path}) == 0;
}

// Counts the firmware_write commands of `length` bytes in a --trace log
// that the token carried out.
inline int tracedWrites(const QByteArray& trace, int length)
{
    int n = 0;
    for (const QByteArray& line : trace.split('\n')) {
        if (line.contains("opcode 0xC5, " + QByteArray::number(length) + " bytes sent -> status "
                          + QByteArray::number(int(TAVRIX_ST_SUCCESS))))
            ++n;
    }
    return n;
}

// Waits until the device list knows the token of `emu` with all its drives
// (one in loader mode, four in firmware mode); null after 15 s.
inline SPDevice waitForToken(TavrixTest::EmulatorProcess& emu)
{
    const QString serial = emu.serialHex();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000) {
        const SPDevice d = DeviceTest::deviceWithSerial(serial);
        if (d && d->isOk() && d->slotCount() == (d->mode() == TAVRIX_MODE_LOADER ? 1 : 4))
            return d;
        QTest::qWait(20);
    }
    return SPDevice();
}

} // namespace FirmwareTest

#endif
