// Firmware loader commands (the token in loader mode).
#include "commands_common.h"

using namespace tavrix_commands;

namespace {

// Erase and finish keep the token busy for a while; polled every 100 ms.
constexpr int kTries = 100;
constexpr int kSleepMs = 100;

int wait_loader(int slot)
{
    return wait_ready(slot, kTries, kSleepMs);
}

} // namespace

extern "C" {

int firmware_erase(int slot)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    return send_with(
        slot, TAVRIX_OP_FIRMWARE_ERASE, nullptr, 0, 0,
        [](uint8_t* cdb) { put_le32(cdb + 4, TAVRIX_GUARD_FIRMWARE_ERASE); }, nullptr, 0, wait_loader);
}

int firmware_write(int slot, const void* data, uint32_t length)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    if (data == nullptr || length == 0 || length > TAVRIX_DATA_SIZE)
        return TAVRIX_E_WRONG_ARGUMENTS;
    return send_with(
        slot, TAVRIX_OP_FIRMWARE_WRITE, nullptr, 0, 0, [&](uint8_t* cdb) { put_le32(cdb + 4, length); }, data,
        length, no_wait);
}

int firmware_finish(int slot)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    return send_with(slot, TAVRIX_OP_FIRMWARE_FINISH, nullptr, 0, 0, no_fill, nullptr, 0, wait_loader);
}

} // extern "C"
