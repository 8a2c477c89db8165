// PIN, key, name and read-only commands of the virtual token.
#include "TokenDevice.h"

#include "token_commands.h"

#include <cstring>

namespace TavrixEmu {

using namespace TokenCommands;

// --- Security --------------------------------------------------------------

TokenDevice::Response TokenDevice::cmdCheckPin(const Request& rq)
{
    // The kind is a full 32-bit field read as unsigned, so the one test against 1 leaves just 0
    // and 1 before the value is narrowed to int for verifyPin.
    uint32_t kind = get_le32(rq.cdb + 8);
    if (kind > 1 || rq.length != 0)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    // needKeys and verifyPin share one convention: 0 means go on, and another value is the status
    // to refuse with.
    if (int st = needKeys())
        return refuse(st);
    if (int st = verifyPin(int(kind), get_le32(rq.cdb + 4)))
        return refuse(st);
    return good();
}

TokenDevice::Response TokenDevice::cmdSetUserPin(const Request& rq)
{
    // The kind says whose PIN authorises the change, not which PIN is changed: with either kind it
    // is the user PIN that is replaced below.
    uint32_t kind = get_le32(rq.cdb + 8);
    if (kind > 1 || rq.length != TAVRIX_PIN_SIZE)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    // Tested ahead of verifyPin, so a request with an unusable new PIN is turned away before the
    // PIN check.
    if (allZero(rq.data, 16))
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = verifyPin(int(kind), get_le32(rq.cdb + 4)))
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
    uint32_t digest = get_le32(rq.cdb + 4);
    // With an administrator PIN in place the digest must prove the old PIN. Without one there is
    // nothing old to prove, so the digest is checked against the new PIN itself.
    if (m_state.adminPinSet) {
        if (int st = verifyPin(TAVRIX_PIN_KIND_ADMIN, digest))
            return refuse(st);
    } else {
        // The first administrator PIN is proved by itself.
        if (!m_commandNonceValid)
            return refuse(TAVRIX_ST_ILLEGAL_SEQUENCE);
        // The digest is computed from the PIN just received. A mismatch returns before the copy
        // below, so the token stays without an administrator PIN.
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
    if (int st = verifyPin(TAVRIX_PIN_KIND_USER, get_le32(rq.cdb + 4)))
        return refuse(st);
    // This test has to follow verifyPin: run earlier, its answer would tell a caller who has not
    // proved the user PIN whether the data equals it. The two PINs must differ, or an entry could
    // not be told to be one or the other.
    if (allZero(rq.data, 16) || std::memcmp(rq.data, m_state.userPin.data(), 16) == 0)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    std::memcpy(m_state.alarmPin.data(), rq.data, 16);
    m_state.alarmPinSet = true;
    changed();
    return good();
}

TokenDevice::Response TokenDevice::cmdResetSecurity(const Request& rq)
{
    // The guard value takes the place of a PIN and there is no needKeys call, so the command also
    // works on a token with no keys or no attempts left.
    if (rq.length != 0 || get_le32(rq.cdb + 4) != TAVRIX_GUARD_RESET_SECURITY_INFO)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    // cmdBlockWrite asks only whether a stream is active, so one left running would go on working
    // under the erased keys.
    m_stream.stop();
    // With the flag down, cmdBlockRead refuses with an illegal sequence instead of handing out a
    // block from before the reset.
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
    // The length is given twice, in the CDB and by the data itself, and both must be the full
    // block size. startRandomStream relies on that: with 10-bit record numbers, record 1023 ends
    // at byte 1023 * 32 + 32 = 32768.
    uint32_t length = get_le32(rq.cdb + 2);
    if (length != rq.length || length != TAVRIX_KEY_BLOCK_SIZE)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (m_state.keysSet)
        return refuse(TAVRIX_ST_KEYS_ALREADY_SET);
    m_state.keyBlock.assign(rq.data, rq.data + length);
    m_state.keysSet = true;
    // Private disks made with other keys are not this token's; one made with
    // this very key block (loaded again from its backup) is.
    m_state.refreshDiskOwnership();
    // cmdMount tests ownKeys only when it mounts, so after ownership is worked out again both
    // disks have to be mounted anew.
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
    if (int st = verifyPin(TAVRIX_PIN_KIND_ADMIN, get_le32(rq.cdb + 4)))
        return refuse(st);
    std::memcpy(m_state.name.data(), rq.data, TAVRIX_DEVICE_NAME_SIZE);
    // An all-zero name is accepted and acts as removal: the flag goes down and cmdGetName then
    // answers that no name is set.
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
    // CDB layout: digest in bytes 4 to 7, kind in byte 8, the user's permission in byte 9, the new
    // read-only state in byte 10.
    int kind = rq.cdb[8];
    if (kind > 1 || rq.length != 0)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    if (kind == TAVRIX_PIN_KIND_USER && !m_state.userMaySwitchReadOnly) {
        // Checked before the PIN so a refused switch costs no attempt.
        if (!m_state.userPinSet)
            return refuse(TAVRIX_ST_PIN_NOT_SET);
        // Here this status means the user lacks the permission, not that the attempts are used up.
        return refuse(TAVRIX_ST_LOCKED);
    }
    if (int st = verifyPin(kind, get_le32(rq.cdb + 4)))
        return refuse(st);
    // Byte 9 is ignored for the user, who therefore cannot change the permission. An administrator
    // call rewrites it each time, so sending 0 there withdraws it even if only the read-only state
    // was meant to change.
    if (kind == TAVRIX_PIN_KIND_ADMIN)
        m_state.userMaySwitchReadOnly = rq.cdb[9] != 0;
    m_state.readOnly = rq.cdb[10] != 0;
    changed();
    return good();
}

} // namespace TavrixEmu
