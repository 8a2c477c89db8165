/*
 * The whole persistent state of one virtual token: identity, firmware,
 * security data, storages, record stores and the event log.
 *
 * The state is serialized into one binary blob (magic, format version,
 * length, body, SHA-256 of the body) so a damaged or foreign file is
 * recognised before anything of it is used.
 */
#ifndef TAVRIX_EMULATOR_TOKENSTATE_H
#define TAVRIX_EMULATOR_TOKENSTATE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TavrixEmu {

struct StorageState {
    bool present = false;
    uint32_t totalSectors = 0;
    bool initialized = false;
    bool ownKeys = false;       // private disk made with this token's keys
    bool newCard = false;       // "new card connected", acknowledged by the host
    bool mounted = false;       // private disk mounted
    uint32_t publicSectors = 0;
    uint32_t privateSectors = 0;
    std::array<uint8_t, 32> publicLabel{};
    std::array<uint8_t, 32> privateLabel{};
    std::array<uint8_t, 16> flashName{};
    // Fingerprint of the key block the private disk was made with (zeros:
    // none), so the same keys loaded again from a backup own it again.
    std::array<uint8_t, 32> diskKeys{};
};

struct RecordSlot {
    bool used = false;
    uint8_t extra = 0;          // store 0: the synchro key's algorithm
    std::vector<uint8_t> data;  // the record as added (store 3: name + bitmap)
};

struct EventRecord {
    bool used = false;
    uint32_t sequence = 0;
    uint32_t time = 0;
    uint32_t type = 0;
};

class TokenState {
public:
    static constexpr uint32_t kSectorSize = 512;
    static constexpr uint32_t kDefaultFirmwareVersion = 200;

    TokenState();
    ~TokenState();
    TokenState(const TokenState&) = default;
    TokenState& operator=(const TokenState&) = default;

    // A fresh, uninitialized token with a random serial.
    static TokenState fresh();

    std::vector<uint8_t> serialize() const;
    // False with a reason when the bytes are not a state this program wrote.
    static bool deserialize(const uint8_t* data, size_t length, TokenState& out, std::string& error);

    bool initialized() const { return keysSet && adminPinSet && userPinSet; }
    std::string serialHex() const;

    // Erase keys, PINs, name and every store except the event log.
    void eraseSecurity();
    // Erase keys and records only (duress by the alarm PIN).
    void eraseKeysAndRecords();
    void clearStores();

    void appendEvent(uint32_t type, uint32_t time);

    // Fingerprint of the loaded key block (zeros without one).
    std::array<uint8_t, 32> keyFingerprint() const;
    // A private disk made now belongs to the loaded key block.
    void claimPrivateDisk(StorageState& storage) const;
    // Sets each storage's "made with this token's keys" from the key block
    // now loaded; called whenever the key block changes.
    void refreshDiskOwnership();

    static uint32_t slotCount(int store);
    static uint32_t addSize(int store);

    std::array<uint8_t, 12> serial{};
    uint32_t mode = 2;
    uint32_t firmwareVersion = kDefaultFirmwareVersion; // installed firmware, 0 when erased
    bool firmwareValid = true;

    bool keysSet = false;
    std::vector<uint8_t> keyBlock;      // 32768 bytes once keys are set
    bool userPinSet = false;
    bool adminPinSet = false;
    bool alarmPinSet = false;
    std::array<uint8_t, 16> userPin{};
    std::array<uint8_t, 16> adminPin{};
    std::array<uint8_t, 16> alarmPin{};
    uint8_t maxAttempts = 3;
    uint8_t userAttempts = 3;
    uint8_t adminAttempts = 3;

    bool nameSet = false;
    std::array<uint8_t, 256> name{};
    bool userMaySwitchReadOnly = true;
    bool readOnly = false;
    uint32_t connectionTime = 0;
    uint32_t lastDisconnectionTime = 0;

    StorageState usb;
    StorageState sd;

    std::vector<RecordSlot> stores[8];
    std::vector<EventRecord> events;    // 512 slots, written round robin
    uint32_t nextEventSlot = 0;
    uint32_t eventSequence = 0;

private:
    void wipeSecrets();
};

} // namespace TavrixEmu

#endif
