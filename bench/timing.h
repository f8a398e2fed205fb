#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// Wall and CPU time of stretches of work, for benchmarks that set their figures beside a floor
// measured in the same run, in alternating rounds compared by their medians.
namespace bench {

struct Spent {
    double wall = 0;
    double cpu = 0;
};

// Whose CPU time counts: this thread's (work done on the thread that ticks), or the process's
// (work that spreads over threads of its own).
enum class CpuOf { Thread, Process };

inline double cpuSeconds(CpuOf of) {
    timespec t{};
    clock_gettime(of == CpuOf::Thread ? CLOCK_THREAD_CPUTIME_ID : CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <typename Work>
Spent measure(CpuOf of, Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds(of);
    work();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            cpuSeconds(of) - cpuStart};
}

// The median wall time and the median CPU time, each of its own.
inline Spent median(std::vector<Spent> spent) {
    const std::size_t middle = spent.size() / 2;
    const auto by = [&](double Spent::*field) {
        std::nth_element(spent.begin(), spent.begin() + static_cast<std::ptrdiff_t>(middle),
                         spent.end(),
                         [&](const Spent& a, const Spent& b) { return a.*field < b.*field; });
        return spent[middle].*field;
    };
    return {by(&Spent::wall), by(&Spent::cpu)};
}

// Shows a stretch's wall and CPU time as the counters `<name>_ms` and `<name>_cpu_ms`.
inline void reportSpent(benchmark::State& state, const std::string& name, const Spent& spent) {
    state.counters[name + "_ms"] = spent.wall * 1e3;
    state.counters[name + "_cpu_ms"] = spent.cpu * 1e3;
}

}  // namespace bench
