#ifndef TAVRIX_BENCH_SUPPORT_H
#define TAVRIX_BENCH_SUPPORT_H

// Pieces every benchmark program uses: timing, medians of noisy runs, and
// pinning to CPUs (where the scheduler puts the two sides of a link decides
// most of a round trip on a virtual machine, so pinned runs compare).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sched.h>
#include <sys/types.h>

namespace BenchSupport {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Median of a figure's runs: other work on the machine makes single runs noisy.
inline double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Pins process (or thread) `pid` (0: the caller) to CPU `cpu`.
inline bool pinTo(pid_t pid, int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (::sched_setaffinity(pid, sizeof set, &set) == 0)
        return true;
    std::perror("sched_setaffinity");
    return false;
}

// Reads "--cpus CLIENT,PEER" at argv[i]; false (with a message) when its
// value is not two CPU numbers. Other options leave the CPUs as they are.
inline bool readCpusOption(char** argv, int i, int& clientCpu, int& peerCpu)
{
    if (std::strcmp(argv[i], "--cpus") != 0 || std::sscanf(argv[i + 1], "%d,%d", &clientCpu, &peerCpu) == 2)
        return true;
    std::fprintf(stderr, "--cpus wants CLIENT,PEER (CPU numbers)\n");
    return false;
}

} // namespace BenchSupport

#endif
