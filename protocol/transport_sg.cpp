// Hardware drives: the SCSI generic node of a token disk, driven with SG_IO.
#include "protocol_testing.h"
#include "tavrix_build_config.h"
#include "tavrix_protocol.h"
#include "transport_backends.h"

#include <fcntl.h>
#include <libudev.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

using namespace tavrix_transport;

namespace {

const int kAttempts = 4;
const int kRetrySleepMs = 1000;
const unsigned kTimeoutMs = 5000;
// Low bits of driver_status; DRIVER_SENSE (0x08) only says sense data came.
const unsigned kDriverErrorMask = 0x07;

int realIoctl(int fd, unsigned long request, void* argument)
{
    return ::ioctl(fd, request, argument);
}

void realSleep(int ms)
{
    timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = long(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0) {
    }
}

int realOpen(const char* path, int flags)
{
    return ::open(path, flags);
}

int (*g_ioctl)(int, unsigned long, void*) = realIoctl;
int (*g_open)(const char*, int) = realOpen;
// Token nodes the last scan could not open for lack of rights.
std::mutex g_inaccessibleMutex;
std::vector<std::string> g_inaccessible;
void (*g_retrySleep)(int) = realSleep;
int (*g_scanHook)(char (*)[TRANSPORT_PATH_SIZE], int) = nullptr;

bool deviceGone(int error)
{
    return error == ENODEV || error == ENXIO || error == ENOENT;
}

bool parseId(const char* text, unsigned long& value)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text, &end, 16);
    while (end && (*end == '\n' || *end == ' '))
        ++end;
    return errno == 0 && end && *end == 0 && value <= 0xFFFF;
}

} // namespace

extern "C" int transport_usb_id_matches(const char* idVendor, const char* idProduct)
{
    unsigned long vendor = 0;
    unsigned long product = 0;
    return parseId(idVendor, vendor) && parseId(idProduct, product) && vendor == (TAVRIX_USB_VID)
        && product == (TAVRIX_USB_PID);
}

extern "C" void transport_set_ioctl_function(int (*ioctlFn)(int fd, unsigned long request, void* argument))
{
    g_ioctl = ioctlFn ? ioctlFn : realIoctl;
}

extern "C" void transport_set_open_function(int (*openFn)(const char* path, int flags))
{
    g_open = openFn ? openFn : realOpen;
}

extern "C" void transport_set_retry_sleep_function(void (*sleepMs)(int ms))
{
    g_retrySleep = sleepMs ? sleepMs : realSleep;
}

namespace {

int hardwareOpen(const char* path)
{
    // Read-write: the kernel refuses vendor opcodes on a read-only sg open.
    return g_open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

// Gives the found token nodes slots, except those this user may not open:
// those are remembered so that the program can say why no token shows,
// instead of "no token found".
void addAccessible(std::vector<std::string>& nodes, std::vector<DriveName>& drives)
{
    std::vector<std::string> refused;
    for (std::string& node : nodes) {
        const int fd = hardwareOpen(node.c_str());
        if (fd >= 0) {
            ::close(fd);
        } else if (errno == EACCES || errno == EPERM) {
            refused.push_back(std::move(node));
            continue;
        }
        // Other failures (a node going away) are the slot's to find out.
        drives.push_back(DriveName{&hardware_backend, std::move(node)});
    }
    std::lock_guard<std::mutex> guard(g_inaccessibleMutex);
    g_inaccessible = std::move(refused);
}

int hardwareTransfer(int fd, RequestBuffer& buffer, Direction direction, uint8_t* data, unsigned length)
{
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        sg_io_hdr_t request;
        std::memset(&request, 0, sizeof request);
        request.interface_id = 'S';
        request.cmd_len = TAVRIX_CDB_SIZE;
        request.cmdp = buffer.cdb;
        request.mx_sb_len = TAVRIX_SENSE_SIZE;
        request.sbp = buffer.sense;
        request.timeout = kTimeoutMs;
        switch (direction) {
        case DirectionIn:
            request.dxfer_direction = SG_DXFER_FROM_DEV;
            break;
        case DirectionOut:
            request.dxfer_direction = SG_DXFER_TO_DEV;
            break;
        default:
            request.dxfer_direction = SG_DXFER_NONE;
            length = 0;
            break;
        }
        request.dxfer_len = length;
        request.dxferp = length ? data : nullptr;

        // A reply shorter than asked leaves the rest of the area as it was:
        // clear it first, so no byte of an earlier command or attempt is
        // taken as part of this reply.
        if (direction == DirectionIn) {
            std::memset(data, 0, length);
            if (data == buffer.data && buffer.written < length)
                buffer.written = length;
        }

        errno = 0;
        int error;
        if (g_ioctl(fd, SG_IO, &request) == 0) {
            if (request.host_status == 0 && (request.driver_status & kDriverErrorMask) == 0) {
                if (direction == DirectionIn && request.resid > 0) {
                    // The driver's residual count: what the device did not
                    // send. The reply is the rest, followed by zeros.
                    const unsigned missing = unsigned(request.resid) < length ? unsigned(request.resid) : length;
                    std::memset(data + (length - missing), 0, missing);
                }
                return request.status != TAVRIX_SCSI_GOOD ? TAVRIX_E_SCSI_DEVICE : TAVRIX_OK;
            }
            error = EIO; // the pass-through itself failed
        } else {
            error = errno;
        }
        if (deviceGone(error))
            return TAVRIX_E_SCSI_DRIVER;
        g_retrySleep(kRetrySleepMs);
        if (error == 0)
            return TAVRIX_E_SCSI_DRIVER;
    }
    return TAVRIX_E_SCSI_DRIVER;
}

void udevScan(std::vector<DriveName>& drives)
{
    udev* context = udev_new();
    if (!context)
        return;
    udev_enumerate* enumeration = udev_enumerate_new(context);
    std::vector<std::string> nodes;
    if (enumeration && udev_enumerate_add_match_subsystem(enumeration, "scsi_generic") >= 0
        && udev_enumerate_scan_devices(enumeration) >= 0) {
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration))
        {
            udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (!device)
                continue;
            // Parents belong to the child device and need no unref.
            udev_device* scsi = udev_device_get_parent_with_subsystem_devtype(device, "scsi", "scsi_device");
            udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
            const char* node = udev_device_get_devnode(device);
            const char* type = scsi ? udev_device_get_sysattr_value(scsi, "type") : nullptr;
            // Disks only (SCSI peripheral type 0): a token may show other units.
            if (node && usb && type && std::strcmp(type, "0") == 0
                && transport_usb_id_matches(udev_device_get_sysattr_value(usb, "idVendor"),
                                            udev_device_get_sysattr_value(usb, "idProduct"))
                && std::strlen(node) < TRANSPORT_PATH_SIZE)
                nodes.push_back(node);
            udev_device_unref(device);
        }
    }
    if (enumeration)
        udev_enumerate_unref(enumeration);
    udev_unref(context);
    // /dev/sg2 before /dev/sg10.
    std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    addAccessible(nodes, drives);
}

// The scan a test put in place of libudev, if any: node paths it names are
// opened and driven like those found by udev.
void hardwareScan(std::vector<DriveName>& drives)
{
    if (!g_scanHook) {
        udevScan(drives);
        return;
    }
    enum { MaxInjected = 64 };
    static char paths[MaxInjected][TRANSPORT_PATH_SIZE];
    std::memset(paths, 0, sizeof paths);
    const int count = g_scanHook(paths, MaxInjected);
    std::vector<std::string> nodes;
    for (int i = 0; i < count && i < MaxInjected; ++i) {
        paths[i][TRANSPORT_PATH_SIZE - 1] = 0;
        nodes.push_back(paths[i]);
    }
    addAccessible(nodes, drives);
}

} // namespace

// A pass-through runs to its own timeout; there is nothing to cut. Hardware
// nodes are opened per command.
namespace {

// The node itself carries the lock: every program of ours that drives the
// token opens it.
int hardwareLockToken(const char*, int fd)
{
    const int lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lock < 0)
        return -1;
    if (!lock_exclusive(lock)) {
        ::close(lock);
        return -1;
    }
    return lock;
}

} // namespace

const DriveBackend tavrix_transport::hardware_backend = {
    "sg", hardwareScan, hardwareOpen, hardwareTransfer, nullptr, false, hardwareLockToken,
};

extern "C" void transport_set_hardware_scan_function(int (*scan)(char (*paths)[TRANSPORT_PATH_SIZE], int max))
{
    g_scanHook = scan;
}

extern "C" int transport_inaccessible_nodes(char (*paths)[TRANSPORT_PATH_SIZE], int max)
{
    std::lock_guard<std::mutex> guard(g_inaccessibleMutex);
    for (int i = 0; i < max && paths && size_t(i) < g_inaccessible.size(); ++i) {
        std::strncpy(paths[i], g_inaccessible[size_t(i)].c_str(), TRANSPORT_PATH_SIZE - 1);
        paths[i][TRANSPORT_PATH_SIZE - 1] = 0;
    }
    return int(g_inaccessible.size());
}
