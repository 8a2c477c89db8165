// libFuzzer target: what the SCSI generic driver hands back for one
// transfer of a hardware drive (SCSI, host and driver status, residual
// count, sense bytes) through the transport's ioctl seam, and the status the
// library makes of it. Input: status, host status, driver status, residual
// (two bytes, little-endian), direction (bit 0: a receive), sense bytes.
#include "protocol/protocol_core.h"
#include "protocol/protocol_testing.h"
#include "protocol/tavrix_protocol.h"

#include <scsi/sg.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

const uint8_t* g_input = nullptr;
size_t g_size = 0;
char g_node[TRANSPORT_PATH_SIZE];

int fakeIoctl(int, unsigned long, void* argument)
{
    sg_io_hdr_t* h = static_cast<sg_io_hdr_t*>(argument);
    h->status = g_input[0];
    h->host_status = g_input[1];
    h->driver_status = g_input[2];
    h->resid = g_input[3] | (g_input[4] << 8);
    const size_t sense = g_size - 6 < h->mx_sb_len ? g_size - 6 : h->mx_sb_len;
    std::memcpy(h->sbp, g_input + 6, sense);
    h->sb_len_wr = uint8_t(sense);
    return 0;
}

int oneNode(char (*paths)[TRANSPORT_PATH_SIZE], int max)
{
    if (max < 1)
        return 0;
    std::memcpy(paths[0], g_node, sizeof g_node);
    return 1;
}

void noSleep(int) {}

int noCallback(int)
{
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A regular file stands in for the node: only the seam's ioctl touches it.
    std::snprintf(g_node, sizeof g_node, "/tmp/fuzz-sg-sense-XXXXXX");
    const int fd = mkstemp(g_node);
    if (fd < 0)
        abort();
    close(fd);
    atexit([] { unlink(g_node); });
    transport_set_ioctl_function(fakeIoctl);
    transport_set_retry_sleep_function(noSleep);
    transport_set_hardware_scan_function(oneNode);
    static const DeviceCallbacks callbacks = {noCallback, noCallback};
    if (protocol_init(&callbacks) != TAVRIX_OK || events_loop(nullptr) != TAVRIX_OK)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    g_input = data;
    g_size = size;
    if (transport_open(0) != TAVRIX_OK)
        abort();
    const int code = (data[5] & 1) ? receive_reply(0, 512) : send_command(0, 0);
    transport_close(0);
    // Whatever the driver says ends in one of the library's codes.
    if (code < 0 || code > 47 || !error_text(code))
        abort();
    return 0;
}
