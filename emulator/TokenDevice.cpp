#include "TokenDevice.h"

#include "tavrix_constants.h"
#include "tavrix_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace TavrixEmu {

namespace {

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void putLe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

bool allZero(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

// SHA-256 over the concatenation of up to three parts.
void sha256(uint8_t out[32], const void* a, size_t an, const void* b = nullptr, size_t bn = 0,
            const void* c = nullptr, size_t cn = 0)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int len = 0;
    if (ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1) {
        EVP_DigestUpdate(ctx, a, an);
        if (b)
            EVP_DigestUpdate(ctx, b, bn);
        if (c)
            EVP_DigestUpdate(ctx, c, cn);
        EVP_DigestFinal_ex(ctx, out, &len);
    }
    if (len != 32)
        std::memset(out, 0, 32);
    EVP_MD_CTX_free(ctx);
}

bool randomBytes(uint8_t* p, size_t n)
{
    return RAND_bytes(p, int(n)) == 1;
}

// Key derivation labels; part of the token's behaviour, so that a second
// token with the same key block or sentence derives the same stream key.
const char kRandomKeyLabel[] = "tavrix-emulator/random-stream-key";
const char kRandomIvLabel[] = "tavrix-emulator/random-stream-iv";
const char kSynchroKeyLabel[] = "tavrix-emulator/synchro-key";
const char kSynchroIvLabel[] = "tavrix-emulator/synchro-iv";
const char kCorporateIvLabel[] = "tavrix-emulator/corporate-iv";

constexpr uint32_t kKeyRecords = TAVRIX_KEY_BLOCK_SIZE / 32;  // 1024 records of 32 bytes
constexpr uint8_t kModelWord = 1;

bool isPoll(int opcode)
{
    return opcode == TAVRIX_OP_GET_STATUS || opcode == TAVRIX_OP_GET_PROGRESS;
}

// Commands a token answers while a long command is still running.
bool allowedWhileBusy(int opcode)
{
    switch (opcode) {
    case TAVRIX_OP_GET_STATUS:
    case TAVRIX_OP_GET_PROGRESS:
    case TAVRIX_OP_GET_DEVICE_INFO:
    case TAVRIX_OP_GET_SECURITY_INFO:
    case TAVRIX_OP_GET_STORAGE_INFO:
    case TAVRIX_OP_PING:
        return true;
    default:
        return false;
    }
}

bool allowedInLoader(int opcode)
{
    switch (opcode) {
    case TAVRIX_OP_GET_DEVICE_INFO:
    case TAVRIX_OP_GET_STATUS:
    case TAVRIX_OP_GET_PROGRESS:
    case TAVRIX_OP_FIRMWARE_ERASE:
    case TAVRIX_OP_FIRMWARE_WRITE:
    case TAVRIX_OP_FIRMWARE_FINISH:
    case TAVRIX_OP_SWITCH_TO_FIRMWARE:
    case TAVRIX_OP_SWITCH_TO_LOADER:
    case TAVRIX_OP_PING:
        return true;
    default:
        return false;
    }
}

bool isReceive(int opcode)
{
    switch (opcode) {
    case TAVRIX_OP_GET_DEVICE_INFO:
    case TAVRIX_OP_GET_STORAGE_INFO:
    case TAVRIX_OP_GET_SECURITY_INFO:
    case TAVRIX_OP_GET_STATUS:
    case TAVRIX_OP_GET_DEVICE_NAME:
    case TAVRIX_OP_GET_CHALLENGE:
    case TAVRIX_OP_GET_PROGRESS:
    case TAVRIX_OP_RECORD_LIST:
    case TAVRIX_OP_RECORD_ADD_RESULT:
    case TAVRIX_OP_RANDOM_ENCRYPT_BEGIN:
    case TAVRIX_OP_STREAM_BLOCK_READ:
    case TAVRIX_OP_PING:
    case TAVRIX_OP_GET_READ_ONLY_INFO:
    case TAVRIX_OP_GET_LAST_DISCONNECTION_TIME:
        return true;
    default:
        return false;
    }
}

} // namespace

TokenDevice::TokenDevice(TokenState& state, const Config& config)
    : m_state(state), m_config(config), m_out(TAVRIX_DATA_SIZE, 0)
{
    if (m_state.maxAttempts == 0)
        m_state.maxAttempts = 1;
    if (m_state.userAttempts > m_state.maxAttempts)
        m_state.userAttempts = m_state.maxAttempts;
    if (m_state.adminAttempts > m_state.maxAttempts)
        m_state.adminAttempts = m_state.maxAttempts;
}

TokenDevice::~TokenDevice()
{
    resetVolatile();
    OPENSSL_cleanse(m_out.data(), m_out.size());
}

void TokenDevice::resetVolatile()
{
    OPENSSL_cleanse(m_nonce, sizeof m_nonce);
    OPENSSL_cleanse(m_commandNonce, sizeof m_commandNonce);
    m_nonceValid = m_commandNonceValid = false;
    m_pending = false;
    m_pollsLeft = 0;
    m_justFinished = false;
    m_progress = 0;
    m_stream.stop();
    if (!m_block.empty())
        OPENSSL_cleanse(m_block.data(), m_block.size());
    m_block.clear();
    m_blockPending = false;
    m_lastAddValid = false;
    m_firmwareErased = false;
    m_firmware.clear();
    m_firmware.shrink_to_fit();
}

bool TokenDevice::takeStateChanged()
{
    bool c = m_changed;
    m_changed = false;
    return c;
}

int TokenDevice::takeRestartRequest()
{
    int m = m_restartRequest;
    m_restartRequest = 0;
    return m;
}

int TokenDevice::completeRestart(int requestedMode)
{
    resetVolatile();
    int mode = requestedMode;
    if (mode == TAVRIX_MODE_FIRMWARE && (!m_state.firmwareValid || m_state.firmwareVersion == 0))
        mode = TAVRIX_MODE_LOADER;
    if (mode != TAVRIX_MODE_LOADER && mode != TAVRIX_MODE_FIRMWARE)
        mode = TAVRIX_MODE_LOADER;
    if (m_state.mode != uint32_t(mode)) {
        m_state.mode = uint32_t(mode);
        changed();
    }
    // A restart drops the private disks like a power cycle would.
    if (m_state.usb.mounted || m_state.sd.mounted) {
        m_state.usb.mounted = m_state.sd.mounted = false;
        changed();
    }
    return mode;
}

bool TokenDevice::busy() const
{
    return m_pending;
}

uint32_t TokenDevice::wallTime()
{
    return uint32_t(::time(nullptr));
}

void TokenDevice::setMaxAttempts(uint8_t attempts)
{
    if (attempts == 0 || attempts == m_state.maxAttempts)
        return;
    // A full count stays full; a used one keeps what is left, within the new limit.
    auto adjust = [&](uint8_t& left) {
        left = left == m_state.maxAttempts ? attempts : std::min(left, attempts);
    };
    adjust(m_state.userAttempts);
    adjust(m_state.adminAttempts);
    m_state.maxAttempts = attempts;
    changed();
}

void TokenDevice::addFault(int opcode, uint32_t count, int status)
{
    if (count == 0) {
        m_faults.erase(opcode);
        return;
    }
    m_faults[opcode] = Fault{count, status};
}

void TokenDevice::insertStorage(int storage, uint32_t mib, bool announce)
{
    StorageState& s = storage == TAVRIX_STORAGE_SD ? m_state.sd : m_state.usb;
    uint32_t sectors = mib * 2048u;
    // The same card coming back keeps its layout; a card of another size is
    // a new, blank one.
    if (mib != 0 && sectors != s.totalSectors) {
        s.totalSectors = sectors;
        s.initialized = false;
        s.ownKeys = false;
        s.diskKeys.fill(0);
        s.publicSectors = s.privateSectors = 0;
        s.publicLabel.fill(0);
        s.privateLabel.fill(0);
    }
    if (s.totalSectors == 0)
        s.totalSectors = (storage == TAVRIX_STORAGE_SD ? 128u : 64u) * 2048u;
    s.present = true;
    s.newCard = s.newCard || announce;
    s.mounted = false;
    changed();
}

void TokenDevice::removeStorage(int storage)
{
    StorageState& s = storage == TAVRIX_STORAGE_SD ? m_state.sd : m_state.usb;
    s.present = false;
    s.mounted = false;
    s.newCard = false;
    changed();
}

void TokenDevice::logEvent(uint32_t type)
{
    uint32_t now = wallTime();
    m_state.appendEvent(type, now);
    if (type == TAVRIX_EVENT_DISCONNECTED)
        m_state.lastDisconnectionTime = now;
    changed();
}

std::vector<uint8_t> TokenDevice::generateKeyBlock()
{
    // 1024 records of 32 pairwise different byte values each.
    std::vector<uint8_t> block(TAVRIX_KEY_BLOCK_SIZE, 0);
    uint8_t pool[256];
    size_t poolLeft = 0;
    for (uint32_t r = 0; r < kKeyRecords; ++r) {
        bool seen[256] = {};
        for (int i = 0; i < 32;) {
            if (poolLeft == 0) {
                if (!randomBytes(pool, sizeof pool))
                    return {};
                poolLeft = sizeof pool;
            }
            uint8_t b = pool[--poolLeft];
            if (seen[b])
                continue;
            seen[b] = true;
            block[r * 32 + uint32_t(i)] = b;
            ++i;
        }
    }
    OPENSSL_cleanse(pool, sizeof pool);
    return block;
}

bool TokenDevice::provision(const uint8_t user[16], const uint8_t admin[16], const uint8_t* alarm,
                            const std::string& name, bool withKeys, const std::vector<uint8_t>* keyBlock,
                            std::string& error)
{
    if (allZero(user, 16) || allZero(admin, 16)) {
        error = "the user and the administrator PIN must not be empty";
        return false;
    }
    if (alarm && (allZero(alarm, 16) || std::memcmp(alarm, user, 16) == 0)) {
        error = "the alarm PIN must not be empty or equal to the user PIN";
        return false;
    }
    if (name.size() >= TAVRIX_DEVICE_NAME_SIZE) {
        error = "the name must be shorter than 256 bytes";
        return false;
    }
    std::vector<uint8_t> keys;
    if (withKeys) {
        if (keyBlock) {
            if (keyBlock->size() != TAVRIX_KEY_BLOCK_SIZE) {
                error = "a key block has exactly 32768 bytes";
                return false;
            }
            keys = *keyBlock;
        } else {
            keys = generateKeyBlock();
            if (keys.empty()) {
                error = "no random source for the key block";
                return false;
            }
        }
    }
    resetVolatile();
    m_state.eraseSecurity();
    if (withKeys) {
        m_state.keyBlock = keys;
        OPENSSL_cleanse(keys.data(), keys.size());
        m_state.keysSet = true;
        m_state.refreshDiskOwnership();
    }
    std::memcpy(m_state.userPin.data(), user, 16);
    std::memcpy(m_state.adminPin.data(), admin, 16);
    m_state.userPinSet = m_state.adminPinSet = true;
    if (alarm) {
        std::memcpy(m_state.alarmPin.data(), alarm, 16);
        m_state.alarmPinSet = true;
    }
    m_state.userAttempts = m_state.adminAttempts = m_state.maxAttempts;
    if (!name.empty()) {
        std::memcpy(m_state.name.data(), name.data(), name.size());
        m_state.nameSet = true;
    }
    changed();
    return true;
}

// --- Replies ---------------------------------------------------------------

TokenDevice::Response TokenDevice::good()
{
    Response r;
    r.scsiStatus = TAVRIX_SCSI_GOOD;
    return r;
}

TokenDevice::Response TokenDevice::refuse(int status)
{
    return refusal(status);
}

TokenDevice::Response TokenDevice::refusal(int status)
{
    Response r;
    r.scsiStatus = TAVRIX_SCSI_CHECK_CONDITION;
    r.senseLength = TAVRIX_SENSE_REPLY_SIZE;
    r.sense[0] = 0x70;  // current error, fixed format
    r.sense[TAVRIX_SENSE_KEY_OFFSET] = TAVRIX_SENSE_KEY_VENDOR;
    r.sense[7] = TAVRIX_SENSE_REPLY_SIZE - 8;  // additional sense length
    r.sense[TAVRIX_SENSE_STATUS_OFFSET] = uint8_t(status);
    return r;
}

TokenDevice::Response TokenDevice::reply(const Request& rq, const uint8_t* data, uint32_t length)
{
    // The host asks for a length; a shorter answer is padded with zeros and a
    // longer one cut, as a device's residual would be.
    Response r = good();
    uint32_t asked = std::min<uint32_t>(rq.length, TAVRIX_DATA_SIZE);
    uint32_t n = std::min(asked, length);
    if (data != m_out.data() && n > 0)
        std::memmove(m_out.data(), data, n);
    if (asked > n)
        std::memset(m_out.data() + n, 0, asked - n);
    r.data = m_out.data();
    r.dataLength = asked;
    // What needs wiping later: the answer itself (a handler may have built a
    // longer one in place), not the zero padding.
    m_outUsed = std::max(n, data == m_out.data() ? std::min<uint32_t>(length, TAVRIX_DATA_SIZE) : 0u);
    return r;
}

// --- PINs ------------------------------------------------------------------

uint32_t TokenDevice::expectedDigest(int kind, const uint8_t pin[16]) const
{
    uint8_t buf[32];
    if (kind == TAVRIX_PIN_KIND_USER) {
        std::memcpy(buf, pin, 16);
        std::memcpy(buf + 16, m_commandNonce, 16);
    } else {
        std::memcpy(buf, m_commandNonce, 16);
        std::memcpy(buf + 16, pin, 16);
    }
    uint32_t d = tavrix_murmur3_32(buf, sizeof buf, 0);
    OPENSSL_cleanse(buf, sizeof buf);
    return d;
}

int TokenDevice::verifyPin(int kind, uint32_t digest)
{
    bool user = kind == TAVRIX_PIN_KIND_USER;
    if (user ? !m_state.userPinSet : !m_state.adminPinSet)
        return user ? TAVRIX_ST_PIN_NOT_SET : TAVRIX_ST_PUK_NOT_SET;
    uint8_t& attempts = user ? m_state.userAttempts : m_state.adminAttempts;
    if (attempts == 0)
        return user ? TAVRIX_ST_PIN_BLOCKED : TAVRIX_ST_PUK_BLOCKED;
    // Without a challenge right before this command there is nothing the
    // digest can prove; that is a protocol fault, not a wrong PIN.
    if (!m_commandNonceValid)
        return TAVRIX_ST_ILLEGAL_SEQUENCE;
    const uint8_t* pin = user ? m_state.userPin.data() : m_state.adminPin.data();
    if (expectedDigest(kind, pin) == digest) {
        if (attempts != m_state.maxAttempts) {
            attempts = m_state.maxAttempts;
            changed();
        }
        return 0;
    }
    if (user && m_state.alarmPinSet && expectedDigest(kind, m_state.alarmPin.data()) == digest) {
        // Duress: the alarm PIN given where the user PIN is asked destroys the
        // keys and records, and the token answers as to any wrong PIN.
        m_stream.stop();
        m_blockPending = false;
        m_state.eraseKeysAndRecords();
        OPENSSL_cleanse(m_state.alarmPin.data(), 16);
        m_state.alarmPin.fill(0);
        m_state.alarmPinSet = false;
    }
    --attempts;
    changed();
    return user ? TAVRIX_ST_WRONG_PIN : TAVRIX_ST_WRONG_PUK;
}

int TokenDevice::needKeys() const
{
    return m_state.keysSet ? 0 : TAVRIX_ST_KEYS_NOT_SET;
}

void TokenDevice::startLongCommand(uint32_t polls)
{
    m_pending = true;
    m_pollsLeft = polls;
    m_busyUntil = Clock::now() + std::chrono::milliseconds(m_config.busyMs);
    m_progress = 0;
    m_justFinished = false;
}

// --- Dispatch --------------------------------------------------------------

TokenDevice::Response TokenDevice::execute(const Request& rq)
{
    // The last reply (a password, a transformed block, a nonce) has been
    // taken by the front end; it does not wait in here for the next one.
    if (m_outUsed) {
        OPENSSL_cleanse(m_out.data(), m_outUsed);
        m_outUsed = 0;
    }

    // A front end hands over what its transfer said; the handlers read `data`
    // for `length` bytes, so a length without data (or data claimed by a
    // transfer without any) is refused here.
    if (!rq.cdb || rq.direction > 2 || rq.length > TAVRIX_DATA_SIZE || (rq.direction == 1 && !rq.data && rq.length)
        || (rq.direction == 0 && rq.length != 0)) {
        Response r = refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
        return r;
    }
    int opcode = rq.cdb[0];

    // A nonce serves the one command that follows its challenge.
    m_commandNonceValid = m_nonceValid && opcode != TAVRIX_OP_GET_CHALLENGE;
    if (m_commandNonceValid)
        std::memcpy(m_commandNonce, m_nonce, 16);
    m_nonceValid = false;
    OPENSSL_cleanse(m_nonce, sizeof m_nonce);

    Response r;
    auto fault = m_faults.find(opcode);
    if (fault != m_faults.end()) {
        int status = fault->second.status;
        if (--fault->second.count == 0)
            m_faults.erase(fault);
        if (status == FaultDrop) {
            r.drop = true;
        } else if (isPoll(opcode) && rq.direction == 2) {
            uint8_t typed[6] = {uint8_t(opcode == TAVRIX_OP_GET_STATUS ? TAVRIX_REPLY_STATUS : TAVRIX_REPLY_PROGRESS),
                                uint8_t(status), 0, 0, 0, 0};
            r = reply(rq, typed, sizeof typed);
        } else {
            r = refuse(status);
        }
    } else {
        r = dispatch(rq);
    }
    OPENSSL_cleanse(m_commandNonce, sizeof m_commandNonce);
    m_commandNonceValid = false;
    return r;
}

TokenDevice::Response TokenDevice::dispatch(const Request& rq)
{
    int opcode = rq.cdb[0];
    if (opcode < 0xC0 || opcode > 0xE9)
        return refuse(TAVRIX_ST_UNKNOWN_COMMAND);
    if (m_state.mode == TAVRIX_MODE_LOADER && !allowedInLoader(opcode))
        return refuse(TAVRIX_ST_UNKNOWN_COMMAND);
    if (m_state.mode == TAVRIX_MODE_FIRMWARE
        && (opcode == TAVRIX_OP_FIRMWARE_ERASE || opcode == TAVRIX_OP_FIRMWARE_WRITE || opcode == TAVRIX_OP_FIRMWARE_FINISH))
        return refuse(TAVRIX_ST_UNKNOWN_COMMAND);
    if (m_pending && !allowedWhileBusy(opcode)) {
        // The long command may have run its time; a poll is what settles it,
        // but a command after the time is up should not be refused.
        if (m_pollsLeft == 0 && Clock::now() >= m_busyUntil)
            m_pending = false;
        else
            return refuse(TAVRIX_ST_DEVICE_BUSY);
    }
    if (isReceive(opcode) != (rq.direction == 2))
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);

    switch (opcode) {
    case TAVRIX_OP_GET_DEVICE_INFO: return cmdDeviceInfo(rq);
    case TAVRIX_OP_GET_STORAGE_INFO: return cmdStorageInfo(rq);
    case TAVRIX_OP_GET_SECURITY_INFO: return cmdSecurityInfo(rq);
    case TAVRIX_OP_GET_STATUS: return poll(rq, false);
    case TAVRIX_OP_GET_PROGRESS: return poll(rq, true);
    case TAVRIX_OP_FIRMWARE_ERASE: return cmdFirmwareErase(rq);
    case TAVRIX_OP_FIRMWARE_WRITE: return cmdFirmwareWrite(rq);
    case TAVRIX_OP_FIRMWARE_FINISH: return cmdFirmwareFinish(rq);
    case TAVRIX_OP_SWITCH_TO_FIRMWARE: return cmdSwitch(rq, TAVRIX_MODE_FIRMWARE);
    case TAVRIX_OP_SWITCH_TO_LOADER: return cmdSwitch(rq, TAVRIX_MODE_LOADER);
    case TAVRIX_OP_GET_DEVICE_NAME: return cmdGetName(rq);
    case TAVRIX_OP_SET_DEVICE_NAME: return cmdSetName(rq);
    case TAVRIX_OP_SET_CONNECTION_TIME:
        if (rq.length != 0)
            return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
        m_state.connectionTime = le32(rq.cdb + 4);
        changed();
        return good();
    case TAVRIX_OP_RESET_STORAGE_FLAGS: return cmdResetStorageFlags(rq);
    case TAVRIX_OP_GET_CHALLENGE: return cmdChallenge(rq);
    case TAVRIX_OP_MOUNT_PRIVATE_DISKS: return cmdMount(rq);
    case TAVRIX_OP_UNMOUNT_PRIVATE_DISKS: return cmdUnmount(rq);
    case TAVRIX_OP_RECORD_ADD: return cmdRecordAdd(rq);
    case TAVRIX_OP_RECORD_DELETE: return cmdRecordDelete(rq);
    case TAVRIX_OP_RECORD_LIST: return cmdRecordList(rq);
    case TAVRIX_OP_RECORD_ADD_RESULT: return cmdRecordAddResult(rq);
    case TAVRIX_OP_RANDOM_ENCRYPT_BEGIN: return cmdRandomEncryptBegin(rq);
    case TAVRIX_OP_RANDOM_DECRYPT_BEGIN: return cmdRandomDecryptBegin(rq);
    case TAVRIX_OP_STORED_ENCRYPT_BEGIN:
    case TAVRIX_OP_STORED_DECRYPT_BEGIN: return cmdStoredBegin(rq);
    case TAVRIX_OP_STREAM_BLOCK_WRITE: return cmdBlockWrite(rq);
    case TAVRIX_OP_STREAM_BLOCK_READ: return cmdBlockRead(rq);
    case TAVRIX_OP_STREAM_END: return cmdStreamEnd(rq);
    case TAVRIX_OP_RESET_SECURITY_INFO: return cmdResetSecurity(rq);
    case TAVRIX_OP_SET_USER_PIN: return cmdSetUserPin(rq);
    case TAVRIX_OP_SET_ADMIN_PIN: return cmdSetAdminPin(rq);
    case TAVRIX_OP_SET_ALARM_PIN: return cmdSetAlarmPin(rq);
    case TAVRIX_OP_LOAD_KEYS: return cmdLoadKeys(rq);
    case TAVRIX_OP_PING: return cmdPing(rq);
    case TAVRIX_OP_RESERVED_E2: return good();  // accepted and ignored
    case TAVRIX_OP_SET_READ_ONLY_MODE: return cmdSetReadOnly(rq);
    case TAVRIX_OP_GET_READ_ONLY_INFO: return cmdReadOnlyInfo(rq);
    case TAVRIX_OP_AUTH_GROUP_SET_MEMBERS: return cmdGroupMembers(rq);
    case TAVRIX_OP_CHECK_PIN: return cmdCheckPin(rq);
    case TAVRIX_OP_INIT_STORAGE: return cmdInitStorage(rq);
    case TAVRIX_OP_CORPORATE_GROUP_UPDATE: return cmdCorporateGroupUpdate(rq);
    case TAVRIX_OP_GET_LAST_DISCONNECTION_TIME: {
        uint8_t t[4];
        putLe32(t, m_state.lastDisconnectionTime);
        return reply(rq, t, 4);
    }
    default:
        return refuse(TAVRIX_ST_UNKNOWN_COMMAND);
    }
}

TokenDevice::Response TokenDevice::poll(const Request& rq, bool progress)
{
    uint8_t status = TAVRIX_ST_SUCCESS;
    if (m_pending) {
        if (m_pollsLeft > 0 || Clock::now() < m_busyUntil) {
            if (m_pollsLeft > 0)
                --m_pollsLeft;
            // Progress climbs with every poll and never reaches 100 before done.
            m_progress = std::min<uint32_t>(95, m_progress + 30);
            status = TAVRIX_ST_PROCESSING;
        } else {
            m_pending = false;
            m_justFinished = true;
            m_progress = 100;
            status = TAVRIX_ST_READY;
        }
    } else if (m_justFinished) {
        status = TAVRIX_ST_READY;
    }
    uint8_t typed[6] = {uint8_t(progress ? TAVRIX_REPLY_PROGRESS : TAVRIX_REPLY_STATUS), status, 0, 0, 0, 0};
    if (progress)
        putLe32(typed + 2, m_progress);
    return reply(rq, typed, progress ? 6 : 2);
}

// --- Information -----------------------------------------------------------

TokenDevice::Response TokenDevice::cmdDeviceInfo(const Request& rq)
{
    uint8_t* o = m_out.data();
    std::memset(o, 0, TAVRIX_DEVICE_INFO_REPLY_SIZE);
    o[0] = TAVRIX_REPLY_DEVICE_INFO;
    putLe32(o + 4, kModelWord);
    putLe32(o + 8, m_state.mode);
    putLe32(o + 12, 0);
    uint32_t version = m_state.firmwareValid ? m_state.firmwareVersion : 0;
    putLe32(o + 16, version);
    std::memcpy(o + 20, m_state.serial.data(), 12);
    return reply(rq, o, TAVRIX_DEVICE_INFO_REPLY_SIZE);
}

TokenDevice::Response TokenDevice::cmdStorageInfo(const Request& rq)
{
    uint8_t* o = m_out.data();
    std::memset(o, 0, TAVRIX_STORAGE_INFO_REPLY_SIZE);
    const StorageState& u = m_state.usb;
    const StorageState& s = m_state.sd;
    o[0] = TAVRIX_REPLY_STORAGE_INFO;
    uint8_t flags = 0;
    if (u.present) flags |= TAVRIX_SF_USB_PRESENT;
    if (s.present) flags |= TAVRIX_SF_SD_PRESENT;
    if (s.present && s.mounted) flags |= TAVRIX_SF_SD_PRIVATE_MOUNTED;
    if (u.present && u.mounted) flags |= TAVRIX_SF_USB_PRIVATE_MOUNTED;
    if (s.newCard) flags |= TAVRIX_SF_NEW_SD;
    if (u.newCard) flags |= TAVRIX_SF_NEW_USB;
    o[1] = flags;
    auto state = [](const StorageState& st) {
        uint8_t v = 0;
        if (st.present && st.initialized) v |= TAVRIX_SS_INITIALIZED;
        if (st.present && st.initialized && st.ownKeys && st.privateSectors) v |= TAVRIX_SS_OWN_KEYS;
        return v;
    };
    o[2] = state(u);
    o[3] = state(s);
    putLe32(o + 4, u.present ? TokenState::kSectorSize : 0);
    putLe32(o + 8, u.present ? u.totalSectors : 0);
    putLe32(o + 12, s.present ? TokenState::kSectorSize : 0);
    putLe32(o + 16, s.present ? s.totalSectors : 0);
    bool ui = u.present && u.initialized, si = s.present && s.initialized;
    putLe32(o + 20, ui ? u.privateSectors : 0);
    putLe32(o + 24, ui ? u.publicSectors : 0);
    putLe32(o + 28, si ? s.privateSectors : 0);
    putLe32(o + 32, si ? s.publicSectors : 0);
    if (u.present)
        std::memcpy(o + 44, u.flashName.data(), 16);
    if (ui) {
        std::memcpy(o + 60, u.publicLabel.data(), 32);
        std::memcpy(o + 92, u.privateLabel.data(), 32);
    }
    if (si) {
        std::memcpy(o + 124, s.publicLabel.data(), 32);
        std::memcpy(o + 156, s.privateLabel.data(), 32);
    }
    return reply(rq, o, TAVRIX_STORAGE_INFO_REPLY_SIZE);
}

TokenDevice::Response TokenDevice::cmdSecurityInfo(const Request& rq)
{
    uint8_t o[TAVRIX_SECURITY_INFO_REPLY_SIZE] = {};
    o[0] = TAVRIX_REPLY_SECURITY_INFO;
    o[4 + 2] = m_state.initialized() ? 1 : 0;
    o[4 + 3] = m_state.alarmPinSet ? 1 : 0;
    o[4 + 4] = m_state.userAttempts;
    o[4 + 5] = m_state.adminAttempts;
    return reply(rq, o, sizeof o);
}

TokenDevice::Response TokenDevice::cmdChallenge(const Request& rq)
{
    if (!randomBytes(m_nonce, 16))
        return refuse(TAVRIX_ST_ERROR);
    m_nonceValid = true;
    uint8_t o[17];
    o[0] = TAVRIX_REPLY_CHALLENGE;
    std::memcpy(o + 1, m_nonce, 16);
    Response r = reply(rq, o, sizeof o);
    OPENSSL_cleanse(o, sizeof o);
    return r;
}

TokenDevice::Response TokenDevice::cmdPing(const Request& rq)
{
    if (std::memcmp(rq.cdb + 2, "PING", 4) != 0)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    uint8_t o[TAVRIX_PING_REPLY_SIZE] = {TAVRIX_REPLY_PING, 0, 0, 0, 0};
    return reply(rq, o, sizeof o);
}

// --- Security --------------------------------------------------------------

TokenDevice::Response TokenDevice::cmdCheckPin(const Request& rq)
{
    uint32_t kind = le32(rq.cdb + 8);
    if (kind > 1 || rq.length != 0)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    if (int st = verifyPin(int(kind), le32(rq.cdb + 4)))
        return refuse(st);
    return good();
}

TokenDevice::Response TokenDevice::cmdSetUserPin(const Request& rq)
{
    uint32_t kind = le32(rq.cdb + 8);
    if (kind > 1 || rq.length != TAVRIX_PIN_SIZE)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    if (allZero(rq.data, 16))
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = verifyPin(int(kind), le32(rq.cdb + 4)))
        return refuse(st);
    std::memcpy(m_state.userPin.data(), rq.data, 16);
    m_state.userPinSet = true;
    // Set by the administrator, this is the unblock: the count is full again.
    m_state.userAttempts = m_state.maxAttempts;
    changed();
    return good();
}

TokenDevice::Response TokenDevice::cmdSetAdminPin(const Request& rq)
{
    if (rq.length != TAVRIX_PIN_SIZE)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    if (allZero(rq.data, 16))
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    uint32_t digest = le32(rq.cdb + 4);
    if (m_state.adminPinSet) {
        if (int st = verifyPin(TAVRIX_PIN_KIND_ADMIN, digest))
            return refuse(st);
    } else {
        // The first administrator PIN is proved by itself.
        if (!m_commandNonceValid)
            return refuse(TAVRIX_ST_ILLEGAL_SEQUENCE);
        if (expectedDigest(TAVRIX_PIN_KIND_ADMIN, rq.data) != digest)
            return refuse(TAVRIX_ST_WRONG_PUK);
    }
    std::memcpy(m_state.adminPin.data(), rq.data, 16);
    m_state.adminPinSet = true;
    m_state.adminAttempts = m_state.maxAttempts;
    changed();
    return good();
}

TokenDevice::Response TokenDevice::cmdSetAlarmPin(const Request& rq)
{
    if (rq.length != TAVRIX_PIN_SIZE)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    if (int st = verifyPin(TAVRIX_PIN_KIND_USER, le32(rq.cdb + 4)))
        return refuse(st);
    if (allZero(rq.data, 16) || std::memcmp(rq.data, m_state.userPin.data(), 16) == 0)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    std::memcpy(m_state.alarmPin.data(), rq.data, 16);
    m_state.alarmPinSet = true;
    changed();
    return good();
}

TokenDevice::Response TokenDevice::cmdResetSecurity(const Request& rq)
{
    if (rq.length != 0 || le32(rq.cdb + 4) != TAVRIX_GUARD_RESET_SECURITY_INFO)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    m_stream.stop();
    m_blockPending = false;
    m_lastAddValid = false;
    m_state.eraseSecurity();
    m_state.userAttempts = m_state.adminAttempts = m_state.maxAttempts;
    changed();
    startLongCommand(m_config.longPolls);
    return good();
}

TokenDevice::Response TokenDevice::cmdLoadKeys(const Request& rq)
{
    uint32_t length = le32(rq.cdb + 2);
    if (length != rq.length || length != TAVRIX_KEY_BLOCK_SIZE)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (m_state.keysSet)
        return refuse(TAVRIX_ST_KEYS_ALREADY_SET);
    m_state.keyBlock.assign(rq.data, rq.data + length);
    m_state.keysSet = true;
    // Private disks made with other keys are not this token's; one made with
    // this very key block (loaded again from its backup) is.
    m_state.refreshDiskOwnership();
    m_state.usb.mounted = m_state.sd.mounted = false;
    changed();
    return good();
}

TokenDevice::Response TokenDevice::cmdGetName(const Request& rq)
{
    if (!m_state.nameSet)
        return refuse(TAVRIX_ST_NAME_NOT_SET);
    return reply(rq, m_state.name.data(), TAVRIX_DEVICE_NAME_SIZE);
}

TokenDevice::Response TokenDevice::cmdSetName(const Request& rq)
{
    if (rq.length != TAVRIX_DEVICE_NAME_SIZE)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    if (int st = verifyPin(TAVRIX_PIN_KIND_ADMIN, le32(rq.cdb + 4)))
        return refuse(st);
    std::memcpy(m_state.name.data(), rq.data, TAVRIX_DEVICE_NAME_SIZE);
    m_state.nameSet = !allZero(rq.data, TAVRIX_DEVICE_NAME_SIZE);
    changed();
    return good();
}

TokenDevice::Response TokenDevice::cmdReadOnlyInfo(const Request& rq)
{
    uint8_t o[2] = {uint8_t(m_state.userMaySwitchReadOnly ? 1 : 0), uint8_t(m_state.readOnly ? 1 : 0)};
    return reply(rq, o, 2);
}

TokenDevice::Response TokenDevice::cmdSetReadOnly(const Request& rq)
{
    int kind = rq.cdb[8];
    if (kind > 1 || rq.length != 0)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    if (kind == TAVRIX_PIN_KIND_USER && !m_state.userMaySwitchReadOnly) {
        // Checked before the PIN so a refused switch costs no attempt.
        if (!m_state.userPinSet)
            return refuse(TAVRIX_ST_PIN_NOT_SET);
        return refuse(TAVRIX_ST_LOCKED);
    }
    if (int st = verifyPin(kind, le32(rq.cdb + 4)))
        return refuse(st);
    if (kind == TAVRIX_PIN_KIND_ADMIN)
        m_state.userMaySwitchReadOnly = rq.cdb[9] != 0;
    m_state.readOnly = rq.cdb[10] != 0;
    changed();
    return good();
}

// --- Storages --------------------------------------------------------------

TokenDevice::Response TokenDevice::cmdResetStorageFlags(const Request& rq)
{
    if (rq.length != 0)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    uint8_t flags = rq.cdb[4];
    if (flags & TAVRIX_SF_NEW_SD)
        m_state.sd.newCard = false;
    if (flags & TAVRIX_SF_NEW_USB)
        m_state.usb.newCard = false;
    changed();
    return good();
}

TokenDevice::Response TokenDevice::cmdMount(const Request& rq)
{
    uint8_t mask = rq.cdb[8];
    if (rq.length != 0 || mask == 0 || (mask & ~3u))
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    if (int st = verifyPin(TAVRIX_PIN_KIND_USER, le32(rq.cdb + 4)))
        return refuse(st);
    for (int storage = TAVRIX_STORAGE_USB; storage <= TAVRIX_STORAGE_SD; ++storage) {
        if (!(mask & storage))
            continue;
        bool sdCard = storage == TAVRIX_STORAGE_SD;
        const StorageState& s = sdCard ? m_state.sd : m_state.usb;
        if (!s.present)
            return refuse(sdCard ? TAVRIX_ST_SD_NOT_READY : TAVRIX_ST_USB_NOT_READY);
        if (!s.initialized)
            return refuse(sdCard ? TAVRIX_ST_SD_STORAGE_NOT_INITIALIZED : TAVRIX_ST_USB_STORAGE_NOT_INITIALIZED);
        if (s.privateSectors == 0 || !s.ownKeys)
            return refuse(sdCard ? TAVRIX_ST_SD_PRIVATE_NOT_INITIALIZED : TAVRIX_ST_USB_PRIVATE_NOT_INITIALIZED);
    }
    if (mask & TAVRIX_STORAGE_MASK_USB)
        m_state.usb.mounted = true;
    if (mask & TAVRIX_STORAGE_MASK_SD)
        m_state.sd.mounted = true;
    changed();
    return good();
}

TokenDevice::Response TokenDevice::cmdUnmount(const Request& rq)
{
    uint8_t mask = rq.cdb[4];
    if (rq.length != 0 || (mask & ~3u))
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (mask & TAVRIX_STORAGE_MASK_USB)
        m_state.usb.mounted = false;
    if (mask & TAVRIX_STORAGE_MASK_SD)
        m_state.sd.mounted = false;
    changed();
    return good();
}

TokenDevice::Response TokenDevice::cmdInitStorage(const Request& rq)
{
    int storage = rq.cdb[8];
    int action = rq.cdb[9];
    if (rq.length != TAVRIX_INIT_STORAGE_DATA_SIZE || (storage != TAVRIX_STORAGE_USB && storage != TAVRIX_STORAGE_SD)
        || action > TAVRIX_INIT_STORAGE_LABELS)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    if (int st = verifyPin(TAVRIX_PIN_KIND_USER, le32(rq.cdb + 4)))
        return refuse(st);
    bool sdCard = storage == TAVRIX_STORAGE_SD;
    StorageState& s = sdCard ? m_state.sd : m_state.usb;
    if (!s.present)
        return refuse(sdCard ? TAVRIX_ST_SD_NOT_READY : TAVRIX_ST_USB_NOT_READY);
    uint32_t publicSectors = le32(rq.data);
    uint32_t privateSectors = le32(rq.data + 4);
    const uint8_t* publicLabel = rq.data + 8;
    const uint8_t* privateLabel = rq.data + 40;
    switch (action) {
    case TAVRIX_INIT_STORAGE_FULL:
        if (uint64_t(publicSectors) + privateSectors > s.totalSectors || publicSectors + uint64_t(privateSectors) == 0)
            return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
        s.publicSectors = publicSectors;
        s.privateSectors = privateSectors;
        std::memcpy(s.publicLabel.data(), publicLabel, 32);
        std::memcpy(s.privateLabel.data(), privateLabel, 32);
        s.initialized = true;
        s.ownKeys = false;
        s.diskKeys.fill(0);
        if (privateSectors > 0)
            m_state.claimPrivateDisk(s);
        s.mounted = false;
        break;
    case TAVRIX_INIT_STORAGE_FORMAT_PRIVATE:
        if (!s.initialized)
            return refuse(sdCard ? TAVRIX_ST_SD_STORAGE_NOT_INITIALIZED : TAVRIX_ST_USB_STORAGE_NOT_INITIALIZED);
        if (s.privateSectors == 0)
            return refuse(sdCard ? TAVRIX_ST_SD_PRIVATE_NOT_INITIALIZED : TAVRIX_ST_USB_PRIVATE_NOT_INITIALIZED);
        std::memcpy(s.privateLabel.data(), privateLabel, 32);
        m_state.claimPrivateDisk(s);
        s.mounted = false;
        break;
    default:
        if (!s.initialized)
            return refuse(sdCard ? TAVRIX_ST_SD_STORAGE_NOT_INITIALIZED : TAVRIX_ST_USB_STORAGE_NOT_INITIALIZED);
        std::memcpy(s.publicLabel.data(), publicLabel, 32);
        std::memcpy(s.privateLabel.data(), privateLabel, 32);
        break;
    }
    changed();
    startLongCommand(m_config.longPolls);
    return good();
}

// --- Records ---------------------------------------------------------------

namespace {

// The PIN each store's add and delete are bound to.
int storePinKind(int store)
{
    switch (store) {
    case TAVRIX_STORE_CORPORATE_KEYS:
    case TAVRIX_STORE_CORPORATE_GROUPS:
    case TAVRIX_STORE_RESERVED_6:
    case TAVRIX_STORE_EVENT_LOG:
        return TAVRIX_PIN_KIND_ADMIN;
    default:
        return TAVRIX_PIN_KIND_USER;
    }
}

uint32_t listSlotSize(int store)
{
    switch (store) {
    case TAVRIX_STORE_SYNCHRO_KEYS: return TAVRIX_LIST_SIZE_SYNCHRO_KEY;
    case TAVRIX_STORE_CORPORATE_KEYS: return TAVRIX_LIST_SIZE_CORPORATE_KEY;
    case TAVRIX_STORE_AUTH_ENTRIES: return TAVRIX_LIST_SIZE_AUTH_ENTRY;
    case TAVRIX_STORE_AUTH_GROUPS: return TAVRIX_LIST_SIZE_AUTH_GROUP;
    case TAVRIX_STORE_AUTH_PASSWORDS: return TAVRIX_LIST_SIZE_AUTH_PASSWORD;
    case TAVRIX_STORE_CORPORATE_GROUPS: return TAVRIX_LIST_SIZE_CORPORATE_GROUP;
    case TAVRIX_STORE_RESERVED_6: return TAVRIX_LIST_SIZE_RESERVED_6;
    case TAVRIX_STORE_EVENT_LOG: return TAVRIX_LIST_SIZE_EVENT;
    default: return 0;
    }
}

} // namespace

TokenDevice::Response TokenDevice::cmdRecordAdd(const Request& rq)
{
    int store = rq.cdb[3];
    uint32_t length = le32(rq.cdb + 8);
    uint8_t extra = rq.cdb[12];
    uint32_t size = TokenState::addSize(store);
    m_lastAddValid = false;
    if (size == 0 || length != size || rq.length != size)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (store == TAVRIX_STORE_SYNCHRO_KEYS ? extra >= StreamCipher::AlgorithmCount : extra != 0)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    if (int st = verifyPin(storePinKind(store), le32(rq.cdb + 4)))
        return refuse(st);
    std::vector<RecordSlot>& slots = m_state.stores[store];
    auto free = std::find_if(slots.begin(), slots.end(), [](const RecordSlot& s) { return !s.used; });
    if (free == slots.end())
        return refuse(TAVRIX_ST_ERROR);  // store full
    free->used = true;
    free->extra = extra;
    free->data.assign(rq.data, rq.data + size);
    if (store == TAVRIX_STORE_AUTH_GROUPS)
        free->data.resize(size + TAVRIX_AUTH_MEMBER_BITMAP_SIZE, 0xFF);  // a new group has no members
    m_lastAddValid = true;
    m_lastAddSlot = uint32_t(free - slots.begin());
    m_lastAddStore = uint8_t(store);
    changed();
    return good();
}

TokenDevice::Response TokenDevice::cmdRecordAddResult(const Request& rq)
{
    if (!m_lastAddValid)
        return refuse(TAVRIX_ST_ILLEGAL_SEQUENCE);
    uint8_t o[TAVRIX_RECORD_ADD_RESULT_SIZE];
    putLe32(o, m_lastAddSlot);
    o[4] = m_lastAddStore;
    return reply(rq, o, sizeof o);
}

TokenDevice::Response TokenDevice::cmdRecordDelete(const Request& rq)
{
    int store = rq.cdb[3];
    uint32_t number = le32(rq.cdb + 8);
    if (rq.length != 0 || TokenState::addSize(store) == 0)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    if (int st = verifyPin(storePinKind(store), le32(rq.cdb + 4)))
        return refuse(st);
    std::vector<RecordSlot>& slots = m_state.stores[store];
    if (number >= slots.size())
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    RecordSlot& slot = slots[number];
    if (!slot.used)
        return refuse(TAVRIX_ST_WRONG_KEY_ID);
    OPENSSL_cleanse(slot.data.data(), slot.data.size());
    slot = RecordSlot();
    changed();
    return good();
}

TokenDevice::Response TokenDevice::cmdRecordList(const Request& rq)
{
    int store = rq.cdb[3];
    uint32_t first = le32(rq.cdb + 8);
    uint32_t count = rq.cdb[12];
    int kind = rq.cdb[13];
    uint32_t slotSize = listSlotSize(store);
    uint32_t slots = TokenState::slotCount(store);
    if (slotSize == 0 || count == 0 || kind > 1 || first >= slots || count > slots - first
        || rq.length != count * slotSize)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    // Corporate keys and groups may be listed by either PIN; every other
    // store by the one it belongs to.
    bool eitherPin = store == TAVRIX_STORE_CORPORATE_KEYS || store == TAVRIX_STORE_CORPORATE_GROUPS;
    if (!eitherPin && kind != storePinKind(store))
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (store != TAVRIX_STORE_EVENT_LOG) {
        if (int st = needKeys())
            return refuse(st);
    }
    if (int st = verifyPin(kind, le32(rq.cdb + 4)))
        return refuse(st);

    uint8_t* o = m_out.data();
    std::memset(o, 0, rq.length);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = first + i;
        uint8_t* p = o + i * slotSize;
        if (store == TAVRIX_STORE_AUTH_PASSWORDS) {
            const RecordSlot& entry = m_state.stores[TAVRIX_STORE_AUTH_ENTRIES][n];
            if (entry.used)
                std::memcpy(p, entry.data.data() + 384, 128);
            continue;
        }
        if (store == TAVRIX_STORE_EVENT_LOG) {
            const EventRecord& e = m_state.events[n];
            if (!e.used) {
                putLe16(p, TAVRIX_RECORD_EMPTY);
                continue;
            }
            putLe16(p, 0);
            putLe32(p + 2, e.sequence);
            putLe32(p + 6, e.time);
            putLe32(p + 10, e.type);
            continue;
        }
        if (store == TAVRIX_STORE_RESERVED_6) {
            putLe16(p, TAVRIX_RECORD_EMPTY);
            continue;
        }
        const RecordSlot& slot = m_state.stores[store][n];
        if (!slot.used) {
            putLe16(p, TAVRIX_RECORD_EMPTY);
            continue;
        }
        putLe16(p, store == TAVRIX_STORE_SYNCHRO_KEYS ? slot.extra : 0);
        const uint8_t* d = slot.data.data();
        switch (store) {
        case TAVRIX_STORE_SYNCHRO_KEYS: std::memcpy(p + 2, d, 256); break;           // name only
        case TAVRIX_STORE_CORPORATE_KEYS: std::memcpy(p + 2, d, 30); break;          // digest, group
        case TAVRIX_STORE_AUTH_ENTRIES:
            std::memcpy(p + 2, d, 384);          // label, login
            std::memcpy(p + 386, d + 512, 256);  // website; the password stays inside
            break;
        case TAVRIX_STORE_AUTH_GROUPS: std::memcpy(p + 2, d, 384); break;            // name, bitmap
        case TAVRIX_STORE_CORPORATE_GROUPS: std::memcpy(p + 2, d, 252); break;       // name, digest
        default: break;
        }
    }
    return reply(rq, o, rq.length);
}

TokenDevice::Response TokenDevice::cmdGroupMembers(const Request& rq)
{
    uint32_t group = le32(rq.cdb + 8);
    if (rq.length != TAVRIX_AUTH_MEMBER_BITMAP_SIZE)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    if (int st = verifyPin(TAVRIX_PIN_KIND_USER, le32(rq.cdb + 4)))
        return refuse(st);
    std::vector<RecordSlot>& slots = m_state.stores[TAVRIX_STORE_AUTH_GROUPS];
    if (group >= slots.size())
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (!slots[group].used)
        return refuse(TAVRIX_ST_WRONG_KEY_ID);
    std::memcpy(slots[group].data.data() + TAVRIX_ADD_SIZE_AUTH_GROUP, rq.data, TAVRIX_AUTH_MEMBER_BITMAP_SIZE);
    changed();
    return good();
}

TokenDevice::Response TokenDevice::cmdCorporateGroupUpdate(const Request& rq)
{
    uint32_t group = le32(rq.cdb + 8);
    if (rq.length != TAVRIX_CORPORATE_GROUP_NAME_SIZE)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    if (int st = verifyPin(TAVRIX_PIN_KIND_ADMIN, le32(rq.cdb + 4)))
        return refuse(st);
    std::vector<RecordSlot>& slots = m_state.stores[TAVRIX_STORE_CORPORATE_GROUPS];
    if (group >= slots.size())
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (!slots[group].used)
        return refuse(TAVRIX_ST_WRONG_KEY_ID);
    std::memcpy(slots[group].data.data(), rq.data, TAVRIX_CORPORATE_GROUP_NAME_SIZE);
    changed();
    return good();
}

// --- Streams ---------------------------------------------------------------

bool TokenDevice::startRandomStream(uint32_t keyReference)
{
    // The reference names a record of the key block (low 10 bits) and a
    // nonce (the rest); another token with the same key block derives the
    // same key from it.
    uint32_t record = keyReference % kKeyRecords;
    uint8_t ref[4];
    putLe32(ref, keyReference);
    const uint8_t* material = m_state.keyBlock.data() + record * 32;
    uint8_t key[32], iv[32];
    sha256(key, kRandomKeyLabel, sizeof kRandomKeyLabel, material, 32, ref, 4);
    sha256(iv, kRandomIvLabel, sizeof kRandomIvLabel, material, 32, ref, 4);
    bool ok = m_stream.start(StreamCipher::Aes256Ctr, key, iv);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    return ok;
}

TokenDevice::Response TokenDevice::cmdRandomEncryptBegin(const Request& rq)
{
    if (int st = needKeys())
        return refuse(st);
    if (int st = verifyPin(TAVRIX_PIN_KIND_USER, le32(rq.cdb + 4)))
        return refuse(st);
    uint8_t r[4];
    if (!randomBytes(r, 4))
        return refuse(TAVRIX_ST_ERROR);
    uint32_t keyReference = le32(r);
    m_blockPending = false;
    if (!startRandomStream(keyReference))
        return refuse(TAVRIX_ST_ERROR);
    uint8_t o[TAVRIX_RANDOM_BEGIN_REPLY_SIZE] = {TAVRIX_REPLY_RANDOM_BEGIN, 0, 0, 0};
    putLe32(o + 4, keyReference);
    return reply(rq, o, sizeof o);
}

TokenDevice::Response TokenDevice::cmdRandomDecryptBegin(const Request& rq)
{
    if (rq.length != 0)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    if (int st = verifyPin(TAVRIX_PIN_KIND_USER, le32(rq.cdb + 8)))
        return refuse(st);
    m_blockPending = false;
    if (!startRandomStream(le32(rq.cdb + 4)))
        return refuse(TAVRIX_ST_ERROR);
    return good();
}

TokenDevice::Response TokenDevice::cmdStoredBegin(const Request& rq)
{
    int family = rq.cdb[3];
    uint32_t number = le32(rq.cdb + 4);
    if (rq.length != 0 || (family != TAVRIX_KEY_FAMILY_SYNCHRO && family != TAVRIX_KEY_FAMILY_CORPORATE))
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    if (int st = verifyPin(TAVRIX_PIN_KIND_USER, le32(rq.cdb + 8)))
        return refuse(st);
    int store = family == TAVRIX_KEY_FAMILY_SYNCHRO ? TAVRIX_STORE_SYNCHRO_KEYS : TAVRIX_STORE_CORPORATE_KEYS;
    const std::vector<RecordSlot>& slots = m_state.stores[store];
    if (number >= slots.size() || !slots[number].used)
        return refuse(TAVRIX_ST_WRONG_KEY_ID);
    const RecordSlot& slot = slots[number];
    uint8_t key[32], iv[32];
    int algorithm = StreamCipher::Aes256Ctr;
    if (family == TAVRIX_KEY_FAMILY_SYNCHRO) {
        // Sentence and algorithm alone make the key, so two tokens given the
        // same sentence and algorithm share it.
        algorithm = slot.extra;
        uint8_t alg = slot.extra;
        sha256(key, kSynchroKeyLabel, sizeof kSynchroKeyLabel, &alg, 1, slot.data.data() + 256, 256);
        sha256(iv, kSynchroIvLabel, sizeof kSynchroIvLabel, &alg, 1, slot.data.data() + 256, 256);
    } else {
        std::memcpy(key, slot.data.data() + 30, 32);
        sha256(iv, kCorporateIvLabel, sizeof kCorporateIvLabel, key, 32);
    }
    m_blockPending = false;
    bool ok = m_stream.start(algorithm, key, iv);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    return ok ? good() : refuse(TAVRIX_ST_ERROR);
}

TokenDevice::Response TokenDevice::cmdBlockWrite(const Request& rq)
{
    uint32_t length = le32(rq.cdb + 4);
    if (rq.length == 0 || length != rq.length)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (!m_stream.active())
        return refuse(TAVRIX_ST_ILLEGAL_SEQUENCE);
    m_block.assign(rq.data, rq.data + length);
    if (!m_stream.transform(m_block.data(), m_block.size())) {
        m_blockPending = false;
        return refuse(TAVRIX_ST_ERROR);
    }
    m_blockPending = true;
    startLongCommand(0);
    return good();
}

TokenDevice::Response TokenDevice::cmdBlockRead(const Request& rq)
{
    uint32_t length = le32(rq.cdb + 4);
    if (!m_blockPending)
        return refuse(TAVRIX_ST_ILLEGAL_SEQUENCE);
    if (length != rq.length || length != m_block.size())
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    m_blockPending = false;
    Response r = reply(rq, m_block.data(), length);
    OPENSSL_cleanse(m_block.data(), m_block.size());
    return r;
}

TokenDevice::Response TokenDevice::cmdStreamEnd(const Request& rq)
{
    if (rq.length != 0)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    m_stream.stop();
    if (!m_block.empty())
        OPENSSL_cleanse(m_block.data(), m_block.size());
    m_blockPending = false;
    return good();
}

// --- Modes and loader --------------------------------------------------------

TokenDevice::Response TokenDevice::cmdSwitch(const Request& rq, int mode)
{
    if (rq.length != 0)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (m_state.mode != uint32_t(mode))
        m_restartRequest = mode;
    return good();
}

TokenDevice::Response TokenDevice::cmdFirmwareErase(const Request& rq)
{
    if (rq.length != 0 || le32(rq.cdb + 4) != TAVRIX_GUARD_FIRMWARE_ERASE)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    m_state.firmwareVersion = 0;
    m_state.firmwareValid = false;
    m_firmware.clear();
    m_firmware.reserve(TAVRIX_FIRMWARE_IMAGE_SIZE);
    m_firmwareErased = true;
    changed();
    startLongCommand(m_config.longPolls);
    return good();
}

TokenDevice::Response TokenDevice::cmdFirmwareWrite(const Request& rq)
{
    uint32_t length = le32(rq.cdb + 4);
    if (rq.length == 0 || length != rq.length)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (!m_firmwareErased)
        return refuse(TAVRIX_ST_ILLEGAL_SEQUENCE);
    if (m_firmware.size() + length > TAVRIX_FIRMWARE_IMAGE_SIZE)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    m_firmware.insert(m_firmware.end(), rq.data, rq.data + length);
    return good();
}

TokenDevice::Response TokenDevice::cmdFirmwareFinish(const Request& rq)
{
    if (rq.length != 0)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (!m_firmwareErased)
        return refuse(TAVRIX_ST_ILLEGAL_SEQUENCE);
    uint32_t version = m_firmware.size() >= 4 ? le32(m_firmware.data()) : 0;
    bool valid = m_firmware.size() == TAVRIX_FIRMWARE_IMAGE_SIZE && version != 0;
    m_firmware.clear();
    m_firmware.shrink_to_fit();
    m_firmwareErased = valid ? false : true;  // a bad image leaves the loader erased, ready for another try
    if (!valid)
        return refuse(TAVRIX_ST_ERROR);
    m_state.firmwareVersion = version;
    m_state.firmwareValid = true;
    changed();
    startLongCommand(m_config.longPolls);
    return good();
}

} // namespace TavrixEmu
