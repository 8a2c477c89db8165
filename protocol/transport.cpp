// Linux transport: the slot table, the process-wide lock and request buffer,
// the enumeration, and the dispatch of each slot to its drive kind's table.
#include "transport.h"

#include "protocol_testing.h"
#include "tavrix_protocol.h"
#include "transport_backends.h"

#include <poll.h>
#include <sys/file.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

using namespace tavrix_transport;

namespace {

// Every drive kind, scanned in this order (hardware drives take the lower
// slots when both kinds appear at once).
const DriveBackend* const kBackends[] = {&hardware_backend, &virtual_backend};

struct Slot {
    char path[TRANSPORT_PATH_SIZE] = {}; // empty: free entry
    const DriveBackend* backend = nullptr;
    uint64_t identity = 0;
    bool present = false;
    // Connection to the drive (-1: none). While a command uses it (`inUse`,
    // between open and close) only that command closes it; the enumeration
    // then only shuts a socket down, so a command on a vanished drive fails
    // at once, and marks it `broken` so close() does not keep it.
    int fd = -1;
    const DriveBackend* fdBackend = nullptr; // the kind `fd` was opened by
    bool inUse = false;
    bool broken = false;
    // The token lock's descriptor, kept (unlocked) beside a kept connection
    // so the next command only locks it again; -1 otherwise, and always
    // while a command holds the lock.
    int lockFd = -1;
};

RequestBuffer g_buffer;
Slot g_slots[TRANSPORT_SLOT_COUNT];
// Guards g_slots: the enumeration runs on the GUI thread without the
// transport lock while commands run on other threads.
std::mutex g_tableMutex;
DeviceCallbacks g_callbacks;

pthread_mutex_t g_lock;
bool g_lockMade = false;
std::atomic<bool> g_lockOpen{false};
// Depth of open() calls of this thread still holding the lock.
thread_local int t_lockDepth = 0;
// The token lock of the command running under g_lock (held by the outermost
// open() of the thread owning g_lock), or -1, and the slot it was taken for.
int g_tokenLock = -1;
int g_tokenLockSlot = -1;

// How long a command waits for another program's command on the same token.
// Commands are bounded by their transfers' deadlines; this only keeps a
// program from waiting forever on one that hangs holding the lock.
constexpr int kTokenLockWaitMs = 30000;

std::atomic<long> g_expectedUid{-1};
// Keep a connection from one command to the next, where the kind allows it.
// Off by default: connecting costs about a tenth of a short command
// (bench/stream_throughput), and a kept connection holds a descriptor and
// may find its drive gone.
std::atomic<bool> g_keepConnections{false};

bool slotInRange(int slot)
{
    return slot >= 0 && slot < TRANSPORT_SLOT_COUNT;
}

void clearSlot(Slot& slot)
{
    slot.path[0] = 0;
    slot.backend = nullptr;
    slot.identity = 0;
    slot.present = false;
}

void closeConnection(Slot& slot)
{
    if (slot.fd >= 0)
        ::close(slot.fd); // a failed close is ignored
    if (slot.lockFd >= 0)
        ::close(slot.lockFd);
    slot.lockFd = -1;
    slot.fd = -1;
    slot.fdBackend = nullptr;
    slot.inUse = false;
    slot.broken = false;
}

// The drive is gone or the transport shuts down: an idle connection is
// closed now; one a command is using is cut so the command fails promptly,
// and the command's close() closes it.
void abandonConnection(Slot& slot)
{
    if (slot.fd < 0)
        return;
    if (!slot.inUse) {
        closeConnection(slot);
        return;
    }
    if (slot.fdBackend->cut)
        slot.fdBackend->cut(slot.fd);
    slot.broken = true;
}

// A kept connection the peer has closed or written to unasked is stale.
bool connectionStale(int fd)
{
    pollfd p = {fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) != 0;
}

int opShutdown()
{
    g_lockOpen = false;
    std::lock_guard<std::mutex> guard(g_tableMutex);
    for (Slot& slot : g_slots)
        abandonConnection(slot);
    return 0;
}

int opEnumerate()
{
    std::vector<DriveName> found;
    for (const DriveBackend* backend : kBackends)
        backend->scan(found);

    {
        std::lock_guard<std::mutex> guard(g_tableMutex);
        for (Slot& slot : g_slots) {
            if (slot.path[0])
                slot.present = false;
        }
    }

    for (const DriveName& drive : found) {
        if (drive.path.empty() || drive.path.size() >= TRANSPORT_PATH_SIZE)
            continue;
        int arrived = -1;
        {
            std::lock_guard<std::mutex> guard(g_tableMutex);
            int known = -1;
            int lowestFree = -1;
            for (int i = 0; i < TRANSPORT_SLOT_COUNT; ++i) {
                Slot& slot = g_slots[i];
                if (!slot.path[0]) {
                    if (lowestFree < 0)
                        lowestFree = i;
                } else if (slot.backend == drive.backend && slot.identity == drive.identity && drive.path == slot.path) {
                    known = i;
                    break;
                }
            }
            if (known >= 0) {
                g_slots[known].present = true;
            } else if (lowestFree >= 0) {
                Slot& slot = g_slots[lowestFree];
                std::memcpy(slot.path, drive.path.c_str(), drive.path.size() + 1);
                slot.backend = drive.backend;
                slot.identity = drive.identity;
                slot.present = true;
                arrived = lowestFree;
            }
        }
        // Callbacks run without the table lock: they may start commands.
        if (arrived >= 0 && g_callbacks.arrived)
            g_callbacks.arrived(arrived);
    }

    for (int i = 0; i < TRANSPORT_SLOT_COUNT; ++i) {
        bool gone;
        {
            std::lock_guard<std::mutex> guard(g_tableMutex);
            gone = g_slots[i].path[0] && !g_slots[i].present;
        }
        if (!gone)
            continue;
        if (g_callbacks.removed)
            g_callbacks.removed(i);
        std::lock_guard<std::mutex> guard(g_tableMutex);
        abandonConnection(g_slots[i]);
        clearSlot(g_slots[i]);
    }
    return 0;
}

int opOnSystemMessage(const TransportMessage* message)
{
    if (message && message->message == TRANSPORT_MSG_DEVICECHANGE
        && (message->wParam & ~uintptr_t(4)) == TRANSPORT_DEVICE_ARRIVAL)
        opEnumerate();
    return 0;
}

// Gives the token lock back when the outermost command of the thread ends;
// called with g_tableMutex held. Beside a connection that stays for the next
// command the descriptor stays too, unlocked, so that command neither opens
// nor checks the lock file again.
void releaseTokenLock(Slot& slot, int slotIndex, bool keep)
{
    if (g_tokenLock < 0)
        return;
    ::flock(g_tokenLock, LOCK_UN);
    if (keep && g_tokenLockSlot == slotIndex && slot.lockFd < 0)
        slot.lockFd = g_tokenLock;
    else
        ::close(g_tokenLock);
    g_tokenLock = -1;
    g_tokenLockSlot = -1;
}

// The outermost open of a command takes the token's lock across processes,
// after the process-wide one. On failure the connection is not kept.
int takeTokenLock(int slot, const char* path, const DriveBackend* backend, int fd)
{
    if (t_lockDepth > 0 || !backend->lockToken)
        return TAVRIX_OK;
    int kept;
    {
        std::lock_guard<std::mutex> guard(g_tableMutex);
        kept = g_slots[slot].lockFd;
        g_slots[slot].lockFd = -1;
    }
    if (kept >= 0) {
        if (lock_exclusive(kept))
            g_tokenLock = kept;
        else
            ::close(kept);
    } else {
        g_tokenLock = backend->lockToken(path, fd);
    }
    if (g_tokenLock >= 0) {
        g_tokenLockSlot = slot;
        return TAVRIX_OK;
    }
    {
        std::lock_guard<std::mutex> guard(g_tableMutex);
        closeConnection(g_slots[slot]);
    }
    pthread_mutex_unlock(&g_lock);
    return TAVRIX_E_LOCKED;
}

int opOpen(int slot)
{
    if (!slotInRange(slot))
        return TAVRIX_E_INVALID_DEVICE;
    if (!g_lockOpen)
        return TAVRIX_E_SCSI_DRIVER;
    if (pthread_mutex_lock(&g_lock) != 0)
        return TAVRIX_E_LOCKED;
    if (!g_lockOpen) { // shut down while we waited
        pthread_mutex_unlock(&g_lock);
        return TAVRIX_E_SCSI_DRIVER;
    }

    char path[TRANSPORT_PATH_SIZE];
    const DriveBackend* backend;
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(g_tableMutex);
        Slot& entry = g_slots[slot];
        if (entry.fd >= 0 && !entry.inUse && connectionStale(entry.fd))
            closeConnection(entry);
        std::memcpy(path, entry.path, sizeof path);
        backend = entry.backend;
        if (entry.fd >= 0) {
            // Opened again by this command, or a connection kept from the last.
            entry.inUse = true;
            fd = entry.fd;
            backend = entry.fdBackend;
        }
    }
    if (fd >= 0) {
        const int locked = takeTokenLock(slot, path, backend, fd);
        if (locked != TAVRIX_OK)
            return locked;
        ++t_lockDepth;
        return TAVRIX_OK;
    }

    if (path[0] && backend)
        fd = backend->open(path);
    if (fd < 0) {
        pthread_mutex_unlock(&g_lock);
        return TAVRIX_E_INVALID_DEVICE;
    }
    {
        std::lock_guard<std::mutex> guard(g_tableMutex);
        g_slots[slot].fd = fd;
        g_slots[slot].fdBackend = backend;
        g_slots[slot].inUse = true;
        g_slots[slot].broken = false;
    }
    const int locked = takeTokenLock(slot, path, backend, fd);
    if (locked != TAVRIX_OK)
        return locked;
    ++t_lockDepth;
    return TAVRIX_OK;
}

int opClose(int slot)
{
    if (!slotInRange(slot))
        return TAVRIX_E_INVALID_DEVICE;
    // A close without a matching open of this thread has nothing to give back.
    if (t_lockDepth == 0)
        return TAVRIX_OK;
    {
        std::lock_guard<std::mutex> guard(g_tableMutex);
        Slot& entry = g_slots[slot];
        const bool keep = entry.fd >= 0 && entry.fdBackend->keepsConnection && !entry.broken && g_keepConnections
            && entry.path[0];
        if (t_lockDepth == 1)
            releaseTokenLock(entry, slot, keep);
        if (keep)
            entry.inUse = false;
        else
            closeConnection(entry);
    }
    --t_lockDepth;
    pthread_mutex_unlock(&g_lock);
    return TAVRIX_OK;
}

bool connection(int slot, int& fd, const DriveBackend*& backend)
{
    std::lock_guard<std::mutex> guard(g_tableMutex);
    fd = g_slots[slot].fd;
    backend = g_slots[slot].fdBackend;
    // A kept connection between commands is not open for transfers.
    return fd >= 0 && g_slots[slot].inUse;
}

int transfer(int slot, int fd, const DriveBackend* backend, Direction direction, uint8_t* data, unsigned length)
{
    const int result = backend->transfer(fd, g_buffer, direction, data, length);
    if (result == TAVRIX_E_SCSI_DRIVER) {
        // The connection may be out of step (a stream cut mid-frame): never
        // keep it.
        std::lock_guard<std::mutex> guard(g_tableMutex);
        if (g_slots[slot].fd == fd)
            g_slots[slot].broken = true;
    }
    return result;
}

// One transfer on the slot's open connection; `outOfRange` is what a slot
// number outside the table gives.
int slotTransfer(int slot, int outOfRange, Direction direction, uint8_t* data, unsigned length)
{
    if (!slotInRange(slot))
        return outOfRange;
    int fd;
    const DriveBackend* backend;
    // Data lands in `data` and never more than the data area holds.
    if (!connection(slot, fd, backend) || !data || length > TAVRIX_DATA_SIZE || (direction == DirectionIn && length == 0))
        return TAVRIX_E_WRONG_ARGUMENTS;
    return transfer(slot, fd, backend, direction, data, length);
}

int opSend(int slot, unsigned length)
{
    return slotTransfer(slot, TAVRIX_E_SCSI_DRIVER, length ? DirectionOut : DirectionNone, g_buffer.data, length);
}

int opReceive(int slot, unsigned length)
{
    return slotTransfer(slot, TAVRIX_E_WRONG_ARGUMENTS, DirectionIn, g_buffer.data, length);
}

int opSendFrom(int slot, const uint8_t* data, unsigned length)
{
    // Only read on the way out.
    return slotTransfer(slot, TAVRIX_E_SCSI_DRIVER, length ? DirectionOut : DirectionNone, const_cast<uint8_t*>(data),
                        length);
}

int opReceiveInto(int slot, uint8_t* data, unsigned length)
{
    return slotTransfer(slot, TAVRIX_E_WRONG_ARGUMENTS, DirectionIn, data, length);
}

uint8_t* opSenseArea()
{
    return g_buffer.sense;
}

uint8_t* opCommandBlock()
{
    return g_buffer.cdb;
}

uint8_t* opReplyArea()
{
    return g_buffer.data;
}

uint8_t* opRequestArea()
{
    // The caller writes into it as it likes.
    g_buffer.written = sizeof g_buffer.data;
    return g_buffer.data;
}

} // namespace

bool tavrix_transport::lock_exclusive(int fd)
{
    // flock() has no timeout: try, and sleep a little longer each time.
    int waitedMs = 0;
    int pauseMs = 1;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || waitedMs >= kTokenLockWaitMs)
            return false;
        ::usleep(useconds_t(pauseMs) * 1000);
        waitedMs += pauseMs;
        pauseMs = pauseMs < 16 ? pauseMs * 2 : 16;
    }
}

uid_t tavrix_transport::expected_uid()
{
    const long uid = g_expectedUid;
    return uid < 0 ? geteuid() : uid_t(uid);
}

extern "C" int transport_init(TransportOps* ops, const DeviceCallbacks* callbacks)
{
    if (!ops)
        return TAVRIX_E_WRONG_ARGUMENTS;
    if (!g_lockMade) {
        pthread_mutexattr_t attr;
        if (pthread_mutexattr_init(&attr) != 0)
            return TAVRIX_E_ERROR;
        const bool made = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0
            && pthread_mutex_init(&g_lock, &attr) == 0;
        pthread_mutexattr_destroy(&attr);
        if (!made)
            return TAVRIX_E_ERROR;
        g_lockMade = true;
    }
    {
        std::lock_guard<std::mutex> guard(g_tableMutex);
        // Connections of running commands stay with them; kept ones go.
        for (Slot& slot : g_slots) {
            abandonConnection(slot);
            clearSlot(slot);
        }
    }
    std::memset(&g_buffer, 0, sizeof g_buffer);
    if (callbacks)
        g_callbacks = *callbacks;
    else
        std::memset(&g_callbacks, 0, sizeof g_callbacks);
    g_lockOpen = true;

    ops->shutdown = opShutdown;
    ops->enumerate = opEnumerate;
    ops->on_system_message = opOnSystemMessage;
    ops->send = opSend;
    ops->receive = opReceive;
    ops->sense_area = opSenseArea;
    ops->command_block = opCommandBlock;
    ops->reply_area = opReplyArea;
    ops->request_area = opRequestArea;
    ops->open = opOpen;
    ops->close = opClose;
    ops->send_from = opSendFrom;
    ops->receive_into = opReceiveInto;
    return TAVRIX_OK;
}

extern "C" int transport_slot_path(int slot, char* path, unsigned size)
{
    if (!slotInRange(slot))
        return TAVRIX_E_INVALID_DEVICE;
    std::lock_guard<std::mutex> guard(g_tableMutex);
    const Slot& entry = g_slots[slot];
    if (!entry.path[0])
        return TAVRIX_E_INVALID_DEVICE;
    const size_t length = std::strlen(entry.path);
    if (!path || length + 1 > size)
        return TAVRIX_E_WRONG_ARGUMENTS;
    std::memcpy(path, entry.path, length + 1);
    return TAVRIX_OK;
}

extern "C" void transport_set_keep_connections(int keep)
{
    g_keepConnections = keep != 0;
}

extern "C" void transport_set_expected_uid(long uid)
{
    g_expectedUid = uid;
}
