/*
 * Device commands of the Tavrix protocol library.
 *
 * Every function is one device command: the transport slot comes first, the
 * result is a library error code (0 success, see error_text()), buffers are
 * the caller's. Arguments are checked before the transport is opened
 * (slot outside 0..15 gives TAVRIX_E_INVALID_DEVICE, a missing pointer or a
 * length out of range TAVRIX_E_WRONG_ARGUMENTS);
 * PIN-protected commands fetch a fresh challenge and send only the digest of
 * the 16-byte PIN buffer. Each command holds the transport lock from its open
 * to its close and releases it on every path.
 *
 * Progress callbacks run on the calling thread while the lock is held; they
 * must not issue commands themselves.
 */
#ifndef TAVRIX_COMMANDS_H
#define TAVRIX_COMMANDS_H

#include "tavrix_protocol.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*TavrixProgressCallback)(void* target, int value);

/* ------------------------------------------------------------------ */
/* Information records                                                 */
/* ------------------------------------------------------------------ */

/* Reply of get_device_info: seven 32-bit words, decoded to host order. */
typedef struct DeviceInfo {
    uint32_t reserved0;
    uint32_t mode;            /* TAVRIX_MODE_LOADER or TAVRIX_MODE_FIRMWARE */
    uint32_t reserved2;
    uint32_t firmwareVersion; /* loader mode: 0 no firmware, else it failed to boot */
    uint8_t serial[TAVRIX_SERIAL_SIZE];
} DeviceInfo;

/* Reply of get_security_info (the command also accepts a plain uint8_t[6]). */
typedef struct SecurityInfo {
    uint8_t reserved0;
    uint8_t reserved1;
    uint8_t initialized;   /* non-zero: keys and PINs are set */
    uint8_t reserved3;
    uint8_t userAttempts;  /* 0: user PIN blocked */
    uint8_t adminAttempts; /* 0: administrator PIN blocked */
} SecurityInfo;

enum { TAVRIX_SECURITY_INFO_SIZE = 6 };

/*
 * Storage information, spread from the token's compact 188-byte reply so
 * that every name and label is followed by a zero byte: each text field
 * below is its width on the token plus that terminator. Packed, 196 bytes.
 */
#pragma pack(push, 1)
typedef struct StorageInfo {
    uint8_t flags;           /* TAVRIX_SF_* */
    uint8_t usbState;        /* TAVRIX_SS_* */
    uint8_t sdState;         /* TAVRIX_SS_* */
    uint8_t zero3;
    uint32_t usbSectorSize;
    uint32_t usbSectorCount;
    uint32_t sdSectorSize;
    uint32_t sdSectorCount;
    uint32_t usbPrivateSectors;
    uint32_t usbPublicSectors;
    uint32_t sdPrivateSectors;
    uint32_t sdPublicSectors;
    uint32_t reserved[2];
    uint8_t zero44;
    char usbFlashName[TAVRIX_USB_FLASH_NAME_SIZE + 1];
    char usbPublicLabel[TAVRIX_DISK_LABEL_SIZE + 1];
    char usbPrivateLabel[TAVRIX_DISK_LABEL_SIZE + 1];
    char sdPublicLabel[TAVRIX_DISK_LABEL_SIZE + 1];
    char sdPrivateLabel[TAVRIX_DISK_LABEL_SIZE + 1];
    uint8_t zero194[2];
} StorageInfo;
#pragma pack(pop)

/* Reply of get_read_only_info. */
typedef struct ReadOnlyInfo {
    uint8_t userSwitchAllowed;
    uint8_t readOnlyOn;
} ReadOnlyInfo;

/*
 * Context of a random-key stream (12 bytes): the magic "tvxs", the key
 * reference the token returned, and the integrity register (CRC-32 of the
 * plaintext started at 0xFFFFFFFF, no final inversion). Filled by
 * random_encrypt_begin and updated by random_encrypt_block; the cipher engine
 * stores it in the container header (multi-byte fields big-endian there)
 * and hands it back to random_decrypt_begin/random_decrypt_end.
 */
typedef struct StreamContext {
    char magic[4];
    uint32_t keyReference;
    uint32_t crc;
} StreamContext;

/*
 * Integrity register of one random-key decryption, owned by the caller so
 * that concurrent decryptions (several tokens' workers, the quick dialog)
 * each keep their own check.
 */
typedef struct RandomDecryptState {
    uint32_t crc;
} RandomDecryptState;

enum { TAVRIX_CRC_INITIAL = 0xFFFFFFFFu };

/* ------------------------------------------------------------------ */
/* Device, security and storage commands                               */
/* ------------------------------------------------------------------ */

/* Typed reads: on success `out` is zeroed then filled; a wrong reply type
 * gives TAVRIX_E_WRONG_OPCODE and leaves `out` untouched. */
int get_device_info(int slot, DeviceInfo* out);
int get_storage_info(int slot, StorageInfo* out);
int get_security_info(int slot, uint8_t out[TAVRIX_SECURITY_INFO_SIZE]);

/* Raw reads. */
int get_read_only_info(int slot, uint8_t* userSwitchAllowed, uint8_t* readOnlyOn);
int get_device_name(int slot, char out[TAVRIX_DEVICE_NAME_SIZE]);
int get_last_disconnection_time(int slot, uint32_t* out);

/* Simple sends. */
int set_connection_time(int slot, uint32_t seconds);
int reset_storage_flags(int slot, uint8_t flags);
int unmount_private_disks(int slot, uint8_t storageMask);
int switch_to_loader(int slot);
int switch_to_firmware(int slot);

/* PIN-protected sends. pinKind: TAVRIX_PIN_KIND_USER (1) or _ADMIN (0). */
int set_read_only_mode(int slot, uint8_t userSwitchAllowed, uint8_t readOnlyOn, int pinKind,
                       const uint8_t pin[TAVRIX_PIN_SIZE]);
int set_device_name(int slot, const char name[TAVRIX_DEVICE_NAME_SIZE], const uint8_t adminPin[TAVRIX_PIN_SIZE]);
int mount_private_disks(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint8_t storageMask);
int check_user_pin(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE]);
int check_admin_pin(int slot, const uint8_t adminPin[TAVRIX_PIN_SIZE]);
/* kind 1: change, authorized by the current user PIN; kind 0: reset, by the administrator PIN. */
int set_user_pin(int slot, const uint8_t newPin[TAVRIX_PIN_SIZE], int pinKind, const uint8_t pin[TAVRIX_PIN_SIZE]);
int set_admin_pin(int slot, const uint8_t newPin[TAVRIX_PIN_SIZE], const uint8_t adminPin[TAVRIX_PIN_SIZE]);
int set_alarm_pin(int slot, const uint8_t alarmPin[TAVRIX_PIN_SIZE], const uint8_t userPin[TAVRIX_PIN_SIZE]);

/* Long commands, polled with progress (`progress` may be null). */
/* storage: TAVRIX_STORAGE_USB/_SD; action: TAVRIX_INIT_STORAGE_*; labels are 32-byte fields. */
int init_storage(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint8_t storage, uint8_t action,
                 uint32_t publicSectors, uint32_t privateSectors, const char publicLabel[TAVRIX_DISK_LABEL_SIZE],
                 const char privateLabel[TAVRIX_DISK_LABEL_SIZE], void* target, TavrixProgressCallback progress);
int reset_security_info(int slot, void* target, TavrixProgressCallback progress);

/* Key block of 1..32768 bytes. */
int load_keys(int slot, const void* data, uint32_t length);

int ping(int slot);

/* ------------------------------------------------------------------ */
/* Generic record commands                                             */
/* ------------------------------------------------------------------ */

/* Writes a record (0xD1) and reads the add result (0xD4); `*number` gets the
 * new slot number. 12 when the result names another store. */
int record_add(int slot, uint8_t store, const uint8_t pin[TAVRIX_PIN_SIZE], int pinKind, const void* data,
               uint32_t length, uint32_t* number, uint8_t extra);
int record_delete(int slot, uint8_t store, const uint8_t pin[TAVRIX_PIN_SIZE], int pinKind, uint32_t number);
/* Reads `count` (1..255) slots from `first`; outLength = count x slot size, at most 65536. */
int record_list(int slot, uint8_t store, const uint8_t pin[TAVRIX_PIN_SIZE], int pinKind, uint32_t first,
                uint8_t count, void* out, uint32_t outLength);

/* ------------------------------------------------------------------ */
/* Per-store commands. List `out` holds count x the store's slot size. */
/* ------------------------------------------------------------------ */

/* algorithm: 0, 1 or 2. */
int synchro_key_add(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint8_t algorithm,
                    const uint8_t record[TAVRIX_ADD_SIZE_SYNCHRO_KEY], uint32_t* number);
int synchro_key_delete(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t number);
int synchro_key_list(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t first, uint8_t count, void* out);

int corporate_key_add(int slot, const uint8_t adminPin[TAVRIX_PIN_SIZE],
                      const uint8_t record[TAVRIX_ADD_SIZE_CORPORATE_KEY], uint32_t* number);
int corporate_key_delete(int slot, const uint8_t adminPin[TAVRIX_PIN_SIZE], uint32_t number);
int corporate_key_list(int slot, const uint8_t pin[TAVRIX_PIN_SIZE], int pinKind, uint32_t first, uint8_t count,
                       void* out);

int auth_entry_add(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], const uint8_t record[TAVRIX_ADD_SIZE_AUTH_ENTRY],
                   uint32_t* number);
int auth_entry_delete(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t number);
int auth_entry_list(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t first, uint8_t count, void* out);

int auth_group_add(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], const uint8_t record[TAVRIX_ADD_SIZE_AUTH_GROUP],
                   uint32_t* number);
int auth_group_delete(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t number);
int auth_group_list(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t first, uint8_t count, void* out);

int auth_password_read(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t first, uint8_t count, void* out);

int corporate_group_add(int slot, const uint8_t adminPin[TAVRIX_PIN_SIZE],
                        const uint8_t record[TAVRIX_ADD_SIZE_CORPORATE_GROUP], uint32_t* number);
int corporate_group_delete(int slot, const uint8_t adminPin[TAVRIX_PIN_SIZE], uint32_t number);
int corporate_group_list(int slot, const uint8_t pin[TAVRIX_PIN_SIZE], int pinKind, uint32_t first, uint8_t count,
                         void* out);

int event_list(int slot, const uint8_t adminPin[TAVRIX_PIN_SIZE], uint32_t first, uint8_t count, void* out);

/* Store 6: listed with the administrator PIN, 16-byte slots; not used by the application. */
int reserved_record_list(int slot, const uint8_t adminPin[TAVRIX_PIN_SIZE], uint32_t first, uint8_t count, void* out);

/* Record updates. */
/* Bit n of byte n/8 (LSB first) stands for entry n; a cleared bit is a member. */
int auth_group_set_members(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t group,
                           const uint8_t bitmap[TAVRIX_AUTH_MEMBER_BITMAP_SIZE]);
int corporate_group_update(int slot, const uint8_t adminPin[TAVRIX_PIN_SIZE], uint32_t group,
                           const char name[TAVRIX_CORPORATE_GROUP_NAME_SIZE]);

/* ------------------------------------------------------------------ */
/* Cipher streams: begin once, blocks of 1..65536 bytes in place, end  */
/* once. Each call is one command; a stream belongs to one token.      */
/* A block that fails after it went out leaves its buffer undefined    */
/* (zeros or part of the token's answer): the stream is spoilt then.   */
/* ------------------------------------------------------------------ */

/* Random key. */
int random_encrypt_begin(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], StreamContext* context);
/* Folds the plaintext into context->crc, then transforms the block. */
int random_encrypt_block(int slot, StreamContext* context, uint8_t* buffer, uint32_t length);
int random_encrypt_end(int slot);

/* Sets state->crc to 0xFFFFFFFF on success. */
int random_decrypt_begin(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], const StreamContext* context,
                         RandomDecryptState* state);
/* Transforms the block, then folds the plaintext into state->crc. */
int random_decrypt_block(int slot, RandomDecryptState* state, uint8_t* buffer, uint32_t length);
/* Ends the stream; 5 when state->crc differs from context->crc. */
int random_decrypt_end(int slot, const RandomDecryptState* state, const StreamContext* context);

/* Stored synchro keys (by key number) and corporate keys (by key slot). */
int synchro_encrypt_begin(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t keyNumber);
int synchro_decrypt_begin(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t keyNumber);
int corporate_encrypt_begin(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t keySlot);
int corporate_decrypt_begin(int slot, const uint8_t userPin[TAVRIX_PIN_SIZE], uint32_t keySlot);
int synchro_encrypt_block(int slot, uint8_t* buffer, uint32_t length);
int synchro_decrypt_block(int slot, uint8_t* buffer, uint32_t length);
int corporate_encrypt_block(int slot, uint8_t* buffer, uint32_t length);
int corporate_decrypt_block(int slot, uint8_t* buffer, uint32_t length);
int synchro_encrypt_end(int slot);
int synchro_decrypt_end(int slot);
int corporate_encrypt_end(int slot);
int corporate_decrypt_end(int slot);

/* The block exchange and the end shared by every stream. */
int stream_transform_block(int slot, uint8_t* buffer, uint32_t length);
int stream_end(int slot);

/* ------------------------------------------------------------------ */
/* Firmware loader (loader mode)                                       */
/* ------------------------------------------------------------------ */

int firmware_erase(int slot);
int firmware_write(int slot, const void* data, uint32_t length); /* 1..65536 bytes */
int firmware_finish(int slot);

#ifdef __cplusplus
}

static_assert(sizeof(DeviceInfo) == 28, "DeviceInfo is 28 bytes");
static_assert(sizeof(SecurityInfo) == TAVRIX_SECURITY_INFO_SIZE, "SecurityInfo is 6 bytes");
static_assert(sizeof(StorageInfo) == 196, "StorageInfo is 196 bytes");
static_assert(offsetof(StorageInfo, usbSectorSize) == 4, "StorageInfo layout");
static_assert(offsetof(StorageInfo, sdPublicSectors) == 32, "StorageInfo layout");
static_assert(offsetof(StorageInfo, usbFlashName) == 45, "StorageInfo layout");
static_assert(offsetof(StorageInfo, usbPublicLabel) == 62, "StorageInfo layout");
static_assert(offsetof(StorageInfo, usbPrivateLabel) == 95, "StorageInfo layout");
static_assert(offsetof(StorageInfo, sdPublicLabel) == 128, "StorageInfo layout");
static_assert(offsetof(StorageInfo, sdPrivateLabel) == 161, "StorageInfo layout");
static_assert(offsetof(StorageInfo, zero194) == 194, "StorageInfo layout");
static_assert(sizeof(ReadOnlyInfo) == 2, "ReadOnlyInfo is 2 bytes");
static_assert(sizeof(StreamContext) == 12, "StreamContext is 12 bytes");
#endif

#endif
