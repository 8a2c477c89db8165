// Stream speed of the token emulator: the raw cipher in-process, the command
// processor in-process, and the same blocks through one drive socket of a
// running emulator, so the link's overhead is a measured ratio.
//
//   bench_emulator_stream [--mib N] [--block BYTES]

#include "StreamCipher.h"
#include "TokenDevice.h"
#include "TokenState.h"
#include "tavrix_bytes.h"
#include "tavrix_constants.h"
#include "tavrix_hash.h"
#include "tavrix_io.h"
#include "tavrix_link.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// Times one buffer of main's through rawCipher, inProcess and throughSocket in turn; each returns
// MB/s, or 0 when its set-up fails. Both token paths open the stream the same way: fetch a
// challenge, hash it together with the PIN, and send the hash in the begin command. After that
// every block costs a write, a status and a read command, so the two loops differ mainly in the
// transport. throughSocket starts the emulator and its provisioning tool with run, and frames each
// command with exchange.
extern char** environ;

using namespace TavrixEmu;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double rawCipher(int algorithm, std::vector<uint8_t>& block, size_t total)
{
    StreamCipher c;
    uint8_t key[32] = {1, 2, 3}, iv[16] = {4, 5, 6};
    if (!c.start(algorithm, key, iv))
        return 0;
    // Key set-up stays outside the timed span. The block is transformed in place, so each pass
    // works on the output of the one before.
    auto t0 = Clock::now();
    for (size_t done = 0; done < total; done += block.size())
        c.transform(block.data(), block.size());
    // The volume is counted in MiB but the rate in units of 1e6 bytes: 64 MiB is 67108864 bytes,
    // so half a second gives 134.2 MB/s.
    return double(total) / seconds(t0, Clock::now()) / 1e6;
}

// Blocks through TokenDevice::execute, the way the link would feed them.
double inProcess(std::vector<uint8_t>& block, size_t total)
{
    TokenState state = TokenState::fresh();
    TokenDevice device(state, TokenDevice::Config());
    uint8_t pin[16] = {'1', '2', '3', '4'}, admin[16] = {'8', '7', '6', '5'};
    std::string error;
    device.provision(pin, admin, nullptr, "bench", true, nullptr, error);
    // A corporate-family key needs no record when we go through the random family.
    uint8_t cdb[16] = {TAVRIX_OP_GET_CHALLENGE};
    TokenDevice::Request rq{cdb, 2, nullptr, 65536};
    TokenDevice::Response r = device.execute(rq);
    // The proof covers 32 bytes: the zero-padded PIN, then 16 challenge bytes taken from offset 1
    // of the reply. It has to be built from the challenge just fetched, before the begin command
    // goes out.
    uint8_t buf[32];
    std::memcpy(buf, pin, 16);
    std::memcpy(buf + 16, r.data + 1, 16);
    std::memset(cdb, 0, 16);
    cdb[0] = TAVRIX_OP_RANDOM_ENCRYPT_BEGIN;
    put_le32(cdb + 4, tavrix_murmur3_32(buf, 32, 0));
    rq = {cdb, 2, nullptr, 8};
    if (device.execute(rq).scsiStatus != TAVRIX_SCSI_GOOD)
        return 0;
    auto t0 = Clock::now();
    for (size_t done = 0; done < total; done += block.size()) {
        // Each command block is built afresh, so the bytes not set here are zero. The opcode sits
        // in byte 0 and the length, little-endian, at byte 4: 32768 becomes 00 80 00 00.
        uint8_t w[16] = {TAVRIX_OP_STREAM_BLOCK_WRITE};
        put_le32(w + 4, uint32_t(block.size()));
        device.execute({w, 1, block.data(), uint32_t(block.size())});
        // The status result is ignored; the command is there so that this loop issues the same
        // three commands per block as the socket loop.
        uint8_t s[16] = {TAVRIX_OP_GET_STATUS};
        device.execute({s, 2, nullptr, 65536});
        uint8_t rd[16] = {TAVRIX_OP_STREAM_BLOCK_READ};
        put_le32(rd + 4, uint32_t(block.size()));
        TokenDevice::Response out = device.execute({rd, 2, nullptr, uint32_t(block.size())});
        // The copy is part of the measured time, and it makes this block's output the next block's
        // input.
        std::memcpy(block.data(), out.data, out.dataLength);
    }
    return double(total) / seconds(t0, Clock::now()) / 1e6;
}

// One exchange; returns the SCSI status or -1. `in` gets the data.
int exchange(int fd, const uint8_t cdb[16], int direction, const uint8_t* out, uint32_t length, std::vector<uint8_t>& in)
{
    // The length field counts the bytes that follow for LINK_DIR_OUT and the bytes asked for
    // otherwise. The payload is written only for LINK_DIR_OUT, so other callers may pass a null
    // `out`.
    uint8_t head[LINK_REQUEST_HEADER_SIZE] = {LINK_VERSION, uint8_t(direction)};
    put_le32(head + LINK_LENGTH_OFFSET, length);
    std::memcpy(head + LINK_CDB_OFFSET, cdb, TAVRIX_CDB_SIZE);
    if (tavrix_write_exact(fd, head, sizeof head) != 0
        || (direction == LINK_DIR_OUT && tavrix_write_exact(fd, out, length) != 0))
        return -1;
    uint8_t rh[LINK_REPLY_HEADER_SIZE];
    if (tavrix_read_exact(fd, rh, sizeof rh) != 0)
        return -1;
    uint32_t d = get_le32(rh + LINK_LENGTH_OFFSET);
    uint8_t sense[LINK_MAX_SENSE];
    // The order of the tests matters: the sense length is checked against the buffer before
    // anything is read into it, and the data length before `in` is resized. Sense bytes come ahead
    // of the data and must be consumed even though they are dropped, or the next read would start
    // in the wrong place.
    if (rh[2] > LINK_MAX_SENSE || tavrix_read_exact(fd, sense, rh[2]) != 0 || d > LINK_MAX_TRANSFER)
        return -1;
    in.resize(d);
    if (d && tavrix_read_exact(fd, in.data(), d) != 0)
        return -1;
    return rh[1];
}

// Spawns args[0] with pipes on its stdin and stdout and feeds it `input`. With `background` set it
// returns 0 at once and the caller owns the pid and the stdout descriptor; otherwise it waits and
// returns the exit code, or -1 if the child did not exit normally.
int run(const std::vector<std::string>& args, const std::string& input, pid_t* background, int* stdoutFd)
{
    // The pointers borrow from `args`, which outlives the spawn. posix_spawn does not search PATH,
    // so args[0] has to be a path.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The child must not keep the write end of its own stdin pipe, or it would never see end of
    // file after the parent closes its copy.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0)
        return -1;
    if (!input.empty() && ::write(in[1], input.data(), input.size()) != ssize_t(input.size()))
        return -1;
    ::close(in[1]);
    if (background) {
        *background = pid;
        *stdoutFd = out[0];
        return 0;
    }
    ::close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes *roundTripUs only once the socket is connected, so the caller sets it beforehand.
double throughSocket(std::vector<uint8_t>& block, size_t total, double* roundTripUs)
{
    char folder[] = "/tmp/tavrix-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 0;
    std::string dir = folder, state = dir + "/token.state";
    const std::string program = TAVRIX_EMULATOR_PATH;
    pid_t pid = 0;
    int outFd = -1;
    if (run({program, "start", "--state", state, "--runtime-dir", dir}, "", &pid, &outFd) != 0)
        return 0;
    // Blocks until the emulator prints something or closes its stdout. One byte is held back so
    // that the line stays terminated for strncmp.
    char line[64] = {};
    ssize_t n = ::read(outFd, line, sizeof line - 1);
    if (n <= 0 || std::strncmp(line, "ready", 5) != 0) {
        kill(pid, SIGKILL);
        return 0;
    }
    // Runs to completion before the socket is used. The first input line is the PIN that the proof
    // below repeats.
    run({program, "provision", "--state", state}, "1234\n87654321\n", nullptr, nullptr);
    std::string socketPath;
    // With no matching socket the path stays empty, which skips the measurement but still reaches
    // the shutdown and clean-up below.
    if (DIR* d = opendir((dir + "/tavrix-tokens").c_str())) {
        while (dirent* e = readdir(d))
            if (std::strstr(e->d_name, "-0.sock"))
                socketPath = dir + "/tavrix-tokens/" + e->d_name;
        closedir(d);
    }
    double mbps = 0;
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    if (!socketPath.empty() && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::vector<uint8_t> in;
        uint8_t cdb[16] = {TAVRIX_OP_GET_DEVICE_INFO};
        // The average over many exchanges on one open connection: 2000 trips in 0.05 s make 25 us
        // each.
        const int trips = 2000;
        auto t0 = Clock::now();
        for (int i = 0; i < trips; ++i)
            exchange(fd, cdb, 2, nullptr, 32, in);
        *roundTripUs = seconds(t0, Clock::now()) / trips * 1e6;

        uint8_t ch[16] = {TAVRIX_OP_GET_CHALLENGE};
        exchange(fd, ch, 2, nullptr, 65536, in);
        uint8_t buf[32] = {'1', '2', '3', '4'};
        // The challenge must be copied out now, because the next exchange resizes and overwrites
        // `in`.
        std::memcpy(buf + 16, in.data() + 1, 16);
        uint8_t begin[16] = {TAVRIX_OP_RANDOM_ENCRYPT_BEGIN};
        put_le32(begin + 4, tavrix_murmur3_32(buf, 32, 0));
        if (exchange(fd, begin, 2, nullptr, 8, in) == TAVRIX_SCSI_GOOD) {
            t0 = Clock::now();
            // Three round trips per block: 64 MiB in 32768-byte blocks is 2048 blocks and 6144
            // exchanges.
            for (size_t done = 0; done < total; done += block.size()) {
                uint8_t w[16] = {TAVRIX_OP_STREAM_BLOCK_WRITE};
                put_le32(w + 4, uint32_t(block.size()));
                exchange(fd, w, 1, block.data(), uint32_t(block.size()), in);
                uint8_t s[16] = {TAVRIX_OP_GET_STATUS};
                exchange(fd, s, 2, nullptr, 65536, in);  // the size the application asks for
                uint8_t rd[16] = {TAVRIX_OP_STREAM_BLOCK_READ};
                put_le32(rd + 4, uint32_t(block.size()));
                // The result lands in `in`, so `block` is left alone and every write sends the
                // same bytes.
                exchange(fd, rd, 2, nullptr, uint32_t(block.size()), in);
            }
            mbps = double(total) / seconds(t0, Clock::now()) / 1e6;
        }
    }
    ::close(fd);
    kill(pid, SIGTERM);
    // Waiting here ensures the emulator has ended before its folder is removed.
    waitpid(pid, nullptr, 0);
    ::close(outFd);
    std::string cleanup = "rm -rf '" + dir + "'";
    if (std::system(cleanup.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    return mbps;
}

} // namespace

int main(int argc, char** argv)
{
    size_t mib = 64, blockSize = 32768;
    // Options are read in pairs; unknown pairs and a last option without a value are skipped.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mib") == 0)
            mib = std::strtoul(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--block") == 0)
            blockSize = std::strtoul(argv[i + 1], nullptr, 10);
    }
    // A block size of 0 would keep the measuring loops from ever advancing. strtoul gives 0 for
    // text that is not a number, so that ends here too.
    if (mib == 0 || blockSize == 0 || blockSize > 65536) {
        std::fprintf(stderr, "usage: bench_emulator_stream [--mib N] [--block 1..65536]\n");
        return 2;
    }
    size_t total = mib * 1024 * 1024;
    std::vector<uint8_t> block(blockSize, 0x5a);
    std::printf("emulator stream, %zu MiB in blocks of %zu bytes\n", mib, blockSize);
    // Needs room for AlgorithmCount entries. Entry 0 is the divisor of both ratios below, so it
    // must be the cipher that the token stream uses.
    double raw[3];
    for (int a = 0; a < StreamCipher::AlgorithmCount; ++a) {
        raw[a] = rawCipher(a, block, total);
        std::printf("  raw cipher %-18s %9.1f MB/s\n", StreamCipher::algorithmName(a), raw[a]);
    }
    double device = inProcess(block, total);
    std::printf("  command processor (AES-256-CTR) %9.1f MB/s  (%.2f of raw)\n", device, raw[0] > 0 ? device / raw[0] : 0);
    double rt = 0;
    double link = throughSocket(block, total, &rt);
    std::printf("  one drive socket  (AES-256-CTR) %9.1f MB/s  (%.2f of raw)\n", link, raw[0] > 0 ? link / raw[0] : 0);
    std::printf("  command round trip on the socket %8.1f us\n", rt);
    // Only the socket measurement decides the exit code; a 0 from the other two is merely printed.
    return link > 0 ? 0 : 1;
}
