#include "FunctionFsGadget.h"

#include "tavrix_bytes.h"
#include "tavrix_constants.h"
#include "tavrix_io.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <openssl/crypto.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace TavrixEmu {

namespace {

// Mass-storage class, SCSI transparent command set, Bulk-Only Transport.
const uint8_t kClassMassStorage = 0x08;
const uint8_t kSubclassScsi = 0x06;
const uint8_t kProtocolBulkOnly = 0x50;
// Class requests of the Bulk-Only Transport.
const uint8_t kRequestGetMaxLun = 0xFE;
const uint8_t kRequestReset = 0xFF;
const char kInterfaceName[] = "Tavrix token";
// Time between the answer to a mode switch and leaving the bus.
const uint32_t kLeaveBusDelayMs = 250;

void append16(std::string& s, uint16_t v)
{
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}

void append32(std::string& s, uint32_t v)
{
    append16(s, uint16_t(v & 0xFFFF));
    append16(s, uint16_t(v >> 16));
}

// Interface and both endpoints at one speed.
void appendInterface(std::string& s, uint16_t maxPacket)
{
    const uint8_t interface[USB_DT_INTERFACE_SIZE] = {
        USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 2, kClassMassStorage, kSubclassScsi, kProtocolBulkOnly, 1};
    s.append(reinterpret_cast<const char*>(interface), sizeof interface);
    for (uint8_t address : {uint8_t(1 | USB_DIR_IN), uint8_t(2 | USB_DIR_OUT)}) {
        s.push_back(char(USB_DT_ENDPOINT_SIZE));
        s.push_back(char(USB_DT_ENDPOINT));
        s.push_back(char(address));
        s.push_back(char(USB_ENDPOINT_XFER_BULK));
        append16(s, maxPacket);
        s.push_back(0);  // bInterval
    }
}

void sleepMs(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

FunctionFsGadget::FunctionFsGadget(Options options)
    : m_options(std::move(options)), m_file(m_options.statePath), m_dataOut(BulkOnlyResponder::MaxDataOut)
{
}

FunctionFsGadget::~FunctionFsGadget()
{
    for (int fd : {m_in, m_out, m_ep0, m_signalFd})
        if (fd >= 0)
            ::close(fd);
}

std::string FunctionFsGadget::descriptors()
{
    std::string body;
    append32(body, 3);  // full-speed descriptors
    append32(body, 3);  // high-speed descriptors
    appendInterface(body, 64);
    appendInterface(body, 512);
    std::string s;
    append32(s, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    append32(s, uint32_t(12 + body.size()));
    append32(s, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    return s + body;
}

std::string FunctionFsGadget::strings()
{
    std::string body;
    append16(body, 0x0409);  // en-US
    body.append(kInterfaceName, sizeof kInterfaceName);  // with its terminating zero
    std::string s;
    append32(s, FUNCTIONFS_STRINGS_MAGIC);
    append32(s, uint32_t(16 + body.size()));
    append32(s, 1);  // strings per language
    append32(s, 1);  // languages
    return s + body;
}

void FunctionFsGadget::log(const std::string& line) const
{
    std::fprintf(stderr, "tavrix-usb-token: %s\n", line.c_str());
}

bool FunctionFsGadget::save()
{
    std::string error;
    if (m_file.save(m_state, error))
        return true;
    log(error);
    return false;
}

bool FunctionFsGadget::setUp(int& code)
{
    code = 1;
    std::string error;
    bool busy = false;
    if (!m_file.lock(error, &busy)) {
        log(error);
        code = busy ? 4 : 1;
        return false;
    }
    bool exists = false;
    if (!m_file.load(m_state, exists, error)) {
        log(error);
        code = 3;
        return false;
    }
    if (!exists) {
        m_state = TokenState::fresh();
        m_state.mode = TAVRIX_MODE_FIRMWARE;
    }
    if (m_state.mode == TAVRIX_MODE_FIRMWARE && !m_state.firmwareValid)
        m_state.mode = TAVRIX_MODE_LOADER;  // nothing to boot
    m_state.usb.mounted = m_state.sd.mounted = false;  // power-on
    m_device.reset(new TokenDevice(m_state, TokenDevice::Config()));
    m_device->setPersist([this] { return save(); });
    m_responder.reset(new BulkOnlyResponder(*m_device));
    m_responder->setSave([this] { return save(); });
    m_luns = BulkOnlyResponder::lunsForMode(int(m_state.mode));
    m_responder->setLunCount(m_luns);
    if (!save())
        return false;

    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGHUP);
    // Blocked before the bulk thread starts, so it inherits the mask.
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    m_signalFd = ::signalfd(-1, &mask, SFD_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN);

    const std::string ep0 = m_options.ffsDir + "/ep0";
    m_ep0 = ::open(ep0.c_str(), O_RDWR | O_CLOEXEC);
    if (m_ep0 < 0) {
        log("cannot open " + ep0 + ": " + std::strerror(errno));
        return false;
    }
    const std::string d = descriptors(), s = strings();
    if (tavrix_write_exact(m_ep0, d.data(), d.size()) != 0 || tavrix_write_exact(m_ep0, s.data(), s.size()) != 0) {
        log("FunctionFS refused the descriptors: " + std::string(std::strerror(errno)));
        return false;
    }
    // The endpoint files appear once the descriptors are in, in their order.
    const std::string in = m_options.ffsDir + "/ep1", out = m_options.ffsDir + "/ep2";
    m_in = ::open(in.c_str(), O_RDWR | O_CLOEXEC);
    m_out = ::open(out.c_str(), O_RDWR | O_CLOEXEC);
    if (m_in < 0 || m_out < 0) {
        log("cannot open the bulk endpoints: " + std::string(std::strerror(errno)));
        return false;
    }
    code = 0;
    return true;
}

int FunctionFsGadget::run()
{
    int code = 0;
    if (!setUp(code))
        return code;
    log(std::string("serving in ") + (m_state.mode == TAVRIX_MODE_LOADER ? "loader" : "firmware") + " mode, "
        + std::to_string(m_luns.load()) + " logical unit(s)");
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    // The bulk thread blocks in endpoint reads that only a host ends; it is
    // never joined, the process ends around it.
    std::thread(&FunctionFsGadget::bulkLoop, this).detach();

    for (;;) {
        pollfd fds[2] = {{m_ep0, POLLIN, 0}, {m_signalFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            log(std::string("poll: ") + std::strerror(errno));
            return 1;
        }
        if (fds[1].revents) {
            std::lock_guard<std::mutex> lock(m_tokenMutex);
            if (m_enabled)
                m_device->logEvent(TAVRIX_EVENT_DISCONNECTED);
            m_state.usb.mounted = m_state.sd.mounted = false;
            return save() ? 0 : 1;
        }
        if (fds[0].revents & POLLIN) {
            usb_functionfs_event events[4];
            ssize_t n = ::read(m_ep0, events, sizeof events);
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                log(std::string("ep0: ") + std::strerror(errno));
                return 1;
            }
            for (ssize_t i = 0; n > 0 && i < n / ssize_t(sizeof events[0]); ++i)
                handleEvent(&events[i]);
        }
    }
}

void FunctionFsGadget::handleEvent(const void* raw)
{
    const usb_functionfs_event& event = *static_cast<const usb_functionfs_event*>(raw);
    switch (event.type) {
    case FUNCTIONFS_BIND: {
        std::lock_guard<std::mutex> lock(m_tokenMutex);
        m_enabled = true;
        m_device->logEvent(TAVRIX_EVENT_CONNECTED);
        save();
        break;
    }
    case FUNCTIONFS_UNBIND: {
        // Unplugged: what the token held in memory is gone, as on power-off.
        std::lock_guard<std::mutex> lock(m_tokenMutex);
        if (m_enabled)
            m_device->logEvent(TAVRIX_EVENT_DISCONNECTED);
        m_enabled = false;
        m_device->resetVolatile();
        m_state.usb.mounted = m_state.sd.mounted = false;
        save();
        break;
    }
    case FUNCTIONFS_SETUP:
        answerSetup(&event.u.setup);
        break;
    default:
        break;
    }
}

void FunctionFsGadget::answerSetup(const void* raw)
{
    const usb_ctrlrequest& rq = *static_cast<const usb_ctrlrequest*>(raw);
    const bool in = (rq.bRequestType & USB_DIR_IN) != 0;
    const bool classInterface = (rq.bRequestType & USB_TYPE_MASK) == USB_TYPE_CLASS
                                && (rq.bRequestType & USB_RECIP_MASK) == USB_RECIP_INTERFACE;
    uint8_t byte = 0;
    if (classInterface && in && rq.bRequest == kRequestGetMaxLun && rq.wLength >= 1) {
        byte = uint8_t(m_luns.load() - 1);
        if (::write(m_ep0, &byte, 1) != 1)
            log(std::string("GET MAX LUN answer: ") + std::strerror(errno));
        return;
    }
    if (classInterface && !in && rq.bRequest == kRequestReset && rq.wLength == 0) {
        // Acknowledged by the status stage; the next command wrapper starts afresh.
        if (::read(m_ep0, &byte, 0) < 0)
            log(std::string("reset acknowledge: ") + std::strerror(errno));
        return;
    }
    // Anything else is stalled: FunctionFS stalls ep0 on a transfer against
    // the request's direction.
    if (in) {
        if (::read(m_ep0, &byte, 0) < 0 && errno != EL2HLT)
            log(std::string("stall: ") + std::strerror(errno));
    } else if (::write(m_ep0, &byte, 0) < 0 && errno != EL2HLT) {
        log(std::string("stall: ") + std::strerror(errno));
    }
}

void FunctionFsGadget::bulkLoop()
{
    for (;;) {
        if (!serveOne())
            sleepMs(20);  // the host went away; the next read waits for it to come back
    }
}

bool FunctionFsGadget::serveOne()
{
    uint8_t cbw[512];
    ssize_t n = ::read(m_out, cbw, sizeof cbw);
    if (n < 0)
        return errno == EINTR;
    BulkOnlyResponder::Command command;
    if (!BulkOnlyResponder::parseCbw(cbw, size_t(n), command)) {
        log("ignored a malformed command wrapper of " + std::to_string(n) + " bytes");
        return true;
    }

    std::vector<uint8_t>& out = m_dataOut;
    size_t taken = 0;
    if (!command.dataIn && command.length > 0) {
        // The host sends all it announced; what does not fit is read and dropped.
        uint8_t spill[16384];
        size_t left = command.length;
        while (left > 0) {
            uint8_t* to = taken < out.size() ? out.data() + taken : spill;
            size_t room = taken < out.size() ? std::min(out.size() - taken, left) : std::min(sizeof spill, left);
            ssize_t r = ::read(m_out, to, room);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                OPENSSL_cleanse(out.data(), std::min(taken, out.size()));
                return false;
            }
            left -= std::min(left, size_t(r));
            if (to != spill)
                taken += size_t(r);
        }
        OPENSSL_cleanse(spill, sizeof spill);
    }

    int restartMode = 0;
    std::unique_lock<std::mutex> lock(m_tokenMutex);
    const BulkOnlyResponder::Reply& reply = m_responder->execute(command, out.data(), taken);
    OPENSSL_cleanse(out.data(), taken);
    restartMode = m_device->takeRestartRequest();
    if (m_options.trace)
        log("lun " + std::to_string(command.lun) + ": opcode " + std::to_string(command.cdb[0]) + ", "
            + std::to_string(command.length) + " bytes, csw status " + std::to_string(reply.csw[12]));
    // The reply's buffers stay the responder's until it runs again: this
    // thread is the only one that runs commands.
    lock.unlock();
    bool sent = reply.data.empty() || tavrix_write_exact(m_in, reply.data.data(), reply.data.size()) == 0;
    if (sent && reply.haltIn) {
        // FunctionFS halts an IN endpoint on a read; the host clears the halt
        // and goes on with the status.
        uint8_t none = 0;
        if (::read(m_in, &none, 0) >= 0 || errno != EBADMSG)
            log("could not halt the bulk-in pipe");
    }
    sent = sent && tavrix_write_exact(m_in, reply.csw, sizeof reply.csw) == 0;
    lock.lock();
    m_responder->wipeReply();
    lock.unlock();
    if (restartMode != 0)
        restart(restartMode);
    return sent;
}

bool FunctionFsGadget::writeUdc(const std::string& text)
{
    int fd = ::open(m_options.udcFile.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        log("cannot open " + m_options.udcFile + ": " + std::strerror(errno));
        return false;
    }
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (!ok)
        log("cannot write " + m_options.udcFile + ": " + std::strerror(errno));
    ::close(fd);
    return ok;
}

void FunctionFsGadget::restart(int mode)
{
    // Off the bus, back after the restart time with the new mode's units.
    const bool canReplug = !m_options.udcFile.empty() && !m_options.udcName.empty();
    // The status wrapper is with the host's controller, not yet with the
    // command's caller: leaving the bus at once would fail the command the
    // host's driver is still completing.
    sleepMs(kLeaveBusDelayMs);
    if (canReplug)
        writeUdc("\n");
    else
        log("no UDC given: the host will not see the restart");
    sleepMs(m_options.restartMs);
    {
        std::lock_guard<std::mutex> lock(m_tokenMutex);
        mode = m_device->completeRestart(mode);
        m_luns = BulkOnlyResponder::lunsForMode(mode);
        m_responder->setLunCount(m_luns);
        m_device->takeStateChanged();
        save();
    }
    log(std::string("restarted in ") + (mode == TAVRIX_MODE_LOADER ? "loader" : "firmware") + " mode");
    if (canReplug)
        writeUdc(m_options.udcName + "\n");
}

} // namespace TavrixEmu
