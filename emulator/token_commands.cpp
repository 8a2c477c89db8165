// The virtual token's opcode table and the helpers its handlers share. A new
// command is one row here and its handler in the file of its family.
#include "TokenDevice.h"

#include "token_commands.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>

namespace TavrixEmu {

namespace TokenCommands {

// Maps an opcode to the table row that names its handler, the direction of its data, the modes it
// is valid in and whether it is answered during a long command. findCommand only fetches the row;
// it does not check mode or busy state, so that is up to its caller. The two helpers keep no state
// and write into the caller's buffer. They report failure differently: sha256 leaves a digest of
// zeros, while randomBytes returns false and its result must be tested.
void sha256(uint8_t out[32], const void* a, size_t an, const void* b, size_t bn, const void* c, size_t cn)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Stays 0 unless EVP_DigestFinal_ex sets it, which makes it the success mark for the whole
    // function.
    unsigned int len = 0;
    if (ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1) {
        // The parts are hashed back to back with no separator or length between them, so "ab" then
        // "c" gives the same digest as "a" then "bc". Callers that need to tell such splits apart
        // must use parts of fixed size.
        EVP_DigestUpdate(ctx, a, an);
        // A null pointer means that the part is absent and adds nothing to the digest. The first
        // part has no such test.
        if (b)
            EVP_DigestUpdate(ctx, b, bn);
        if (c)
            EVP_DigestUpdate(ctx, c, cn);
        EVP_DigestFinal_ex(ctx, out, &len);
    }
    // Reached with 0 if the context could not be allocated or set up. The output is then cleared,
    // so the caller never reads uninitialized bytes as a digest.
    if (len != 32)
        std::memset(out, 0, 32);
    // Accepts null, so the path where the allocation failed needs no branch of its own.
    EVP_MD_CTX_free(ctx);
}

// Fills n bytes from the libcrypto generator. When it returns false, the contents of the buffer
// must not be used as random data.
bool randomBytes(uint8_t* p, size_t n)
{
    // RAND_bytes takes an int length and reports success only with 1; other results are failures.
    // n must therefore fit in an int.
    return RAND_bytes(p, int(n)) == 1;
}

} // namespace TokenCommands

// Modes: the loader knows only what identifies the token, the polls, the
// loader commands and the switches; the firmware everything but the loader
// commands. While a long command runs only the polls and the information
// reads are answered.
const TokenDevice::Command TokenDevice::kCommands[] = {
    // opcode                                handler                              flow       modes       while busy
    {TAVRIX_OP_GET_DEVICE_INFO,              &TokenDevice::cmdDeviceInfo,          FromToken, AnyMode,    true},
    {TAVRIX_OP_GET_STORAGE_INFO,             &TokenDevice::cmdStorageInfo,         FromToken, InFirmware, true},
    {TAVRIX_OP_GET_SECURITY_INFO,            &TokenDevice::cmdSecurityInfo,        FromToken, InFirmware, true},
    {TAVRIX_OP_GET_STATUS,                   &TokenDevice::cmdGetStatus,           FromToken, AnyMode,    true},
    {TAVRIX_OP_FIRMWARE_ERASE,               &TokenDevice::cmdFirmwareErase,       ToToken,   InLoader,   false},
    {TAVRIX_OP_FIRMWARE_WRITE,               &TokenDevice::cmdFirmwareWrite,       ToToken,   InLoader,   false},
    {TAVRIX_OP_FIRMWARE_FINISH,              &TokenDevice::cmdFirmwareFinish,      ToToken,   InLoader,   false},
    {TAVRIX_OP_SWITCH_TO_FIRMWARE,           &TokenDevice::cmdSwitchToFirmware,    ToToken,   AnyMode,    false},
    {TAVRIX_OP_SWITCH_TO_LOADER,             &TokenDevice::cmdSwitchToLoader,      ToToken,   AnyMode,    false},
    {TAVRIX_OP_GET_DEVICE_NAME,              &TokenDevice::cmdGetName,             FromToken, InFirmware, false},
    {TAVRIX_OP_SET_DEVICE_NAME,              &TokenDevice::cmdSetName,             ToToken,   InFirmware, false},
    {TAVRIX_OP_SET_CONNECTION_TIME,          &TokenDevice::cmdSetConnectionTime,   ToToken,   InFirmware, false},
    {TAVRIX_OP_RESET_STORAGE_FLAGS,          &TokenDevice::cmdResetStorageFlags,   ToToken,   InFirmware, false},
    {TAVRIX_OP_GET_CHALLENGE,                &TokenDevice::cmdChallenge,           FromToken, InFirmware, false},
    {TAVRIX_OP_MOUNT_PRIVATE_DISKS,          &TokenDevice::cmdMount,               ToToken,   InFirmware, false},
    {TAVRIX_OP_UNMOUNT_PRIVATE_DISKS,        &TokenDevice::cmdUnmount,             ToToken,   InFirmware, false},
    {TAVRIX_OP_GET_PROGRESS,                 &TokenDevice::cmdGetProgress,         FromToken, AnyMode,    true},
    {TAVRIX_OP_RECORD_ADD,                   &TokenDevice::cmdRecordAdd,           ToToken,   InFirmware, false},
    {TAVRIX_OP_RECORD_DELETE,                &TokenDevice::cmdRecordDelete,        ToToken,   InFirmware, false},
    {TAVRIX_OP_RECORD_LIST,                  &TokenDevice::cmdRecordList,          FromToken, InFirmware, false},
    {TAVRIX_OP_RECORD_ADD_RESULT,            &TokenDevice::cmdRecordAddResult,     FromToken, InFirmware, false},
    {TAVRIX_OP_RANDOM_ENCRYPT_BEGIN,         &TokenDevice::cmdRandomEncryptBegin,  FromToken, InFirmware, false},
    {TAVRIX_OP_RANDOM_DECRYPT_BEGIN,         &TokenDevice::cmdRandomDecryptBegin,  ToToken,   InFirmware, false},
    {TAVRIX_OP_STORED_ENCRYPT_BEGIN,         &TokenDevice::cmdStoredBegin,         ToToken,   InFirmware, false},
    {TAVRIX_OP_STORED_DECRYPT_BEGIN,         &TokenDevice::cmdStoredBegin,         ToToken,   InFirmware, false},
    {TAVRIX_OP_STREAM_BLOCK_WRITE,           &TokenDevice::cmdBlockWrite,          ToToken,   InFirmware, false},
    {TAVRIX_OP_STREAM_BLOCK_READ,            &TokenDevice::cmdBlockRead,           FromToken, InFirmware, false},
    {TAVRIX_OP_STREAM_END,                   &TokenDevice::cmdStreamEnd,           ToToken,   InFirmware, false},
    {TAVRIX_OP_RESET_SECURITY_INFO,          &TokenDevice::cmdResetSecurity,       ToToken,   InFirmware, false},
    {TAVRIX_OP_SET_USER_PIN,                 &TokenDevice::cmdSetUserPin,          ToToken,   InFirmware, false},
    {TAVRIX_OP_SET_ADMIN_PIN,                &TokenDevice::cmdSetAdminPin,         ToToken,   InFirmware, false},
    {TAVRIX_OP_SET_ALARM_PIN,                &TokenDevice::cmdSetAlarmPin,         ToToken,   InFirmware, false},
    {TAVRIX_OP_LOAD_KEYS,                    &TokenDevice::cmdLoadKeys,            ToToken,   InFirmware, false},
    {TAVRIX_OP_PING,                         &TokenDevice::cmdPing,                FromToken, AnyMode,    true},
    {TAVRIX_OP_RESERVED_E2,                  &TokenDevice::cmdReservedE2,          ToToken,   InFirmware, false},
    {TAVRIX_OP_SET_READ_ONLY_MODE,           &TokenDevice::cmdSetReadOnly,         ToToken,   InFirmware, false},
    {TAVRIX_OP_GET_READ_ONLY_INFO,           &TokenDevice::cmdReadOnlyInfo,        FromToken, InFirmware, false},
    {TAVRIX_OP_AUTH_GROUP_SET_MEMBERS,       &TokenDevice::cmdGroupMembers,        ToToken,   InFirmware, false},
    {TAVRIX_OP_CHECK_PIN,                    &TokenDevice::cmdCheckPin,            ToToken,   InFirmware, false},
    {TAVRIX_OP_INIT_STORAGE,                 &TokenDevice::cmdInitStorage,         ToToken,   InFirmware, false},
    {TAVRIX_OP_CORPORATE_GROUP_UPDATE,       &TokenDevice::cmdCorporateGroupUpdate, ToToken,  InFirmware, false},
    {TAVRIX_OP_GET_LAST_DISCONNECTION_TIME,  &TokenDevice::cmdLastDisconnectionTime, FromToken, InFirmware, false},
};

// Returns null for an opcode without a row and for a number outside 0 to 255, so the caller must
// test the pointer before using it. The row is static data that the caller does not own.
const TokenDevice::Command* TokenDevice::findCommand(int opcode)
{
    // Indexed once by opcode, so a lookup costs no search per command.
    static const std::array<const Command*, 256> byOpcode = [] {
        // The braces set all 256 entries to null, and opcodes that the table lacks keep that
        // value.
        std::array<const Command*, 256> index{};
        // The opcode itself is the index, so rows may stand in any order in the table. If two rows
        // had the same opcode, the later one would win. An opcode above 255 would write outside
        // the array.
        for (const Command& c : kCommands)
            index[c.opcode] = &c;
        // The lambda runs on the first call only, and C++ makes the initialization of a local
        // static safe against concurrent first calls.
        return index;
    }();
    // The range is tested before the index is used: -1 and 256 give null, while 255 is still
    // looked up.
    return opcode >= 0 && opcode < 256 ? byOpcode[size_t(opcode)] : nullptr;
}

} // namespace TavrixEmu
