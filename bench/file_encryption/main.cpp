// Measures file encryption through one virtual token:
//  (a) the bare block loop: 32 KiB stream blocks in a tight loop (the link's
//      ceiling for the engine);
//  (b) the cipher engine encrypting a file of --mib MiB (default 1024) by
//      random key;
//  (c) `openssl enc -aes-256-ctr` on the same file (no token at all);
//  (d) the peak resident size of a 16 MiB job and of a --mib job, each in a
//      process of its own;
//  (e) the delay of a 10 ms timer on the main thread's event loop while a
//      --mib file transaction runs on a token worker, as the window's would;
//  (f) listing a tree of --files files (default 10000) into an output tree.
// Ends with RATIO lines: engine_vs_block_loop = (b)/(a), engine_vs_openssl =
// (b)/(c), rss_1g_minus_16m_mb, gui_max_stall_ms, list_10k_files_s. (a) and
// (b) are measured in alternating rounds (--rounds, default 3). --cpus
// CLIENT,PEER pins the benchmark to one CPU and the emulator to another.
#include "bench/BenchSupport.h"
#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_protocol.h"
#include "protocol/transport.h"
#include "transactions/CryptographicTransformationData.h"
#include "transactions/RandomKeyFileEncryptTransaction.h"
#include "transactions/TransactionThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using BenchSupport::Clock;
using BenchSupport::medianOf;
using BenchSupport::pinTo;
using BenchSupport::secondsSince;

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

void die(const char* what)
{
    std::fprintf(stderr, "file_encryption: %s\n", what);
    std::exit(1);
}

bool writePattern(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, '\0');
    quint32 x = 12345;
    for (char& c : block) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    for (qint64 done = 0; done < size; done += block.size()) {
        const qint64 n = qMin<qint64>(block.size(), size - done);
        if (f.write(block.constData(), n) != n)
            return false;
    }
    return f.flush();
}

const uint8_t kPin[16] = {'1', '2', '3', '4'};

SPDevice openToken()
{
    // As the application and tavrixctl run the transport.
    transport_set_keep_connections(1);
    const DeviceCallbacks callbacks = {onArrived, onRemoved};
    if (protocol_init(&callbacks) != 0 || events_loop(nullptr) != 0 || g_slot < 0)
        die("no virtual drive found");
    SPDevice device = makeSPDevice(new Device(g_slot));
    if (!device->readDeviceInfo())
        die("device information not read");
    return device;
}

// (a) MB/s of 32 KiB blocks through one random-key stream.
double blockLoopMegabytesPerSecond(qint64 total)
{
    StreamContext context;
    if (random_encrypt_begin(g_slot, kPin, &context) != 0)
        die("stream begin failed");
    std::vector<uint8_t> buffer(32768, 0x5A);
    const auto start = Clock::now();
    for (qint64 done = 0; done < total; done += 32768) {
        if (stream_transform_block(g_slot, buffer.data(), 32768) != 0)
            die("stream block failed");
    }
    const double seconds = secondsSince(start);
    random_encrypt_end(g_slot);
    return double(total) / seconds / 1e6;
}

// (b) MB/s of the engine on one file.
double engineMegabytesPerSecond(Device& device, const QString& source, const QString& destination)
{
    CryptographicTransformationData engine;
    const auto start = Clock::now();
    if (!engine.encryptFile(device, kPin, source, destination, RandomKey, 0))
        die(qPrintable(engine.errorString()));
    const double seconds = secondsSince(start);
    return double(QFileInfo(source).size()) / seconds / 1e6;
}

double opensslMegabytesPerSecond(const QString& source, const QString& destination)
{
    QProcess openssl;
    const auto start = Clock::now();
    openssl.start(QStringLiteral("openssl"),
                  {"enc", "-aes-256-ctr", "-K", QString(64, QLatin1Char('7')), "-iv", QString(32, QLatin1Char('9')),
                   "-in", source, "-out", destination});
    if (!openssl.waitForFinished(-1) || openssl.exitCode() != 0)
        die("openssl enc failed (is the openssl package installed?)");
    return double(QFileInfo(source).size()) / secondsSince(start) / 1e6;
}

// (d) Peak resident set of a job in a child process of its own, in MB.
double jobPeakRssMegabytes(const char* self, const QString& source, const QString& destination)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const QByteArray s = QFile::encodeName(source), d = QFile::encodeName(destination);
        ::execl(self, self, "--job", s.constData(), d.constData(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die("job process failed");
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

// (e) Timer delays on this thread while a transaction runs on the worker.
struct Stall
{
    double maxMs = 0;
    double p99Ms = 0;
};

Stall guiStallWhileEncrypting(const SPDevice& device, const QString& source, const QString& outDir)
{
    auto* job = new RandomKeyFileEncryptTransaction(kPin, outDir, QStringLiteral("crypt"));
    job->addSource(SourceEntry{source, QString(), false});
    // A page's share of the work: every progress report lands here.
    qint64 progressReports = 0;
    QObject receiver;
    QObject::connect(job, &Transaction::actionProgress, &receiver, [&](qint64) { ++progressReports; });

    std::vector<double> delays;
    QElapsedTimer sinceLast;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        delays.push_back(double(sinceLast.nsecsElapsed()) / 1e6 - 10.0);
        sinceLast.restart();
    });
    bool ok = false;
    TransactionThread worker(device);
    QObject::connect(&worker, &TransactionThread::transactionFinished, &receiver,
                     [&](const SPDevice&, const QString&, bool isOk) { ok = isOk; });
    QObject::connect(&worker, &TransactionThread::allTransactionsDone, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    sinceLast.start();
    timer.start();
    worker.enqueue(job);
    QCoreApplication::exec();
    timer.stop();
    if (!ok || delays.empty() || progressReports == 0)
        die("transaction on the worker failed");
    std::sort(delays.begin(), delays.end());
    Stall stall;
    stall.maxMs = std::max(0.0, delays.back());
    stall.p99Ms = std::max(0.0, delays[size_t(double(delays.size() - 1) * 0.99)]);
    return stall;
}

// (f) Seconds from the start of a transaction to its list being ready.
double listingSeconds(const SPDevice& device, const QString& tree, const QString& outDir)
{
    RandomKeyFileEncryptTransaction job(kPin, outDir, QStringLiteral("crypt"));
    job.addSource(SourceEntry{tree, QString(), true});
    Clock::time_point start, ready;
    QObject::connect(&job, &Transaction::executionStarted, [&](const QString&) { start = Clock::now(); });
    // Stops the run once listed: no file is encrypted.
    QObject::connect(&job, &Transaction::readyForExecution, [&](qint64) {
        ready = Clock::now();
        job.cancel();
    });
    if (!job.execute(device))
        die(qPrintable(job.errorString()));
    return std::chrono::duration<double>(ready - start).count();
}

bool runEmulatorTool(const QStringList& args, const QByteArray& input)
{
    QProcess tool;
    tool.start(QStringLiteral(TAVRIX_EMULATOR_PATH), args);
    tool.write(input);
    tool.closeWriteChannel();
    return tool.waitForFinished(30000) && tool.exitCode() == 0;
}

int runJob(const char* source, const char* destination)
{
    SPDevice device = openToken();
    CryptographicTransformationData engine;
    const bool ok = engine.encryptFile(*device, kPin, QFile::decodeName(source), QFile::decodeName(destination),
                                       RandomKey, 0);
    if (!ok)
        std::fprintf(stderr, "%s\n", qPrintable(engine.errorString()));
    device.reset();
    protocol_deinit();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    seedProcessRandom(quint32(::getpid()));
    if (argc == 4 && std::strcmp(argv[1], "--job") == 0)
        return runJob(argv[2], argv[3]);
    qint64 mib = 1024;
    int files = 10000;
    int rounds = 3;
    int clientCpu = -1, peerCpu = -1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!BenchSupport::readCpusOption(argv, i, clientCpu, peerCpu))
            return 2;
        if (std::strcmp(argv[i], "--mib") == 0)
            mib = std::max(16, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--files") == 0)
            files = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    const qint64 total = mib * 1024 * 1024;

    // Beside the build, not in /tmp: the test files are large.
    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/file-encryption-XXXXXX"));
    QTemporaryDir runtime;
    if (!work.isValid() || !runtime.isValid())
        die("no scratch folder");
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());

    const QString state = runtime.path() + "/token.state";
    if (!runEmulatorTool({"provision", "--state", state}, "1234\n87654321\n"))
        die("provision failed");
    QProcess emulator;
    emulator.start(QStringLiteral(TAVRIX_EMULATOR_PATH),
                   {"start", "--state", state, "--runtime-dir", runtime.path(), "--no-sd"});
    if (!emulator.waitForReadyRead(15000) || !emulator.readLine().startsWith("ready"))
        die("emulator did not start");
    // Pinned after the set-up tools ran; the jobs of (d) and the token
    // worker of (e) start later and inherit the benchmark's CPU.
    if ((clientCpu >= 0 && !pinTo(0, clientCpu)) || (peerCpu >= 0 && !pinTo(pid_t(emulator.processId()), peerCpu)))
        die("cannot pin to the CPUs asked for");

    const QString big = work.filePath("big.bin");
    const QString small = work.filePath("small.bin");
    if (!writePattern(big, total) || !writePattern(small, 16 << 20))
        die("test files not written");
    QDir().mkpath(work.filePath("tree"));
    for (int i = 0; i < files; ++i) {
        const QString folder = work.filePath(QStringLiteral("tree/d%1").arg(i / 100));
        if (i % 100 == 0)
            QDir().mkpath(folder);
        QFile f(folder + QStringLiteral("/f%1.txt").arg(i));
        if (!f.open(QIODevice::WriteOnly))
            die("tree not written");
    }

    // (d) first, each job in a process of its own, so the figures are theirs.
    const double rssSmall = jobPeakRssMegabytes(argv[0], small, work.filePath("small.crypt"));
    const double rssBig = jobPeakRssMegabytes(argv[0], big, work.filePath("big-rss.crypt"));
    QFile::remove(work.filePath("small.crypt"));
    QFile::remove(work.filePath("big-rss.crypt"));

    SPDevice device = openToken();
    // (a) and (b) in turns, --rounds rounds: the machine may be shared, and
    // load that comes and goes then weighs on both alike. The figures are
    // the medians, the ratio the median of the rounds' own ratios.
    std::vector<double> loops, engines, ratios;
    for (int round = 0; round < rounds; ++round) {
        loops.push_back(blockLoopMegabytesPerSecond(total));
        engines.push_back(engineMegabytesPerSecond(*device, big, work.filePath("big.crypt")));
        QFile::remove(work.filePath("big.crypt"));
        ratios.push_back(engines.back() / loops.back());
    }
    const double loop = medianOf(loops);
    const double engine = medianOf(engines);
    const double openssl = opensslMegabytesPerSecond(big, work.filePath("big.openssl"));
    QFile::remove(work.filePath("big.openssl"));
    const Stall stall = guiStallWhileEncrypting(device, big, work.filePath("gui"));
    QDir(work.filePath("gui")).removeRecursively();
    const double listing = listingSeconds(device, work.filePath("tree"), work.filePath("listed"));

    device.reset();
    protocol_deinit();
    emulator.terminate();
    emulator.waitForFinished(15000);

    std::printf("(a) bare block loop, 32768-byte stream blocks            %9.1f MB/s\n", loop);
    std::printf("(b) engine, random key, %5lld MiB file                   %9.1f MB/s\n", (long long)mib, engine);
    std::printf("(c) openssl enc -aes-256-ctr, same file                  %9.1f MB/s\n", openssl);
    std::printf("(d) peak RSS of a 16 MiB job                             %9.1f MB\n", rssSmall);
    std::printf("(d) peak RSS of a %5lld MiB job                          %9.1f MB\n", (long long)mib, rssBig);
    std::printf("(e) 10 ms timer delay during a job: max                  %9.1f ms\n", stall.maxMs);
    std::printf("(e) 10 ms timer delay during a job: 99th percentile      %9.1f ms\n", stall.p99Ms);
    std::printf("(f) listing %6d files                                 %9.3f s\n", files, listing);
    std::printf("RATIO engine_vs_block_loop %.3f\n", medianOf(ratios));
    std::printf("RATIO engine_vs_openssl %.3f\n", engine / openssl);
    std::printf("RATIO rss_1g_minus_16m_mb %.1f\n", rssBig - rssSmall);
    std::printf("RATIO gui_max_stall_ms %.1f\n", stall.maxMs);
    std::printf("RATIO list_10k_files_s %.3f\n", listing);
    return 0;
}
