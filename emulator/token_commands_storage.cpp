// Storage and private disk commands of the virtual token.
#include "TokenDevice.h"

#include "token_commands.h"

#include <cstring>

namespace TavrixEmu {

using namespace TokenCommands;

// --- Storages --------------------------------------------------------------

TokenDevice::Response TokenDevice::cmdResetStorageFlags(const Request& rq)
{
    if (rq.length != 0)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    // Flags can only be cleared here. A bit left at 0 keeps its storage's flag as it was.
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
    // Bits 0 and 1 are the valid ones: 4 & ~3 is 4 and is refused, while 3 asks for both storages.
    // An empty mask is refused too, unlike in cmdUnmount.
    uint8_t mask = rq.cdb[8];
    if (rq.length != 0 || mask == 0 || (mask & ~3u))
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    if (int st = verifyPin(TAVRIX_PIN_KIND_USER, get_le32(rq.cdb + 4)))
        return refuse(st);
    // Storage numbers double as mask bits here, so the two sets of constants must agree. This loop
    // only checks; mounting waits until all requested storages have passed. With mask 3 and no SD
    // card, the USB storage is therefore not mounted either.
    for (int storage = TAVRIX_STORAGE_USB; storage <= TAVRIX_STORAGE_SD; ++storage) {
        if (!(mask & storage))
            continue;
        bool sdCard = storage == TAVRIX_STORAGE_SD;
        const StorageState& s = sdCard ? m_state.sd : m_state.usb;
        if (!s.present)
            return refuse(sdCard ? TAVRIX_ST_SD_NOT_READY : TAVRIX_ST_USB_NOT_READY);
        if (!s.initialized)
            return refuse(sdCard ? TAVRIX_ST_SD_STORAGE_NOT_INITIALIZED : TAVRIX_ST_USB_STORAGE_NOT_INITIALIZED);
        // A private disk that belongs to other keys is reported just like one that does not exist.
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
    // The mask is in byte 4, where cmdMount has its digest, since unmounting takes no PIN. A zero
    // mask is accepted and unmounts nothing.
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
    // The upper bound on action is what lets the switch below treat its default as the label
    // change. A new action needs its own case as well as a higher bound.
    if (rq.length != TAVRIX_INIT_STORAGE_DATA_SIZE || (storage != TAVRIX_STORAGE_USB && storage != TAVRIX_STORAGE_SD)
        || action > TAVRIX_INIT_STORAGE_LABELS)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    if (int st = verifyPin(TAVRIX_PIN_KIND_USER, get_le32(rq.cdb + 4)))
        return refuse(st);
    bool sdCard = storage == TAVRIX_STORAGE_SD;
    StorageState& s = sdCard ? m_state.sd : m_state.usb;
    if (!s.present)
        return refuse(sdCard ? TAVRIX_ST_SD_NOT_READY : TAVRIX_ST_USB_NOT_READY);
    // Data layout: two 4-byte sector counts, then two 32-byte labels at offsets 8 and 40, ending
    // at byte 72.
    uint32_t publicSectors = get_le32(rq.data);
    uint32_t privateSectors = get_le32(rq.data + 4);
    const uint8_t* publicLabel = rq.data + 8;
    const uint8_t* privateLabel = rq.data + 40;
    switch (action) {
    case TAVRIX_INIT_STORAGE_FULL:
        // Both sums are made in 64 bits. In 32 bits, 0xFFFFFFFF + 2 would wrap to 1 and pass as
        // fitting. A layout with no sectors at all is refused.
        if (uint64_t(publicSectors) + privateSectors > s.totalSectors || publicSectors + uint64_t(privateSectors) == 0)
            return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
        s.publicSectors = publicSectors;
        s.privateSectors = privateSectors;
        std::memcpy(s.publicLabel.data(), publicLabel, 32);
        std::memcpy(s.privateLabel.data(), privateLabel, 32);
        s.initialized = true;
        // The old claim is cleared first, so a storage laid out with only a public part keeps no
        // keys from its earlier private disk.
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
        // ownKeys is not tested before this, so a private disk made under other keys can be
        // formatted and claimed. Sizes and the public label stay as they are.
        m_state.claimPrivateDisk(s);
        s.mounted = false;
        break;
    // Labels only: sizes, keys and the mounted state are left alone, so a mounted disk stays
    // mounted.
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

} // namespace TavrixEmu
