/*
 * Seams for the test suites of the protocol library. Nothing of the
 * application calls these; each one restores the real behaviour when given
 * NULL (or -1 for the uid).
 */
#ifndef TAVRIX_PROTOCOL_TESTING_H
#define TAVRIX_PROTOCOL_TESTING_H

#include "transport.h"

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* protocol_init over another transport (an in-memory double of TransportOps). */
int protocol_init_with_transport(const DeviceCallbacks* callbacks,
                                 int (*init)(TransportOps* ops, const DeviceCallbacks* callbacks));

/* Replaces ioctl() for the SCSI generic backend. */
void transport_set_ioctl_function(int (*ioctlFn)(int fd, unsigned long request, void* argument));

/* Replaces open() for the SCSI generic backend (scan probe and command opens). */
void transport_set_open_function(int (*openFn)(const char* path, int flags));

/* Replaces the 1000 ms sleep after a failed pass-through attempt. */
void transport_set_retry_sleep_function(void (*sleepMs)(int ms));

/*
 * Replaces the libudev scan for hardware drives: the function fills at most
 * `max` node paths (NUL-terminated) and returns how many it filled.
 */
void transport_set_hardware_scan_function(int (*scan)(char (*paths)[TRANSPORT_PATH_SIZE], int max));

/* Owner the runtime folder, the sockets and the peer must have (-1: our euid). */
void transport_set_expected_uid(long uid);

/* Whether the SG_IO backend would take a usb_device with these sysfs texts. */
int transport_usb_id_matches(const char* idVendor, const char* idProduct);

#ifdef __cplusplus
}
#endif

#endif
