// Information, polling, ping and clock commands of the virtual token.
#include "TokenDevice.h"

#include "token_commands.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace TavrixEmu {

using namespace TokenCommands;

namespace {

// Answers the information, challenge, clock and ping commands and tracks how far a long command
// has come. The information handlers clear a reply buffer, fill in fields at fixed offsets from
// m_state and pass it to reply, so a field without a value reads as zero. Both poll commands go
// through poll, which alone here moves a pending command on to finished, using m_pending,
// m_pollsLeft, m_busyUntil and m_progress.
constexpr uint8_t kModelWord = 1;

} // namespace

// --- Information -----------------------------------------------------------

TokenDevice::Response TokenDevice::cmdDeviceInfo(const Request& rq)
{
    uint8_t* o = outArea(TAVRIX_DEVICE_INFO_REPLY_SIZE);
    std::memset(o, 0, TAVRIX_DEVICE_INFO_REPLY_SIZE);
    o[0] = TAVRIX_REPLY_DEVICE_INFO;
    put_le32(o + 4, kModelWord);
    put_le32(o + 8, m_state.mode);
    put_le32(o + 12, 0);
    // Without valid firmware the reply says 0, whatever number the state still holds.
    uint32_t version = m_state.firmwareValid ? m_state.firmwareVersion : 0;
    put_le32(o + 16, version);
    std::memcpy(o + 20, m_state.serial.data(), 12);
    return reply(rq, o, TAVRIX_DEVICE_INFO_REPLY_SIZE);
}

TokenDevice::Response TokenDevice::cmdStorageInfo(const Request& rq)
{
    uint8_t* o = outArea(TAVRIX_STORAGE_INFO_REPLY_SIZE);
    std::memset(o, 0, TAVRIX_STORAGE_INFO_REPLY_SIZE);
    const StorageState& u = m_state.usb;
    const StorageState& s = m_state.sd;
    o[0] = TAVRIX_REPLY_STORAGE_INFO;
    uint8_t flags = 0;
    if (u.present) flags |= TAVRIX_SF_USB_PRESENT;
    if (s.present) flags |= TAVRIX_SF_SD_PRESENT;
    if (s.present && s.mounted) flags |= TAVRIX_SF_SD_PRIVATE_MOUNTED;
    if (u.present && u.mounted) flags |= TAVRIX_SF_USB_PRIVATE_MOUNTED;
    // The new-medium flags come straight from the state and do not depend on present, unlike the
    // flags above.
    if (s.newCard) flags |= TAVRIX_SF_NEW_SD;
    if (u.newCard) flags |= TAVRIX_SF_NEW_USB;
    o[1] = flags;
    auto state = [](const StorageState& st) {
        uint8_t v = 0;
        if (st.present && st.initialized) v |= TAVRIX_SS_INITIALIZED;
        // Own keys are reported only for an initialized medium that has a private part; with
        // privateSectors at 0 the bit stays clear.
        if (st.present && st.initialized && st.ownKeys && st.privateSectors) v |= TAVRIX_SS_OWN_KEYS;
        return v;
    };
    o[2] = state(u);
    o[3] = state(s);
    put_le32(o + 4, u.present ? TokenState::kSectorSize : 0);
    put_le32(o + 8, u.present ? u.totalSectors : 0);
    put_le32(o + 12, s.present ? TokenState::kSectorSize : 0);
    put_le32(o + 16, s.present ? s.totalSectors : 0);
    // Sizes and labels of the partitions count only on a medium that is present and initialized.
    // An attached blank one reports its total size but zeros for both parts.
    bool ui = u.present && u.initialized, si = s.present && s.initialized;
    put_le32(o + 20, ui ? u.privateSectors : 0);
    put_le32(o + 24, ui ? u.publicSectors : 0);
    put_le32(o + 28, si ? s.privateSectors : 0);
    put_le32(o + 32, si ? s.publicSectors : 0);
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
    // Fails before m_nonceValid is set, so a refused call does not mark a new nonce as valid.
    if (!randomBytes(m_nonce, 16))
        return refuse(TAVRIX_ST_ERROR);
    m_nonceValid = true;
    uint8_t o[17];
    o[0] = TAVRIX_REPLY_CHALLENGE;
    std::memcpy(o + 1, m_nonce, 16);
    Response r = reply(rq, o, sizeof o);
    // Wipes the stack copy only; m_nonce keeps the challenge after the reply.
    OPENSSL_cleanse(o, sizeof o);
    return r;
}

TokenDevice::Response TokenDevice::cmdPing(const Request& rq)
{
    // The request must carry the four letters from byte 2 on, otherwise it is refused.
    if (std::memcmp(rq.cdb + 2, "PING", 4) != 0)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    uint8_t o[TAVRIX_PING_REPLY_SIZE] = {TAVRIX_REPLY_PING, 0, 0, 0, 0};
    return reply(rq, o, sizeof o);
}

TokenDevice::Response TokenDevice::cmdGetStatus(const Request& rq)
{
    return poll(rq, false);
}

TokenDevice::Response TokenDevice::cmdGetProgress(const Request& rq)
{
    return poll(rq, true);
}

TokenDevice::Response TokenDevice::poll(const Request& rq, bool progress)
{
    uint8_t status = TAVRIX_ST_SUCCESS;
    if (m_pending) {
        // Both conditions must be over before the command finishes: the minimum number of polls
        // and the busy time. From progress 0 with three polls left, the polls report 30, 60 and
        // 90, and the fourth reports 100 if the time is up. If it is not, progress stops at 95.
        if (m_pollsLeft > 0 || Clock::now() < m_busyUntil) {
            if (m_pollsLeft > 0)
                --m_pollsLeft;
            // Progress climbs with every poll and never reaches 100 before done.
            m_progress = std::min<uint32_t>(95, m_progress + 30);
            status = TAVRIX_ST_PROCESSING;
        } else {
            m_pending = false;
            // Stays set here, so further polls keep answering ready instead of falling back to
            // plain success.
            m_justFinished = true;
            m_progress = 100;
            status = TAVRIX_ST_READY;
        }
    } else if (m_justFinished) {
        status = TAVRIX_ST_READY;
    }
    uint8_t typed[6] = {uint8_t(progress ? TAVRIX_REPLY_PROGRESS : TAVRIX_REPLY_STATUS), status, 0, 0, 0, 0};
    if (progress)
        put_le32(typed + 2, m_progress);
    // The status reply is the first two bytes only; the four progress bytes are sent for the
    // progress command alone.
    return reply(rq, typed, progress ? 6 : 2);
}

TokenDevice::Response TokenDevice::cmdSetConnectionTime(const Request& rq)
{
    if (rq.length != 0)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    m_state.connectionTime = get_le32(rq.cdb + 4);
    changed();
    return good();
}

TokenDevice::Response TokenDevice::cmdLastDisconnectionTime(const Request& rq)
{
    uint8_t t[4];
    put_le32(t, m_state.lastDisconnectionTime);
    return reply(rq, t, 4);
}

TokenDevice::Response TokenDevice::cmdReservedE2(const Request&)
{
    return good();  // accepted and ignored
}

} // namespace TavrixEmu
