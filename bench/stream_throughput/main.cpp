// Measures, against one virtual token:
//  (a) a bare request/reply round trip on a Unix-domain socket (the link's
//      floor), with and without a connect per exchange;
//  (b) one protocol command through library, transport and emulator;
//  (c) MB/s of stream_transform_block with 4096- and 32768-byte blocks;
//  (d) the emulator's cipher in-process;
// and prints (b)/(a) and (c)/(d). The transport keeps its connection between
// commands, as the application and tavrixctl run it. Every figure is the
// median of five rounds; each round measures every figure once, a token
// figure right after its floor, and each ratio is the median of the rounds'
// ratios, so load that comes and goes on a shared machine weighs on both
// sides of a ratio alike.
#include "bench/BenchSupport.h"
#include "StreamCipher.h"
#include "protocol/protocol_core.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_io.h"
#include "protocol/transport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

namespace {

using BenchSupport::Clock;
using BenchSupport::medianOf;
using BenchSupport::pinTo;
using BenchSupport::secondsSince;

// A path longer than a socket address holds would name another socket.
sockaddr_un socketAddress(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "socket path too long: %s\n", path.c_str());
        std::exit(1);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// A forked peer that answers each 24-byte request header with a reply of an
// 8-byte header plus the data length the request asks for: the same frame
// sizes as the link, with no token behind it.
pid_t startEchoPeer(const std::string& path)
{
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = socketAddress(path);
    ::unlink(path.c_str());
    if (listener < 0 || ::bind(listener, (sockaddr*)&address, sizeof address) != 0 || ::listen(listener, 4) != 0) {
        std::perror("echo peer");
        std::exit(1);
    }
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(listener);
        return pid;
    }
    // It stays up while the token is measured: a run that fails on the way
    // must not leave it behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1)
        ::_exit(0);
    std::vector<uint8_t> reply(8 + 65536, 0);
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        uint8_t request[24];
        std::vector<uint8_t> incoming(65536);
        while (tavrix_read_exact(fd, request, sizeof request) == 0) {
            const uint32_t length = get_le32(request + 4);
            // Direction 1 carries data to the peer; direction 2 asks for it.
            if (request[1] == 1 && tavrix_read_exact(fd, incoming.data(), length) != 0)
                break;
            const uint32_t back = request[1] == 2 ? length : 0;
            reply[0] = 1;
            put_le32(reply.data() + 4, back);
            if (tavrix_write_exact(fd, reply.data(), 8 + back) != 0)
                break;
        }
        ::close(fd);
    }
}

int connectTo(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = socketAddress(path);
    if (fd < 0 || ::connect(fd, (sockaddr*)&address, sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

bool exchange(int fd, uint32_t replyLength, std::vector<uint8_t>& buffer)
{
    uint8_t request[24] = {1, 2};
    put_le32(request + 4, replyLength);
    request[8] = TAVRIX_OP_GET_STATUS;
    return tavrix_write_exact(fd, request, sizeof request) == 0 && tavrix_read_exact(fd, buffer.data(), 8 + replyLength) == 0;
}

bool sendData(int fd, uint32_t length, std::vector<uint8_t>& buffer)
{
    uint8_t request[24] = {1, 1};
    put_le32(request + 4, length);
    request[8] = TAVRIX_OP_STREAM_BLOCK_WRITE;
    return tavrix_write_exact(fd, request, sizeof request) == 0 && tavrix_write_exact(fd, buffer.data(), length) == 0
        && tavrix_read_exact(fd, buffer.data(), 8) == 0;
}

// The exchanges one stream block needs (block out, status poll, block back)
// with no token behind them.
void bareBlockExchanges(int fd, uint32_t block, std::vector<uint8_t>& buffer)
{
    if (!sendData(fd, block, buffer) || !exchange(fd, 65536, buffer) || !exchange(fd, block, buffer)) {
        std::fprintf(stderr, "bare block exchange failed\n");
        std::exit(1);
    }
}

// MB/s of those exchanges with a connect before and a close after each
// block (the link before connections were kept).
double bareBlockConnectEachMegabytesPerSecond(const std::string& path, uint32_t block, size_t total)
{
    std::vector<uint8_t> buffer(8 + 65536);
    const auto start = Clock::now();
    for (size_t done = 0; done < total; done += block) {
        const int fd = connectTo(path);
        bareBlockExchanges(fd, block, buffer);
        ::close(fd);
    }
    return (double)total / secondsSince(start) / 1e6;
}

// Microseconds per exchange; `reconnect` opens a connection for each one.
double bareRoundTrip(const std::string& path, uint32_t replyLength, int count, bool reconnect)
{
    std::vector<uint8_t> buffer(8 + 65536);
    int fd = reconnect ? -1 : connectTo(path);
    exchange(reconnect ? (fd = connectTo(path)) : fd, replyLength, buffer); // warm-up
    if (reconnect)
        ::close(fd);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (reconnect)
            fd = connectTo(path);
        if (!exchange(fd, replyLength, buffer)) {
            std::fprintf(stderr, "bare exchange failed\n");
            std::exit(1);
        }
        if (reconnect)
            ::close(fd);
    }
    const double us = secondsSince(start) * 1e6 / count;
    if (!reconnect)
        ::close(fd);
    return us;
}

int g_slot = -1;
int onArrived(int slot)
{
    if (g_slot < 0)
        g_slot = slot;
    return 0;
}
int onRemoved(int)
{
    return 0;
}

template <typename F>
double microsecondsPer(int count, F f)
{
    f(); // warm-up
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (const int rc = f()) {
            std::fprintf(stderr, "command failed: %s\n", error_text(rc));
            std::exit(1);
        }
    }
    return secondsSince(start) * 1e6 / count;
}

int statusCommand()
{
    int rc = transport_open(g_slot);
    if (rc != 0)
        return rc;
    rc = get_status(g_slot);
    transport_close(g_slot);
    // After a stream block the token says "ready" until its next long command.
    return rc == TAVRIX_E_READY ? 0 : rc;
}

double rawCipherMegabytesPerSecond(uint32_t block, size_t total)
{
    TavrixEmu::StreamCipher cipher;
    uint8_t key[32], iv[16];
    std::memset(key, 7, sizeof key);
    std::memset(iv, 9, sizeof iv);
    cipher.start(TavrixEmu::StreamCipher::Aes256Ctr, key, iv);
    std::vector<uint8_t> buffer(block, 0x5A);
    const auto start = Clock::now();
    for (size_t done = 0; done < total; done += block)
        cipher.transform(buffer.data(), block);
    return (double)total / secondsSince(start) / 1e6;
}

// The kept bare exchanges and the stream blocks of one block size, taken in
// turns of a megabyte each: a bare turn, then a token turn. Load on a shared
// machine comes and goes within seconds and falls on the two halves of a
// turn alike, so each turn gives one ratio and the figure is their median.
struct BlockLoopRates {
    double bare;   // MB/s over all bare turns
    double stream; // MB/s over all token turns
    std::vector<double> turnRatios;
};

BlockLoopRates interleavedBlockRates(const std::string& path, const uint8_t* pin, uint32_t keyNumber,
                                     uint32_t block, size_t total)
{
    const size_t turn = std::max<size_t>(block, std::min<size_t>(total, 1024u * 1024));
    std::vector<uint8_t> bareBuffer(8 + 65536);
    std::vector<uint8_t> streamBuffer(block, 0x5A);
    const int fd = connectTo(path);
    if (synchro_encrypt_begin(g_slot, pin, keyNumber) != 0) {
        std::fprintf(stderr, "stream begin failed\n");
        std::exit(1);
    }
    BlockLoopRates rates{0, 0, {}};
    double bareSeconds = 0, streamSeconds = 0, bytes = 0;
    for (size_t done = 0; done < total; done += turn) {
        auto start = Clock::now();
        for (size_t n = 0; n < turn; n += block)
            bareBlockExchanges(fd, block, bareBuffer);
        const double bare = secondsSince(start);
        start = Clock::now();
        for (size_t n = 0; n < turn; n += block) {
            const int rc = synchro_encrypt_block(g_slot, streamBuffer.data(), block);
            if (rc != 0) {
                std::fprintf(stderr, "stream block failed: %s\n", error_text(rc));
                std::exit(1);
            }
        }
        const double stream = secondsSince(start);
        bareSeconds += bare;
        streamSeconds += stream;
        bytes += double((turn + block - 1) / block * block);
        rates.turnRatios.push_back(bare / stream);
    }
    synchro_encrypt_end(g_slot);
    ::close(fd);
    rates.bare = bytes / bareSeconds / 1e6;
    rates.stream = bytes / streamSeconds / 1e6;
    return rates;
}

bool runTool(const QStringList& args, const QByteArray& input)
{
    QProcess tool;
    tool.start(QStringLiteral(TAVRIX_EMULATOR_PATH), args);
    tool.write(input);
    tool.closeWriteChannel();
    return tool.waitForFinished(30000) && tool.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    size_t mib = 64;
    int clientCpu = -1, peerCpu = -1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--mib") == 0)
            mib = (size_t)std::max(1, std::atoi(argv[i + 1]));
        if (!BenchSupport::readCpusOption(argv, i, clientCpu, peerCpu))
            return 2;
    }
    // Where the scheduler puts the two sides decides most of a round trip on
    // a virtual machine (a wake-up on another, idle CPU costs many times one
    // on the same CPU), and it may move them at any time: pinned, runs can
    // be compared.
    if (clientCpu >= 0 && !pinTo(0, clientCpu))
        return 1;
    const size_t total = mib * 1024 * 1024;

    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());

    // (a) the floor, against a forked echo peer that stays up while the
    // token is measured too: the machine may be shared, so each round takes
    // every figure once, back to back, and the ratios are the medians of the
    // rounds' own ratios.
    const std::string echoPath = (runtime.path() + "/echo.sock").toStdString();
    const pid_t echo = startEchoPeer(echoPath);
    if (peerCpu >= 0 && !pinTo(echo, peerCpu))
        return 1;
    const int runs = 5;

    // One provisioned token with a synchro key.
    const QString state = runtime.path() + "/token.state";
    QProcess emulator;
    emulator.start(QStringLiteral(TAVRIX_EMULATOR_PATH),
                   {"start", "--state", state, "--runtime-dir", runtime.path(), "--no-sd"});
    if (!emulator.waitForReadyRead(15000) || !emulator.readLine().startsWith("ready")) {
        std::fprintf(stderr, "emulator did not start\n");
        return 1;
    }
    if (peerCpu >= 0 && !pinTo(pid_t(emulator.processId()), peerCpu))
        return 1;
    if (!runTool({"provision", "--state", state}, "1234\n87654321\n")) {
        std::fprintf(stderr, "provision failed\n");
        return 1;
    }
    // As the application and tavrixctl run the transport.
    transport_set_keep_connections(1);
    const DeviceCallbacks callbacks = {onArrived, onRemoved};
    if (protocol_init(&callbacks) != 0 || events_loop(nullptr) != 0 || g_slot < 0) {
        std::fprintf(stderr, "no virtual drive found\n");
        return 1;
    }
    uint8_t pin[16] = {'1', '2', '3', '4'};
    uint8_t record[512];
    std::memset(record, 0, sizeof record);
    std::memcpy(record, "bench", 5);
    std::memset(record + 256, 0x42, 256);
    uint32_t keyNumber = 0;
    if (synchro_key_add(g_slot, pin, 0, record, &keyNumber) != 0) {
        std::fprintf(stderr, "synchro key add failed\n");
        return 1;
    }

    std::vector<double> v[15];
    enum { BareSmall, BareStatus, BareStatusConnect, BareBlock4k, BareBlock32k, KeptBlock4k, KeptBlock32k, OpenClose,
           Status, Ping, Stream4k, Stream32k, Raw4k, Raw32k };
    std::vector<double> commandRatio, pingRatio, blockRatio;
    for (int round = 0; round < runs; ++round) {
        // (a) and (b): each command right after its floor.
        v[BareStatus].push_back(bareRoundTrip(echoPath, 65536, 2000, false));
        v[Status].push_back(microsecondsPer(2000, statusCommand));
        commandRatio.push_back(v[Status].back() / v[BareStatus].back());
        v[BareSmall].push_back(bareRoundTrip(echoPath, 8, 5000, false));
        v[Ping].push_back(microsecondsPer(2000, [] { return ping(g_slot); }));
        pingRatio.push_back(v[Ping].back() / v[BareSmall].back());
        v[BareStatusConnect].push_back(bareRoundTrip(echoPath, 65536, 2000, true));
        v[OpenClose].push_back(microsecondsPer(2000, [] {
            const int rc = transport_open(g_slot);
            transport_close(g_slot);
            return rc;
        }));
        // (c) stream blocks, each size right after its bare exchanges.
        const BlockLoopRates rates32k = interleavedBlockRates(echoPath, pin, keyNumber, 32768, total);
        v[KeptBlock32k].push_back(rates32k.bare);
        v[Stream32k].push_back(rates32k.stream);
        blockRatio.insert(blockRatio.end(), rates32k.turnRatios.begin(), rates32k.turnRatios.end());
        const BlockLoopRates rates4k = interleavedBlockRates(echoPath, pin, keyNumber, 4096, total / 4);
        v[KeptBlock4k].push_back(rates4k.bare);
        v[Stream4k].push_back(rates4k.stream);
        v[BareBlock4k].push_back(bareBlockConnectEachMegabytesPerSecond(echoPath, 4096, total / 4));
        v[BareBlock32k].push_back(bareBlockConnectEachMegabytesPerSecond(echoPath, 32768, total));
        // (d) the cipher alone.
        v[Raw4k].push_back(rawCipherMegabytesPerSecond(4096, total * 4));
        v[Raw32k].push_back(rawCipherMegabytesPerSecond(32768, total * 4));
    }
    const double bareSmall = medianOf(v[BareSmall]);
    const double bareStatus = medianOf(v[BareStatus]);
    const double bareStatusConnect = medianOf(v[BareStatusConnect]);
    const double bareBlock4k = medianOf(v[BareBlock4k]);
    const double bareBlock32k = medianOf(v[BareBlock32k]);
    const double keptBlock4k = medianOf(v[KeptBlock4k]);
    const double keptBlock32k = medianOf(v[KeptBlock32k]);
    const double openClose = medianOf(v[OpenClose]);
    const double status = medianOf(v[Status]);
    const double pingUs = medianOf(v[Ping]);
    const double stream4k = medianOf(v[Stream4k]);
    const double stream32k = medianOf(v[Stream32k]);
    const double raw4k = medianOf(v[Raw4k]);
    const double raw32k = medianOf(v[Raw32k]);

    protocol_deinit();
    emulator.terminate();
    emulator.waitForFinished(15000);
    ::kill(echo, SIGTERM);
    ::waitpid(echo, nullptr, 0);

    std::printf("(a) bare round trip, 8-byte reply, kept connection      %9.1f us\n", bareSmall);
    std::printf("(a) bare round trip, 65536-byte reply, kept connection  %9.1f us\n", bareStatus);
    std::printf("(a) bare round trip, 65536-byte reply, connect each     %9.1f us\n", bareStatusConnect);
    std::printf("(a) bare exchanges of one 4096-byte block, connect each %9.1f MB/s\n", bareBlock4k);
    std::printf("(a) bare exchanges of one 32768-byte block, connect each%9.1f MB/s\n", bareBlock32k);
    std::printf("(a) bare exchanges of one 4096-byte block, kept         %9.1f MB/s\n", keptBlock4k);
    std::printf("(a) bare exchanges of one 32768-byte block, kept        %9.1f MB/s\n", keptBlock32k);
    std::printf("(b) open and close of a virtual drive alone (kept)      %9.1f us\n", openClose);
    std::printf("(b) get_status command (open, 64 KiB reply, close)      %9.1f us\n", status);
    std::printf("(b) ping command (open, 5-byte reply, close)            %9.1f us\n", pingUs);
    std::printf("(c) stream_transform_block, 4096-byte blocks            %9.1f MB/s\n", stream4k);
    std::printf("(c) stream_transform_block, 32768-byte blocks           %9.1f MB/s\n", stream32k);
    std::printf("(d) emulator cipher in-process, 4096-byte blocks        %9.1f MB/s\n", raw4k);
    std::printf("(d) emulator cipher in-process, 32768-byte blocks       %9.1f MB/s\n", raw32k);
    std::printf("(b)/(a) get_status / bare 64 KiB round trip             %9.2f\n", status / bareStatus);
    std::printf("(b)/(a) get_status / bare 64 KiB round trip with connect%9.2f\n", status / bareStatusConnect);
    std::printf("(b)/(a) ping / bare small round trip                    %9.2f\n", pingUs / bareSmall);
    std::printf("share of open and close in one get_status command       %9.2f\n", openClose / status);
    std::printf("(c)/(d) at 4096-byte blocks                             %9.3f\n", stream4k / raw4k);
    std::printf("(c)/(d) at 32768-byte blocks                            %9.3f\n", stream32k / raw32k);
    std::printf("(c) / bare block exchanges at 4096-byte blocks          %9.2f\n", stream4k / bareBlock4k);
    std::printf("(c) / bare block exchanges at 32768-byte blocks         %9.2f\n", stream32k / bareBlock32k);
    std::printf("(c) / kept bare block exchanges at 4096-byte blocks     %9.2f\n", stream4k / keptBlock4k);
    std::printf("(c) / kept bare block exchanges at 32768-byte blocks    %9.2f\n", stream32k / keptBlock32k);
    // For scripts that follow the figures over time.
    std::printf("RATIO command_vs_bare_roundtrip %.3f\n", medianOf(commandRatio));
    std::printf("RATIO ping_vs_bare_roundtrip %.3f\n", medianOf(pingRatio));
    // The client keeps its connection, so the like-for-like floor is a bare
    // peer on a kept connection too.
    std::printf("RATIO block_loop_vs_bare_exchanges_32k %.3f\n", medianOf(blockRatio));
    return 0;
}
