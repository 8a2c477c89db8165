// The command processor's core: dispatch through the opcode table
// (token_commands.cpp), replies, PIN checks, long commands and the control
// interface. The handlers live in token_commands_*.cpp, one file per family.
#include "TokenDevice.h"

#include "token_commands.h"
#include "tavrix_hash.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace TavrixEmu {

using namespace TokenCommands;

namespace {

bool isPoll(int opcode)
{
    return opcode == TAVRIX_OP_GET_STATUS || opcode == TAVRIX_OP_GET_PROGRESS;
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
    m_blockUntransformed = false;
    m_blockToWipe = false;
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
    // The padding needs no fill: the area is all zeros beyond what this
    // command wrote (m_outUsed), and an answer built in place (outArea) lies
    // within its own length. A status poll asks for 64 KiB and answers 2.
    Response r = good();
    uint32_t asked = std::min<uint32_t>(rq.length, TAVRIX_DATA_SIZE);
    uint32_t n = std::min(asked, length);
    if (data != m_out.data() && n > 0)
        std::memmove(m_out.data(), data, n);
    r.data = m_out.data();
    r.dataLength = asked;
    r.answerLength = n;
    // What needs wiping later: the answer itself, not the zero padding.
    m_outUsed = std::max(m_outUsed, n);
    return r;
}

uint8_t* TokenDevice::outArea(uint32_t length)
{
    m_outUsed = std::max(m_outUsed, std::min<uint32_t>(length, TAVRIX_DATA_SIZE));
    return m_out.data();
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
    // The attempt is spent, durably, before the PIN is judged. A check whose
    // attempt cannot be kept is not made: otherwise a full disk and a kill
    // would give every attempt back, and a right PIN (nothing to save) would
    // answer differently from a wrong one (its count not saved).
    --attempts;
    changed();
    if (!persist()) {
        ++attempts;
        return TAVRIX_ST_ERROR;
    }
    const uint8_t* pin = user ? m_state.userPin.data() : m_state.adminPin.data();
    if (expectedDigest(kind, pin) == digest) {
        attempts = m_state.maxAttempts;
        changed();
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
        changed();
    }
    return user ? TAVRIX_ST_WRONG_PIN : TAVRIX_ST_WRONG_PUK;
}

bool TokenDevice::persist()
{
    if (!m_persist)
        return true;  // nothing outlives this token object anyway
    if (!m_persist())
        return false;
    m_changed = false;  // all of it is on disk now
    return true;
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

void TokenDevice::runDeferredWork()
{
    // A block read's reply has gone out: its block is wiped now rather than
    // on the way into the next command.
    if (m_blockToWipe) {
        if (!m_block.empty())
            explicit_bzero(m_block.data(), m_block.size());
        m_blockToWipe = false;
    }
    if (!m_blockUntransformed)
        return;
    m_blockUntransformed = false;
    // CTR and stream ciphers do not fail on a running context; should one,
    // the block is gone and its read is refused.
    if (!m_stream.transform(m_block.data(), m_block.size())) {
        explicit_bzero(m_block.data(), m_block.size());
        m_blockPending = false;
    }
}

TokenDevice::Response TokenDevice::execute(const Request& rq)
{
    // What the front end did not run yet, the wipe of a block read's block
    // included.
    runDeferredWork();
    // The last reply (a password, a nonce) has been taken by the front end;
    // it does not wait in here for the next one. (explicit_bzero: a fast
    // memset that is not optimised away.)
    if (m_outUsed) {
        explicit_bzero(m_out.data(), m_outUsed);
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
    const Command* command = findCommand(rq.cdb[0]);
    if (!command)
        return refuse(TAVRIX_ST_UNKNOWN_COMMAND);
    if (m_state.mode == TAVRIX_MODE_LOADER && !(command->modes & InLoader))
        return refuse(TAVRIX_ST_UNKNOWN_COMMAND);
    if (m_state.mode == TAVRIX_MODE_FIRMWARE && !(command->modes & InFirmware))
        return refuse(TAVRIX_ST_UNKNOWN_COMMAND);
    if (m_pending && !command->whileBusy) {
        // The long command may have run its time; a poll is what settles it,
        // but a command after the time is up should not be refused.
        if (m_pollsLeft == 0 && Clock::now() >= m_busyUntil)
            m_pending = false;
        else
            return refuse(TAVRIX_ST_DEVICE_BUSY);
    }
    if ((command->flow == FromToken) != (rq.direction == 2))
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    return (this->*command->handler)(rq);
}

} // namespace TavrixEmu
