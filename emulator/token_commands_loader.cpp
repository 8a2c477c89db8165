// Mode switch and firmware loader commands of the virtual token.
#include "TokenDevice.h"

#include "token_commands.h"

namespace TavrixEmu {

using namespace TokenCommands;

// --- Modes and loader --------------------------------------------------------

TokenDevice::Response TokenDevice::cmdSwitchToFirmware(const Request& rq)
{
    return switchMode(rq, TAVRIX_MODE_FIRMWARE);
}

TokenDevice::Response TokenDevice::cmdSwitchToLoader(const Request& rq)
{
    return switchMode(rq, TAVRIX_MODE_LOADER);
}

TokenDevice::Response TokenDevice::switchMode(const Request& rq, int mode)
{
    // Only records the wanted mode in m_restartRequest; m_state.mode is not changed here. Asking
    // for the current mode succeeds and requests no restart.
    if (rq.length != 0)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (m_state.mode != uint32_t(mode))
        m_restartRequest = mode;
    return good();
}

TokenDevice::Response TokenDevice::cmdFirmwareErase(const Request& rq)
{
    // The guard word must match, so a stray or malformed command cannot erase the firmware.
    if (rq.length != 0 || get_le32(rq.cdb + 4) != TAVRIX_GUARD_FIRMWARE_ERASE)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    // The installed version is dropped at once, so a token whose update stops halfway reports no
    // firmware.
    m_state.firmwareVersion = 0;
    m_state.firmwareValid = false;
    m_firmware.clear();
    m_firmware.reserve(TAVRIX_FIRMWARE_IMAGE_SIZE);
    // Opens the sequence erase, write, finish; the other two refuse to run without it.
    m_firmwareErased = true;
    changed();
    startLongCommand(m_config.longPolls);
    return good();
}

TokenDevice::Response TokenDevice::cmdFirmwareWrite(const Request& rq)
{
    uint32_t length = get_le32(rq.cdb + 4);
    // The length in the command block must equal the data actually sent, and an empty block is
    // refused.
    if (rq.length == 0 || length != rq.length)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (!m_firmwareErased)
        return refuse(TAVRIX_ST_ILLEGAL_SEQUENCE);
    // Blocks are appended in order of arrival, with no offset. A block that would exceed the image
    // size is refused whole, and those before it stay.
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
    // The version is the first four bytes of the image, read before the buffer is cleared below.
    // Fewer than four bytes count as version 0, which is invalid.
    uint32_t version = m_firmware.size() >= 4 ? get_le32(m_firmware.data()) : 0;
    bool valid = m_firmware.size() == TAVRIX_FIRMWARE_IMAGE_SIZE && version != 0;
    m_firmware.clear();
    m_firmware.shrink_to_fit();
    m_firmwareErased = valid ? false : true;  // a bad image leaves the loader erased, ready for another try
    if (!valid)
        return refuse(TAVRIX_ST_ERROR);
    // Reached only with a complete image, so a refused one leaves the token without firmware.
    m_state.firmwareVersion = version;
    m_state.firmwareValid = true;
    changed();
    startLongCommand(m_config.longPolls);
    return good();
}

} // namespace TavrixEmu
