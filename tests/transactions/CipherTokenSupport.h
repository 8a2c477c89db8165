#ifndef TAVRIX_TESTS_CIPHER_TOKEN_SUPPORT_H
#define TAVRIX_TESTS_CIPHER_TOKEN_SUPPORT_H

// A provisioned virtual token for the cipher suites, with helpers that store
// synchro keys, corporate groups and corporate keys on it the way the key
// managers do, and small file helpers.

#include "tests/device/DeviceTestSupport.h"
#include "tests/support/EmulatorProcess.h"
#include "tests/support/TestFiles.h"

#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_protocol.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <cstring>
#include <memory>

namespace CipherTest {

const QByteArray kUserPin = "1234";
const QByteArray kAdminPin = "87654321";

struct PinBuffer
{
    explicit PinBuffer(const QByteArray& pin) { toPinBuffer(pin, bytes, TAVRIX_PIN_SIZE); }
    uint8_t bytes[TAVRIX_PIN_SIZE];
};

// One emulator process and the Device the list made for it.
struct Token
{
    std::unique_ptr<TavrixTest::EmulatorProcess> emu;
    SPDevice device;

    // Starts, provisions (user PIN 1234, administrator 87654321) and finds it.
    bool plug(const QStringList& args = QStringList(), const QString& name = QStringLiteral("Cipher token"))
    {
        emu.reset(new TavrixTest::EmulatorProcess);
        emu->setArgs(args);
        if (!emu->start() || !emu->provision(QString::fromLatin1(kUserPin), QString::fromLatin1(kAdminPin),
                                             QString(), name))
            return false;
        DeviceTest::rescan();
        device = DeviceTest::deviceWithSerial(emu->serialHex());
        return bool(device);
    }

    void unplug()
    {
        device.reset();
        emu.reset();
        DeviceTest::rescan();
    }

    int slot() const { return device->slot(); }

    // Returns the key number, -1 on failure.
    int addSynchroKey(const QByteArray& name, const QByteArray& sentence, int algorithm = 0)
    {
        uint8_t record[TAVRIX_ADD_SIZE_SYNCHRO_KEY] = {};
        std::memcpy(record, name.constData(), size_t(qMin(name.size(), 255)));
        std::memcpy(record + TAVRIX_NAME_FIELD_SIZE, sentence.constData(), size_t(qMin(sentence.size(), 256)));
        PinBuffer pin(kUserPin);
        uint32_t number = 0;
        if (synchro_key_add(slot(), pin.bytes, uint8_t(algorithm), record, &number) != TAVRIX_OK)
            return -1;
        return int(number);
    }

    // A group with a 28-byte identity; returns its slot, -1 on failure.
    int addCorporateGroup(const QByteArray& name, const QByteArray& digest)
    {
        uint8_t record[TAVRIX_ADD_SIZE_CORPORATE_GROUP] = {};
        std::memcpy(record, name.constData(), size_t(qMin(name.size(), 223)));
        std::memcpy(record + TAVRIX_CORPORATE_GROUP_NAME_SIZE, digest.constData(), 28);
        PinBuffer pin(kAdminPin);
        uint32_t number = 0;
        if (corporate_group_add(slot(), pin.bytes, record, &number) != TAVRIX_OK)
            return -1;
        return int(number);
    }

    // A 32-byte key of `group`; returns its slot, -1 on failure.
    int addCorporateKey(int group, const QByteArray& value)
    {
        uint8_t record[TAVRIX_ADD_SIZE_CORPORATE_KEY] = {};
        const QByteArray digest = keyDigest(value);
        std::memcpy(record, digest.constData(), 28);
        record[28] = uint8_t(group & 0xFF);
        record[29] = uint8_t(group >> 8);
        std::memcpy(record + 30, value.constData(), 32);
        PinBuffer pin(kAdminPin);
        uint32_t number = 0;
        if (corporate_key_add(slot(), pin.bytes, record, &number) != TAVRIX_OK)
            return -1;
        return int(number);
    }

    bool deleteCorporateKey(int keySlot)
    {
        PinBuffer pin(kAdminPin);
        return corporate_key_delete(slot(), pin.bytes, uint32_t(keySlot)) == TAVRIX_OK;
    }

    bool streamActive() { return emu->status().value("streamActive").toBool(); }

    static QByteArray keyDigest(const QByteArray& value)
    {
        return QCryptographicHash::hash(value, QCryptographicHash::Sha224);
    }
};

// Deterministic non-trivial content.
inline QByteArray pattern(int size, int seed = 7)
{
    QByteArray data(size, '\0');
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = char(x >> 16);
    }
    return data;
}

using TavrixTest::readFile;
using TavrixTest::writeFile;

// Names in a folder, hidden ones included (a leftover temporary file shows).
inline QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Every file and folder below `root`, as relative paths, sorted.
inline QStringList tree(const QString& root)
{
    QStringList names;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(root).relativeFilePath(it.next());
    names.sort();
    return names;
}

} // namespace CipherTest

#endif
