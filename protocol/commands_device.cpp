// Device, security and storage commands.
#include "commands_common.h"

using namespace tavrix_commands;

namespace {

// Digest position of every PIN-protected command in this file.
constexpr int kDigestAt = 4;

// Sends a command that needs no PIN and carries at most one small argument. The null PIN makes
// command_with skip the challenge and the digest, which leaves byte 4 free for the argument. With
// no data block and no wait, the result is that of the send, or of the close when the send
// succeeded.
int simple_send(int slot, uint8_t opcode, uint32_t arg4, int argWidth)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    return send_with(
        slot, opcode, nullptr, 0, 0,
        [&](uint8_t* cdb) {
            // Width 4 stores the argument little-endian in bytes 4 to 7, so 0x01020304 goes out as
            // 04 03 02 01. Width 1 puts its low byte in byte 4. With width 0, as the mode switches
            // pass, the argument is left out.
            if (argWidth == 4)
                put_le32(cdb + 4, arg4);
            else if (argWidth == 1)
                cdb[4] = (uint8_t)arg4;
        },
        nullptr, 0, no_wait);
}

// PIN-protected send with a fixed-size data block.
template <typename Fill>
int pin_send(int slot, uint8_t opcode, const uint8_t* pin, int pinKind, Fill fill, const void* data,
             uint32_t length)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    // A null PIN has to stop here: further down it means "command without PIN", and the command
    // would go out with neither challenge nor digest. A null data pointer is fine as long as the
    // length is 0, because send_with then skips its copy.
    if (pin == nullptr || (length > 0 && data == nullptr))
        return TAVRIX_E_WRONG_ARGUMENTS;
    // An invalid pinKind is found later, by build_command, when the slot is already open and the
    // challenge fetched; close_command then still runs and the error is returned.
    return send_with(slot, opcode, pin, pinKind, kDigestAt, fill, data, length, no_wait);
}

// Typed read: `out` is only touched once the reply type checked out.
template <typename Spread>
int typed_read(int slot, uint8_t opcode, uint32_t replyLength, uint8_t replyType, const void* out, Spread spread)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    if (out == nullptr)
        return TAVRIX_E_WRONG_ARGUMENTS;
    return receive_with(slot, opcode, nullptr, 0, 0, no_fill, replyLength, [&](const uint8_t* reply) {
        // Byte 0 of a typed reply names its type. On a mismatch spread is not called, so the
        // caller's structure keeps its old contents.
        if (reply[0] != replyType)
            return (int)TAVRIX_E_WRONG_OPCODE;
        // Runs before receive_with wipes the reply area and before the slot is closed, so spread
        // has to copy what it needs and keep no pointer into the reply. If the close then fails,
        // the caller gets an error although the output is already filled.
        spread(reply);
        return 0;
    });
}

// Receives a reply that has no type byte, so its content is handed on unchecked. Slot and output
// pointers are not tested here either; callers do that first.
template <typename Copy>
int raw_read(int slot, uint8_t opcode, uint32_t replyLength, Copy copy)
{
    return receive_with(slot, opcode, nullptr, 0, 0, no_fill, replyLength, [&](const uint8_t* reply) {
        copy(reply);
        return 0;
    });
}

// Takes the place of a null progress callback, so that the wait gets a function it can call.
void ignore_progress(void*, int) {}

} // namespace

extern "C" {

int get_device_info(int slot, DeviceInfo* out)
{
    return typed_read(slot, TAVRIX_OP_GET_DEVICE_INFO, TAVRIX_DEVICE_INFO_REPLY_SIZE, TAVRIX_REPLY_DEVICE_INFO, out,
                      [&](const uint8_t* reply) {
                          // Clearing first also zeroes padding and fields that the reply does not
                          // fill. It happens after the type check, so a wrong reply does not erase
                          // an earlier result.
                          memset(out, 0, sizeof *out);
                          out->reserved0 = get_le32(reply + 4);
                          out->mode = get_le32(reply + 8);
                          out->reserved2 = get_le32(reply + 12);
                          out->firmwareVersion = get_le32(reply + 16);
                          memcpy(out->serial, reply + 20, TAVRIX_SERIAL_SIZE);
                      });
}

int get_storage_info(int slot, StorageInfo* out)
{
    return typed_read(slot, TAVRIX_OP_GET_STORAGE_INFO, TAVRIX_STORAGE_INFO_REPLY_SIZE, TAVRIX_REPLY_STORAGE_INFO, out,
                      [&](const uint8_t* reply) {
                          // The reply is compact; every text gets its terminator here.
                          memset(out, 0, sizeof *out);
                          // Byte 0 was the reply type, so the three single-byte states follow at 1
                          // to 3 and the 32-bit little-endian values start at 4.
                          out->flags = reply[1];
                          out->usbState = reply[2];
                          out->sdState = reply[3];
                          out->usbSectorSize = get_le32(reply + 4);
                          out->usbSectorCount = get_le32(reply + 8);
                          out->sdSectorSize = get_le32(reply + 12);
                          out->sdSectorCount = get_le32(reply + 16);
                          out->usbPrivateSectors = get_le32(reply + 20);
                          out->usbPublicSectors = get_le32(reply + 24);
                          out->sdPrivateSectors = get_le32(reply + 28);
                          out->sdPublicSectors = get_le32(reply + 32);
                          out->reserved[0] = get_le32(reply + 36);
                          out->reserved[1] = get_le32(reply + 40);
                          // The text fields of the structure are one byte longer than what is
                          // copied, so the zero from the memset stays behind even a text that
                          // fills its field. The four labels start 32 bytes apart: 60, 92, 124 and
                          // 156.
                          memcpy(out->usbFlashName, reply + 44, TAVRIX_USB_FLASH_NAME_SIZE);
                          memcpy(out->usbPublicLabel, reply + 60, TAVRIX_DISK_LABEL_SIZE);
                          memcpy(out->usbPrivateLabel, reply + 92, TAVRIX_DISK_LABEL_SIZE);
                          memcpy(out->sdPublicLabel, reply + 124, TAVRIX_DISK_LABEL_SIZE);
                          memcpy(out->sdPrivateLabel, reply + 156, TAVRIX_DISK_LABEL_SIZE);
                      });
}

int get_security_info(int slot, uint8_t out[TAVRIX_SECURITY_INFO_SIZE])
{
    // The payload starts at byte 4, behind the type byte and three bytes that are skipped. The
    // array bound in the parameter is not enforced by the language, so the caller must supply the
    // full TAVRIX_SECURITY_INFO_SIZE bytes.
    return typed_read(slot, TAVRIX_OP_GET_SECURITY_INFO, TAVRIX_SECURITY_INFO_REPLY_SIZE, TAVRIX_REPLY_SECURITY_INFO,
                      out, [&](const uint8_t* reply) { memcpy(out, reply + 4, TAVRIX_SECURITY_INFO_SIZE); });
}

int get_read_only_info(int slot, uint8_t* userSwitchAllowed, uint8_t* readOnlyOn)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    if (userSwitchAllowed == nullptr || readOnlyOn == nullptr)
        return TAVRIX_E_WRONG_ARGUMENTS;
    // The two bytes are passed on as received, not reduced to 0 or 1, so callers should test for
    // non-zero.
    return raw_read(slot, TAVRIX_OP_GET_READ_ONLY_INFO, 2, [&](const uint8_t* reply) {
        *userSwitchAllowed = reply[0];
        *readOnlyOn = reply[1];
    });
}

int get_device_name(int slot, char out[TAVRIX_DEVICE_NAME_SIZE])
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    if (out == nullptr)
        return TAVRIX_E_WRONG_ARGUMENTS;
    // Copies the whole field and adds no terminator: a name that fills all TAVRIX_DEVICE_NAME_SIZE
    // bytes is not a C string.
    return raw_read(slot, TAVRIX_OP_GET_DEVICE_NAME, TAVRIX_DEVICE_NAME_SIZE,
                    [&](const uint8_t* reply) { memcpy(out, reply, TAVRIX_DEVICE_NAME_SIZE); });
}

int get_last_disconnection_time(int slot, uint32_t* out)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    if (out == nullptr)
        return TAVRIX_E_WRONG_ARGUMENTS;
    return raw_read(slot, TAVRIX_OP_GET_LAST_DISCONNECTION_TIME, 4,
                    [&](const uint8_t* reply) { *out = get_le32(reply); });
}

int set_connection_time(int slot, uint32_t seconds)
{
    return simple_send(slot, TAVRIX_OP_SET_CONNECTION_TIME, seconds, 4);
}

int reset_storage_flags(int slot, uint8_t flags)
{
    return simple_send(slot, TAVRIX_OP_RESET_STORAGE_FLAGS, flags, 1);
}

int unmount_private_disks(int slot, uint8_t storageMask)
{
    // Takes no PIN, unlike mount_private_disks, so the mask sits in byte 4, which holds the digest
    // there.
    return simple_send(slot, TAVRIX_OP_UNMOUNT_PRIVATE_DISKS, storageMask, 1);
}

int switch_to_loader(int slot)
{
    // Returns as soon as the send is through and does not wait for the token to come back in the
    // other mode.
    return simple_send(slot, TAVRIX_OP_SWITCH_TO_LOADER, 0, 0);
}

int switch_to_firmware(int slot)
{
    return simple_send(slot, TAVRIX_OP_SWITCH_TO_FIRMWARE, 0, 0);
}

int set_read_only_mode(int slot, uint8_t userSwitchAllowed, uint8_t readOnlyOn, int pinKind,
                       const uint8_t pin[TAVRIX_PIN_SIZE])
{
    return pin_send(
        slot, TAVRIX_OP_SET_READ_ONLY_MODE, pin, pinKind,
        [&](uint8_t* cdb) {
            // The digest fills bytes 4 to 7, so arguments start at 8. The kind is repeated here
            // beside the digest; build_command has already rejected other kinds before this fill
            // runs, so the cast loses nothing.
            cdb[8] = (uint8_t)pinKind;
            cdb[9] = userSwitchAllowed;
            cdb[10] = readOnlyOn;
        },
        nullptr, 0);
}

int set_device_name(int slot, const char name[TAVRIX_DEVICE_NAME_SIZE], const uint8_t adminPin[TAVRIX_PIN_SIZE])
{
    // With a bad slot the test is passed over on purpose of order: pin_send then reports the
    // invalid device ahead of the null name.
    if (slot_valid(slot) && name == nullptr)
        return TAVRIX_E_WRONG_ARGUMENTS;
    // The full field is read from name, whatever its text length, so a shorter string must sit in
    // a buffer of TAVRIX_DEVICE_NAME_SIZE bytes.
    return pin_send(slot, TAVRIX_OP_SET_DEVICE_NAME, adminPin, TAVRIX_PIN_KIND_ADMIN, no_fill, name,
                    TAVRIX_DEVICE_NAME_SIZE);
}

int mount_private_disks(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint8_t storageMask)
{
    return pin_send(
        slot, TAVRIX_OP_MOUNT_PRIVATE_DISKS, userPin, TAVRIX_PIN_KIND_USER,
        [&](uint8_t* cdb) { cdb[8] = storageMask; }, nullptr, 0);
}

int check_user_pin(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE])
{
    // No data and no reply are involved: the verdict on the PIN is the result code of the send
    // itself.
    return pin_send(
        slot, TAVRIX_OP_CHECK_PIN, userPin, TAVRIX_PIN_KIND_USER,
        [](uint8_t* cdb) { put_le32(cdb + 8, TAVRIX_PIN_KIND_USER); }, nullptr, 0);
}

int check_admin_pin(int slot, const uint8_t adminPin[TAVRIX_PIN_SIZE])
{
    return pin_send(
        slot, TAVRIX_OP_CHECK_PIN, adminPin, TAVRIX_PIN_KIND_ADMIN,
        [](uint8_t* cdb) { put_le32(cdb + 8, TAVRIX_PIN_KIND_ADMIN); }, nullptr, 0);
}

int set_user_pin(int slot, const uint8_t newPin[TAVRIX_PIN_SIZE], int pinKind, const uint8_t pin[TAVRIX_PIN_SIZE])
{
    if (slot_valid(slot) && newPin == nullptr)
        return TAVRIX_E_WRONG_ARGUMENTS;
    // pin authorises the change and goes out as a digest, while newPin travels as plain data;
    // send_with wipes it from the shared data area after the send, whether that succeeded or not.
    return pin_send(
        slot, TAVRIX_OP_SET_USER_PIN, pin, pinKind, [&](uint8_t* cdb) { put_le32(cdb + 8, (uint32_t)pinKind); },
        newPin, TAVRIX_PIN_SIZE);
}

int set_admin_pin(int slot, const uint8_t newPin[TAVRIX_PIN_SIZE], const uint8_t adminPin[TAVRIX_PIN_SIZE])
{
    if (slot_valid(slot) && newPin == nullptr)
        return TAVRIX_E_WRONG_ARGUMENTS;
    return pin_send(slot, TAVRIX_OP_SET_ADMIN_PIN, adminPin, TAVRIX_PIN_KIND_ADMIN, no_fill, newPin,
                    TAVRIX_PIN_SIZE);
}

int set_alarm_pin(int slot, const uint8_t alarmPin[TAVRIX_PIN_SIZE], const uint8_t userPin[TAVRIX_PIN_SIZE])
{
    if (slot_valid(slot) && alarmPin == nullptr)
        return TAVRIX_E_WRONG_ARGUMENTS;
    return pin_send(slot, TAVRIX_OP_SET_ALARM_PIN, userPin, TAVRIX_PIN_KIND_USER, no_fill, alarmPin,
                    TAVRIX_PIN_SIZE);
}

int init_storage(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint8_t storage, uint8_t action,
                 uint32_t publicSectors, uint32_t privateSectors, const char publicLabel[TAVRIX_DISK_LABEL_SIZE],
                 const char privateLabel[TAVRIX_DISK_LABEL_SIZE], void* target, TavrixProgressCallback progress)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    // The PIN test matters most: send_with would take a null PIN as a request for a command
    // without challenge and digest.
    if (userPin == nullptr || publicLabel == nullptr || privateLabel == nullptr)
        return TAVRIX_E_WRONG_ARGUMENTS;
    // The data block is assembled here, on the caller's stack, so that the
    // shared data area is only written under the lock.
    uint8_t data[TAVRIX_INIT_STORAGE_DATA_SIZE];
    // Layout of the block: public sectors at 0, private sectors at 4, public label at 8, private
    // label at 40. Both labels are copied at full width, so the caller's buffers must be that
    // long.
    put_le32(data, publicSectors);
    put_le32(data + 4, privateSectors);
    memcpy(data + 8, publicLabel, TAVRIX_DISK_LABEL_SIZE);
    memcpy(data + 40, privateLabel, TAVRIX_DISK_LABEL_SIZE);
    TavrixProgressCallback report = progress != nullptr ? progress : ignore_progress;
    // The wait runs inside the command frame, before the close, so the slot stays open until the
    // token is ready or the wait gives up.
    return send_with(
        slot, TAVRIX_OP_INIT_STORAGE, userPin, TAVRIX_PIN_KIND_USER, kDigestAt,
        [&](uint8_t* cdb) {
            cdb[8] = storage;
            cdb[9] = action;
        },
        data, sizeof data, [&](int s) { return wait_ready_with_progress(s, 300, 1000, target, report); });
}

int reset_security_info(int slot, void* target, TavrixProgressCallback progress)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    TavrixProgressCallback report = progress != nullptr ? progress : ignore_progress;
    // Carries no PIN; a fixed guard value fills bytes 4 to 7, where PIN commands have their
    // digest.
    return send_with(
        slot, TAVRIX_OP_RESET_SECURITY_INFO, nullptr, 0, 0,
        [](uint8_t* cdb) { put_le32(cdb + 4, TAVRIX_GUARD_RESET_SECURITY_INFO); }, nullptr, 0,
        [&](int s) { return wait_ready_with_progress(s, 100, 1000, target, report); });
}

int load_keys(int slot, const void* data, uint32_t length)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    // send_with copies length bytes into the shared data area without a check of its own, so the
    // bound has to be set here.
    if (data == nullptr || length == 0 || length > TAVRIX_KEY_BLOCK_SIZE)
        return TAVRIX_E_WRONG_ARGUMENTS;
    // The length starts at byte 2 in this command, not at 4 or 8 as in others.
    return send_with(
        slot, TAVRIX_OP_LOAD_KEYS, nullptr, 0, 0, [&](uint8_t* cdb) { put_le32(cdb + 2, length); }, data, length,
        no_wait);
}

int ping(int slot)
{
    if (!slot_valid(slot))
        return TAVRIX_E_INVALID_DEVICE;
    // Calls receive_with directly because typed_read has no way to fill the block. The four
    // letters go to bytes 2 to 5 without a terminator, and of the reply just the type byte is
    // checked.
    return receive_with(
        slot, TAVRIX_OP_PING, nullptr, 0, 0, [](uint8_t* cdb) { memcpy(cdb + 2, "PING", 4); },
        TAVRIX_PING_REPLY_SIZE,
        [](const uint8_t* reply) { return reply[0] == TAVRIX_REPLY_PING ? 0 : (int)TAVRIX_E_WRONG_OPCODE; });
}

} // extern "C"
