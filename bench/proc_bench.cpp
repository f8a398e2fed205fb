// The cost of a recording tick of the process query beside the process it watches: CPU time per
// tick (user and system) beside wall time, with the query's files kept open and not, against the
// cheapest tick that reads every name again, measured in the same run; and the kernel memory that
// held files pin. bench/run_proc_bench.sh runs it under the open-file limits users have, on
// populations it starts itself, beside ps and psutil. TESSVANE_BENCH_NAMES (comma-separated)
// names the processes a tick asks for.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "procinfo/linux/system_query.h"

namespace {

// Ticks before the timed ones: the first opens what the query keeps, and a new pid's name is
// read at its first three listings.
constexpr int kWarmUpTicks = 4;

// Descriptors the floor leaves to the rest of this program when it holds as many as it may.
constexpr std::ptrdiff_t kFloorReserve = 16;

// Cycles of the kernel memory readings, and readings in each state of a cycle.
constexpr int kMemoryCycles = 5;
constexpr int kReadingsPerState = 5;

std::vector<std::string> tickNames() {
    const char* env = std::getenv("TESSVANE_BENCH_NAMES");
    std::string_view text = env != nullptr ? env : "bash,sleep,init,systemd,sshd";
    std::vector<std::string> names;
    while (!text.empty()) {
        std::size_t comma = text.find(',');
        names.emplace_back(text.substr(0, comma));
        text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    }
    return names;
}

struct CpuSplit {
    double user = 0;
    double sys = 0;
};

CpuSplit cpuNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// The user and system shares of the loop's CPU time, per tick, and the open-file limit it ran
// under, so the table shows that the limit asked for was the one in force.
void reportCpuSplit(benchmark::State& state, CpuSplit before) {
    const CpuSplit after = cpuNow();
    using benchmark::Counter;
    state.counters["user_us"] = Counter((after.user - before.user) * 1e6, Counter::kAvgIterations);
    state.counters["sys_us"] = Counter((after.sys - before.sys) * 1e6, Counter::kAvgIterations);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    state.counters["soft_limit"] = static_cast<double>(limit.rlim_cur);
}

std::ptrdiff_t openDescriptors() {
    std::ptrdiff_t count = -1;  // the folder's own
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* d = readdir(dir)) count += d->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
    }
    return count;
}

// The most descriptors this program could keep open under its soft limit.
std::size_t descriptorsLeft() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const auto total = static_cast<std::ptrdiff_t>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
    return static_cast<std::size_t>(
        std::max<std::ptrdiff_t>(0, total - openDescriptors() - kFloorReserve));
}

int parsePid(const char* text) {
    int pid = 0;
    const char* end = text + std::strlen(text);
    auto [stop, ec] = std::from_chars(text, end, pid);
    return ec == std::errc{} && stop == end ? pid : 0;
}

std::size_t pidMax() {
    std::ifstream file("/proc/sys/kernel/pid_max");
    std::size_t value = 0;
    return file >> value ? value + 1 : 4'194'305;
}

// The cheapest tick that reads every name again: one listing of /proc and one read of each
// process's comm, through a descriptor opened beforehand while the limit leaves one and opened
// and closed at the read otherwise. No parsing, and no bookkeeping beyond a table indexed by pid;
// kernel threads, which the query knows and skips, are skipped too.
class Floor {
  public:
    // Opens, and reads once, the comm of at most `hold` of the processes listed now.
    explicit Floor(std::size_t hold) : fds_(pidMax(), kNone) {
        markKernelThreads();
        DIR* dir = opendir("/proc");
        if (dir == nullptr) return;
        char text[64];
        while (dirent* d = readdir(dir)) {
            const int pid = parsePid(d->d_name);
            if (pid <= 0 || held_ >= hold || static_cast<std::size_t>(pid) >= fds_.size() ||
                fds_[pid] != kNone)
                continue;
            const int fd = openat(dirfd(dir), commPath(pid).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            if (pread(fd, text, sizeof text, 0) < 0) {
                close(fd);
                continue;
            }
            fds_[pid] = fd;
            ++held_;
        }
        closedir(dir);
    }
    ~Floor() {
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    // One tick; the names read.
    std::size_t tick() {
        DIR* dir = opendir("/proc");
        if (dir == nullptr) return 0;
        char text[64];
        std::size_t read = 0;
        while (dirent* d = readdir(dir)) {
            const int pid = parsePid(d->d_name);
            if (pid <= 0) continue;
            const int held = static_cast<std::size_t>(pid) < fds_.size() ? fds_[pid] : kNone;
            if (held == kKernel) continue;
            if (held >= 0) {
                read += pread(held, text, sizeof text, 0) > 0 ? 1 : 0;
                continue;
            }
            const int fd = openat(dirfd(dir), commPath(pid).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            read += ::read(fd, text, sizeof text) > 0 ? 1 : 0;
            close(fd);
        }
        closedir(dir);
        return read;
    }

    std::size_t held() const { return held_; }

  private:
    static constexpr int kNone = -1;
    static constexpr int kKernel = -2;
    static constexpr std::uint64_t kPfKthread = 0x00200000;

    static std::string commPath(int pid) { return std::to_string(pid) + "/comm"; }

    // Every kernel thread but kthreadd is a child of kthreadd, which is pid 2 unless this /proc
    // belongs to another pid namespace, where no kernel thread shows.
    void markKernelThreads() {
        std::ifstream stat("/proc/2/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) return;
        std::istringstream fields(line.substr(close + 1));
        std::string field;
        std::uint64_t flags = 0;
        for (int i = 0; i < 7 && fields >> field; ++i)
            if (i == 6) flags = std::strtoull(field.c_str(), nullptr, 10);
        if ((flags & kPfKthread) == 0) return;
        std::ifstream children("/proc/2/task/2/children");
        fds_[2] = kKernel;
        for (std::size_t pid = 0; children >> pid;)
            if (pid < fds_.size()) fds_[pid] = kKernel;
    }

    std::vector<int> fds_;
    std::size_t held_ = 0;
};

void FloorHeldComm(benchmark::State& state) {
    Floor floor(descriptorsLeft());
    std::size_t read = 0;
    const CpuSplit before = cpuNow();
    for (auto _ : state) benchmark::DoNotOptimize(read = floor.tick());
    reportCpuSplit(state, before);
    state.counters["held"] = static_cast<double>(floor.held());
    state.counters["names"] = static_cast<double>(read);
}

void FloorOpenedComm(benchmark::State& state) {
    Floor floor(0);
    std::size_t read = 0;
    const CpuSplit before = cpuNow();
    for (auto _ : state) benchmark::DoNotOptimize(read = floor.tick());
    reportCpuSplit(state, before);
    state.counters["held"] = 0;
    state.counters["names"] = static_cast<double>(read);
}

// The listing alone: the part of the floor that does not depend on how names are read.
void SplitListing(benchmark::State& state) {
    std::size_t pids = 0;
    const CpuSplit before = cpuNow();
    for (auto _ : state) {
        DIR* dir = opendir("/proc");
        if (dir == nullptr) break;
        pids = 0;
        while (dirent* d = readdir(dir)) pids += parsePid(d->d_name) > 0 ? 1 : 0;
        closedir(dir);
        benchmark::DoNotOptimize(pids);
    }
    reportCpuSplit(state, before);
    state.counters["names"] = static_cast<double>(pids);
}

// What a tick reads beyond the floor for its figures: the status of every instance of the names,
// through descriptors held, as the query holds them while files are kept.
void SplitStatusOfMatches(benchmark::State& state) {
    std::vector<int> fds;
    {
        procinfo::LinuxProcessQuery query;
        procinfo::ConnectResult result = query.connect();
        if (!result.connection) {
            state.SkipWithError(result.error.c_str());
            return;
        }
        for (const std::string& name : tickNames()) {
            for (const procinfo::ProcessRecord& r : result.connection->instancesByName(name)) {
                const std::string path = "/proc/" + std::to_string(r.pid) + "/status";
                const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) fds.push_back(fd);
            }
        }
    }
    char text[4096];
    const CpuSplit before = cpuNow();
    for (auto _ : state) {
        for (int fd : fds) benchmark::DoNotOptimize(pread(fd, text, sizeof text, 0));
    }
    reportCpuSplit(state, before);
    state.counters["held"] = static_cast<double>(fds.size());
    for (int fd : fds) close(fd);
}

// What the window does when it opens: a new query, a connection and the full list, its first
// names read on several threads, so that CPU time exceeds wall time. Tearing the query down
// again is left out of the time.
void ListingAtStartUp(benchmark::State& state) {
    std::size_t listed = 0;
    const CpuSplit before = cpuNow();
    for (auto _ : state) {
        auto query = std::make_unique<procinfo::LinuxProcessQuery>();
        procinfo::ConnectResult result = query->connect();
        if (!result.connection) {
            state.SkipWithError(result.error.c_str());
            break;
        }
        std::vector<std::string> names = result.connection->listProcesses();
        listed = names.size();
        benchmark::DoNotOptimize(names.data());
        state.PauseTiming();
        result.connection.reset();
        query.reset();
        state.ResumeTiming();
    }
    reportCpuSplit(state, before);
    state.counters["names"] = static_cast<double>(listed);
}

// What the window does at each timer tick: a new connection and the instances of each chosen
// name; the instances found, 0 when the connection failed.
std::size_t runTick(procinfo::ProcessQuery& query, const std::vector<std::string>& names,
                    benchmark::State& state) {
    procinfo::ConnectResult result = query.connect();
    if (!result.connection) {
        state.SkipWithError(result.error.c_str());
        return 0;
    }
    std::size_t found = 0;
    for (const std::string& name : names) {
        std::vector<procinfo::ProcessRecord> records = result.connection->instancesByName(name);
        found += records.size();
        benchmark::DoNotOptimize(records.data());
    }
    return found;
}

// Ticks through the query the window keeps for a recording, which asks it to keep its files
// open when the recording starts.
void Tick(benchmark::State& state, bool keepFilesOpen, int rereadEvery) {
    const std::vector<std::string> names = tickNames();
    procinfo::LinuxProcessQuery query("/proc", rereadEvery);
    query.setKeepFilesOpen(keepFilesOpen);
    std::size_t found = 0;
    for (int i = 0; i < kWarmUpTicks; ++i) found = runTick(query, names, state);
    const CpuSplit before = cpuNow();
    for (auto _ : state) found = runTick(query, names, state);
    reportCpuSplit(state, before);
    state.counters["held"] = query.heldFiles();
    state.counters["records"] = static_cast<double>(found);
}

struct Slabs {
    double slabKb = 0;
    double unreclaimableKb = 0;
};

Slabs readSlabs() {
    std::ifstream meminfo("/proc/meminfo");
    Slabs slabs;
    std::string key;
    double value = 0;
    std::string unit;
    while (meminfo >> key >> value >> unit) {
        if (key == "Slab:") slabs.slabKb = value;
        if (key == "SUnreclaim:") slabs.unreclaimableKb = value;
    }
    return slabs;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The median of several readings a few milliseconds apart, once frees on their way have landed.
Slabs settledSlabs() {
    std::vector<double> slab;
    std::vector<double> unreclaimable;
    for (int i = 0; i < kReadingsPerState; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 50 : 10));
        const Slabs now = readSlabs();
        slab.push_back(now.slabKb);
        unreclaimable.push_back(now.unreclaimableKb);
    }
    return {median(slab), median(unreclaimable)};
}

// The slab growth of one cycle: the reading while files are held less the mean of the readings
// just before they were opened and just after they were closed, so that a steady drift of the
// rest of the machine falls out.
struct PinnedCycles {
    std::vector<double> slabKb;
    std::vector<double> unreclaimableKb;
    double held = 0;

    void add(Slabs before, Slabs holding, Slabs after, std::size_t files) {
        slabKb.push_back(holding.slabKb - (before.slabKb + after.slabKb) / 2);
        unreclaimableKb.push_back(holding.unreclaimableKb -
                                  (before.unreclaimableKb + after.unreclaimableKb) / 2);
        held = static_cast<double>(files);
    }

    void report(benchmark::State& state, const std::string& prefix) const {
        const auto [low, high] = std::minmax_element(slabKb.begin(), slabKb.end());
        state.counters[prefix + "held"] = held;
        state.counters[prefix + "slab_kB"] = median(slabKb);
        state.counters[prefix + "slab_spread_kB"] = slabKb.empty() ? 0 : *high - *low;
        state.counters[prefix + "sunreclaim_kB"] = median(unreclaimableKb);
    }
};

// The kernel memory that held files pin, for the query (its comm, cmdline and status files) and
// for the floor (one comm per process). Before each reading that holds none, the query has ticked
// without keeping files, so the dentries and inodes that every tick leaves cached are there on
// both sides of the difference.
void PinnedKernelMemory(benchmark::State& state) {
    const std::vector<std::string> names = tickNames();
    PinnedCycles query;
    PinnedCycles floor;
    for (auto _ : state) {
        for (int cycle = 0; cycle < kMemoryCycles; ++cycle) {
            procinfo::LinuxProcessQuery q;
            runTick(q, names, state);
            runTick(q, names, state);
            const Slabs before = settledSlabs();
            q.setKeepFilesOpen(true);
            runTick(q, names, state);
            runTick(q, names, state);
            const Slabs holding = settledSlabs();
            const int held = q.heldFiles();
            q.setKeepFilesOpen(false);
            query.add(before, holding, settledSlabs(), static_cast<std::size_t>(held));

            const Slabs floorBefore = settledSlabs();
            std::size_t floorHeld = 0;
            Slabs floorHolding;
            {
                Floor f(descriptorsLeft());
                floorHeld = f.held();
                floorHolding = settledSlabs();
            }
            floor.add(floorBefore, floorHolding, settledSlabs(), floorHeld);
        }
    }
    query.report(state, "query_");
    floor.report(state, "floor_");
}

// A tick is timed by the wall clock and by the CPU of every thread, in microseconds.
void timedAsATick(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
}

BENCHMARK(FloorHeldComm)->Apply(timedAsATick);
BENCHMARK(FloorOpenedComm)->Apply(timedAsATick);
BENCHMARK(SplitListing)->Apply(timedAsATick);
BENCHMARK(SplitStatusOfMatches)->Apply(timedAsATick);
BENCHMARK_CAPTURE(Tick, FilesKept, true, 1)->Apply(timedAsATick);
BENCHMARK_CAPTURE(Tick, FilesNotKept, false, 1)->Apply(timedAsATick);
// The query's own trade of exactness for speed: older names read again at one listing in 16.
BENCHMARK_CAPTURE(Tick, FilesKeptNamesOneIn16, true, 16)->Apply(timedAsATick);
BENCHMARK_CAPTURE(Tick, FilesNotKeptNamesOneIn16, false, 16)->Apply(timedAsATick);
BENCHMARK(ListingAtStartUp)->Apply(timedAsATick);
BENCHMARK(PinnedKernelMemory)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

}  // namespace
