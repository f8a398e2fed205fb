// The cost of a recording tick of the process query beside the process it watches: CPU time per
// tick (user and system, and the threads' run time from schedstat) beside wall time, with the
// names read again by the kernel's process events, by reading with the files kept open, and
// without; against the cheapest exact tick (one listing, a pread of every comm held, an open,
// read and close of every comm that cannot be held, a pread of the matches' status), measured
// in the same run; each way of reading the names that the query could take, as a step of its
// own (io_uring batches, openat relative to held pid folders, stat in place of comm); and the
// kernel memory that held files pin. bench/run_proc_bench.sh runs it under the open-file limits
// users have, on populations it starts itself, beside ps and psutil. TESSVANE_BENCH_NAMES
// (comma-separated) names the processes a tick asks for; TESSVANE_NO_IO_URING=1 makes the
// io_uring steps take their fallback as where a sandbox refuses io_uring, and
// TESSVANE_PROC_EVENTS=0 keeps the query from the process events.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
    double sched = 0;  // run time of the threads alive now, from schedstat
};

// The run time in seconds of every thread of this process alive now, as the scheduler counts
// it (the first field of each task's schedstat, in nanoseconds). Threads that ended are not in
// it, so a row whose work runs on threads that end (the listing at start-up) reads low here.
double schedstatSeconds() {
    double total = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return 0;
    while (dirent* d = readdir(dir)) {
        if (d->d_name[0] == '.') continue;
        std::ifstream file(std::string("/proc/self/task/") + d->d_name + "/schedstat");
        std::uint64_t ns = 0;
        if (file >> ns) total += static_cast<double>(ns) * 1e-9;
    }
    closedir(dir);
    return total;
}

CpuSplit cpuNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime), schedstatSeconds()};
}

// The user and system shares of the loop's CPU time, per tick, the run time schedstat counted,
// and the open-file limit it ran under, so the table shows that the limit asked for was the one
// in force.
void reportCpuSplit(benchmark::State& state, CpuSplit before) {
    const CpuSplit after = cpuNow();
    using benchmark::Counter;
    state.counters["user_us"] = Counter((after.user - before.user) * 1e6, Counter::kAvgIterations);
    state.counters["sys_us"] = Counter((after.sys - before.sys) * 1e6, Counter::kAvgIterations);
    state.counters["sched_us"] =
        Counter((after.sched - before.sched) * 1e6, Counter::kAvgIterations);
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

// The status files of every instance of the names a tick asks for, open, as the query holds
// them while a recording runs.
std::vector<int> openStatusOfMatches() {
    std::vector<int> fds;
    procinfo::LinuxProcessQuery query;
    procinfo::ConnectResult result = query.connect();
    if (!result.connection) return fds;
    for (const std::string& name : tickNames()) {
        for (const procinfo::ProcessRecord& r : result.connection->instancesByName(name)) {
            const std::string path = "/proc/" + std::to_string(r.pid) + "/status";
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) fds.push_back(fd);
        }
    }
    return fds;
}

// The pids of one listing of /proc, kernel threads left out as the query leaves them out; and
// what every way of reading names shares: the status of the matches, read at every tick.
class PidTable {
  public:
    PidTable() : kernel_(pidMax(), 0), status_(openStatusOfMatches()) { markKernelThreads(); }
    ~PidTable() {
        for (int fd : status_) close(fd);
    }
    PidTable(const PidTable&) = delete;
    PidTable& operator=(const PidTable&) = delete;

    // Calls `each(rootFd, pid)` for every user pid listed now; false when /proc cannot be read.
    template <typename Each>
    bool list(Each&& each) {
        DIR* dir = opendir("/proc");
        if (dir == nullptr) return false;
        while (dirent* d = readdir(dir)) {
            const int pid = parsePid(d->d_name);
            if (pid <= 0 || isKernel(pid)) continue;
            each(dirfd(dir), pid);
        }
        closedir(dir);
        return true;
    }

    std::size_t readStatus() {
        char text[4096];
        std::size_t read = 0;
        for (int fd : status_) read += pread(fd, text, sizeof text, 0) > 0 ? 1 : 0;
        return read;
    }

    bool isKernel(int pid) const {
        return static_cast<std::size_t>(pid) < kernel_.size() && kernel_[pid] != 0;
    }
    std::size_t size() const { return kernel_.size(); }
    std::size_t matches() const { return status_.size(); }

  private:
    static constexpr std::uint64_t kPfKthread = 0x00200000;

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
        kernel_[2] = 1;
        for (std::size_t pid = 0; children >> pid;)
            if (pid < kernel_.size()) kernel_[pid] = 1;
    }

    std::vector<char> kernel_;
    std::vector<int> status_;
};

std::string pidFile(int pid, const char* file) {
    return std::to_string(pid) + "/" + file;
}

// Opens <root>/<pid>/<file> (or <folder>/<file>), reads it and closes it; whether it was read.
bool openReadClose(int dirFd, const char* path, std::size_t size = 64) {
    char text[1024];
    const int fd = openat(dirFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool read = ::read(fd, text, std::min(size, sizeof text)) > 0;
    close(fd);
    return read;
}

// The cheapest exact tick: one listing of /proc, one read of each process's comm, through a
// descriptor opened beforehand while the limit leaves one and opened and closed at the read
// otherwise, and a pread of the matches' status. No parsing, and no bookkeeping beyond a table
// indexed by pid; kernel threads, which the query knows and skips, are skipped too.
class Floor {
  public:
    // Opens, and reads once, the comm of as many of the processes listed now as the limit
    // leaves, with `holdAll`; of none without.
    explicit Floor(bool holdAll) : fds_(table_.size(), -1) {
        // Counted once the status files are open, so that the tick's own opens find room.
        const std::size_t hold = holdAll ? descriptorsLeft() : 0;
        char text[64];
        table_.list([&](int rootFd, int pid) {
            if (held_ >= hold || static_cast<std::size_t>(pid) >= fds_.size()) return;
            const int fd = openat(rootFd, pidFile(pid, "comm").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            if (pread(fd, text, sizeof text, 0) < 0) {
                close(fd);
                return;
            }
            fds_[pid] = fd;
            ++held_;
        });
    }
    ~Floor() {
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    // One tick; the names read.
    std::size_t tick() {
        char text[64];
        std::size_t read = 0;
        table_.list([&](int rootFd, int pid) {
            const int held = static_cast<std::size_t>(pid) < fds_.size() ? fds_[pid] : -1;
            if (held >= 0)
                read += pread(held, text, sizeof text, 0) > 0 ? 1 : 0;
            else
                read += openReadClose(rootFd, pidFile(pid, "comm").c_str()) ? 1 : 0;
        });
        table_.readStatus();
        return read;
    }

    std::size_t held() const { return held_; }
    std::size_t matches() const { return table_.matches(); }

  private:
    PidTable table_;
    std::vector<int> fds_;
    std::size_t held_ = 0;
};

void FloorHeldComm(benchmark::State& state) {
    Floor floor(true);
    std::size_t read = 0;
    const CpuSplit before = cpuNow();
    for (auto _ : state) benchmark::DoNotOptimize(read = floor.tick());
    reportCpuSplit(state, before);
    state.counters["held"] = static_cast<double>(floor.held());
    state.counters["names"] = static_cast<double>(read);
    state.counters["records"] = static_cast<double>(floor.matches());
}

void FloorOpenedComm(benchmark::State& state) {
    Floor floor(false);
    std::size_t read = 0;
    const CpuSplit before = cpuNow();
    for (auto _ : state) benchmark::DoNotOptimize(read = floor.tick());
    reportCpuSplit(state, before);
    state.counters["held"] = 0;
    state.counters["names"] = static_cast<double>(read);
}

// A step: comm opened relative to a held descriptor of its pid folder (O_PATH, so no file of
// the folder's own is opened and no buffer pinned), which spares the walk through /proc; as many
// folders are held as the limit leaves.
void StepHeldFolders(benchmark::State& state) {
    PidTable table;
    std::vector<int> folders(table.size(), -1);
    std::size_t held = 0;
    const std::size_t hold = descriptorsLeft();
    table.list([&](int rootFd, int pid) {
        if (held >= hold || static_cast<std::size_t>(pid) >= folders.size()) return;
        const int fd =
            openat(rootFd, std::to_string(pid).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        folders[pid] = fd;
        ++held;
    });
    std::size_t read = 0;
    const CpuSplit before = cpuNow();
    for (auto _ : state) {
        read = 0;
        table.list([&](int rootFd, int pid) {
            const int folder = static_cast<std::size_t>(pid) < folders.size() ? folders[pid] : -1;
            read += (folder >= 0 ? openReadClose(folder, "comm")
                                 : openReadClose(rootFd, pidFile(pid, "comm").c_str()))
                        ? 1
                        : 0;
        });
        table.readStatus();
        benchmark::DoNotOptimize(read);
    }
    reportCpuSplit(state, before);
    state.counters["held"] = static_cast<double>(held);
    state.counters["names"] = static_cast<double>(read);
    for (int fd : folders)
        if (fd >= 0) close(fd);
}

// A step: the name of every process stat's, which a listing for a person reads anyway to tell
// whether the process has ended, in place of comm.
void StepStatInPlaceOfComm(benchmark::State& state) {
    PidTable table;
    std::size_t read = 0;
    const CpuSplit before = cpuNow();
    for (auto _ : state) {
        read = 0;
        table.list([&](int rootFd, int pid) {
            read += openReadClose(rootFd, pidFile(pid, "stat").c_str(), 1024) ? 1 : 0;
        });
        table.readStatus();
        benchmark::DoNotOptimize(read);
    }
    reportCpuSplit(state, before);
    state.counters["held"] = 0;
    state.counters["names"] = static_cast<double>(read);
}

// Names read through io_uring: for each process an open into a slot of the ring's own file
// table, a read and a close, linked, a batch of processes to a system call; a held comm is one
// read. Null where the kernel or a sandbox refuses io_uring (ENOSYS, EPERM from a seccomp
// filter), or where TESSVANE_NO_IO_URING=1 says to act so.
class UringNames {
  public:
    static constexpr unsigned kBatch = 128;

    static std::unique_ptr<UringNames> open(int& error) {
        const char* setting = std::getenv("TESSVANE_NO_IO_URING");
        if (setting != nullptr && std::string_view(setting) == "1") {
            error = EPERM;
            return nullptr;
        }
        auto names = std::unique_ptr<UringNames>(new UringNames);
        error = -io_uring_queue_init(4 * kBatch, &names->ring_, 0);
        if (error != 0) return nullptr;
        names->ready_ = true;
        error = -io_uring_register_files_sparse(&names->ring_, kBatch);
        if (error != 0) return nullptr;
        return names;
    }
    ~UringNames() {
        if (ready_) io_uring_queue_exit(&ring_);
    }
    UringNames(const UringNames&) = delete;
    UringNames& operator=(const UringNames&) = delete;

    // Reads the comm of each pid, through held[pid] where it is open; the names read.
    std::size_t read(int rootFd, const std::vector<int>& pids, const std::vector<int>& held) {
        std::size_t done = 0;
        for (std::size_t i = 0; i < pids.size(); i += kBatch) {
            const std::size_t batch = std::min<std::size_t>(kBatch, pids.size() - i);
            unsigned queued = 0;
            for (std::size_t j = 0; j < batch; ++j) {
                const int pid = pids[i + j];
                const int fd = static_cast<std::size_t>(pid) < held.size() ? held[pid] : -1;
                char* buffer = buffers_[j];
                if (fd >= 0) {
                    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
                    io_uring_prep_read(sqe, fd, buffer, 64, 0);
                    io_uring_sqe_set_data64(sqe, kRead);
                    ++queued;
                    continue;
                }
                paths_[j] = pidFile(pid, "comm");
                const auto slot = static_cast<unsigned>(j);
                io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
                io_uring_prep_openat_direct(sqe, rootFd, paths_[j].c_str(), O_RDONLY, 0, slot);
                sqe->flags |= IOSQE_IO_LINK;
                sqe = io_uring_get_sqe(&ring_);
                io_uring_prep_read(sqe, static_cast<int>(slot), buffer, 64, 0);
                io_uring_sqe_set_data64(sqe, kRead);
                // The close runs even when the read failed, so that no slot stays taken.
                sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
                io_uring_prep_close_direct(io_uring_get_sqe(&ring_), slot);
                queued += 3;
            }
            io_uring_submit_and_wait(&ring_, queued);
            io_uring_cqe* cqe = nullptr;
            unsigned head = 0;
            unsigned seen = 0;
            io_uring_for_each_cqe(&ring_, head, cqe) {
                ++seen;
                if (cqe->res > 0 && io_uring_cqe_get_data64(cqe) == kRead) ++done;
            }
            io_uring_cq_advance(&ring_, seen);
        }
        return done;
    }

  private:
    static constexpr std::uint64_t kRead = 1;  // the mark of a read's completion

    UringNames() = default;

    io_uring ring_{};
    bool ready_ = false;
    char buffers_[kBatch][64]{};
    std::string paths_[kBatch];
};

// A step: the names through io_uring, with as many comm files held as `holdAll` and the limit
// allow. Where io_uring is refused it says so (uring 0, and the error) and measures the system
// calls one by one in its place, as a query would fall back.
void uringStep(benchmark::State& state, bool holdAll) {
    int error = 0;
    std::unique_ptr<UringNames> uring = UringNames::open(error);
    PidTable table;
    std::vector<int> held(table.size(), -1);
    std::size_t heldCount = 0;
    if (holdAll) {
        const std::size_t hold =
            descriptorsLeft() > UringNames::kBatch ? descriptorsLeft() - UringNames::kBatch : 0;
        char text[64];
        table.list([&](int rootFd, int pid) {
            if (heldCount >= hold || static_cast<std::size_t>(pid) >= held.size()) return;
            const int fd = openat(rootFd, pidFile(pid, "comm").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            if (pread(fd, text, sizeof text, 0) < 0) {
                close(fd);
                return;
            }
            held[pid] = fd;
            ++heldCount;
        });
    }
    std::vector<int> pids;
    std::size_t read = 0;
    char text[64];
    const CpuSplit before = cpuNow();
    for (auto _ : state) {
        pids.clear();
        int rootFd = -1;
        DIR* root = opendir("/proc");
        if (root == nullptr) break;
        rootFd = dirfd(root);
        while (dirent* d = readdir(root)) {
            const int pid = parsePid(d->d_name);
            if (pid > 0 && !table.isKernel(pid)) pids.push_back(pid);
        }
        if (uring) {
            read = uring->read(rootFd, pids, held);
        } else {
            read = 0;
            for (int pid : pids) {
                const int fd = static_cast<std::size_t>(pid) < held.size() ? held[pid] : -1;
                read += (fd >= 0 ? pread(fd, text, sizeof text, 0) > 0
                                 : openReadClose(rootFd, pidFile(pid, "comm").c_str()))
                            ? 1
                            : 0;
            }
        }
        closedir(root);
        table.readStatus();
        benchmark::DoNotOptimize(read);
    }
    reportCpuSplit(state, before);
    state.counters["held"] = static_cast<double>(heldCount);
    state.counters["names"] = static_cast<double>(read);
    state.counters["uring"] = uring ? 1 : 0;
    state.counters["uring_errno"] = error;
    for (int fd : held)
        if (fd >= 0) close(fd);
}

void StepUringOpenReadClose(benchmark::State& state) {
    uringStep(state, false);
}

void StepUringHeldComm(benchmark::State& state) {
    uringStep(state, true);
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
    state.counters["pids"] = static_cast<double>(pids);
}

// What a tick reads beyond the names for its figures: the status of every instance of the names,
// through descriptors held, as the query holds them while files are kept.
void SplitStatusOfMatches(benchmark::State& state) {
    std::vector<int> fds = openStatusOfMatches();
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
// open when the recording starts: the names read again as the kernel's process events say, where
// `events` allows them and they can be had, and otherwise read at every listing.
void Tick(benchmark::State& state, bool keepFilesOpen, int rereadEvery,
          procinfo::LinuxProcessQuery::NameEvents events) {
    const std::vector<std::string> names = tickNames();
    procinfo::LinuxProcessQuery query("/proc", rereadEvery, events);
    query.setKeepFilesOpen(keepFilesOpen);
    std::size_t found = 0;
    for (int i = 0; i < kWarmUpTicks; ++i) found = runTick(query, names, state);
    const CpuSplit before = cpuNow();
    for (auto _ : state) found = runTick(query, names, state);
    reportCpuSplit(state, before);
    state.counters["held"] = query.heldFiles();
    state.counters["records"] = static_cast<double>(found);
    state.counters["by_events"] = query.namesByEvents() ? 1 : 0;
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
        if (slabKb.empty()) return;
        const auto [low, high] = std::minmax_element(slabKb.begin(), slabKb.end());
        state.counters[prefix + "held"] = held;
        state.counters[prefix + "slab_kB"] = median(slabKb);
        state.counters[prefix + "slab_spread_kB"] = slabKb.empty() ? 0 : *high - *low;
        state.counters[prefix + "sunreclaim_kB"] = median(unreclaimableKb);
    }
};

// One cycle of the kernel memory a query pins: its ticks without files kept, a reading, its
// ticks with them, a reading, and one more once it has let them go.
void pinnedByQuery(PinnedCycles& cycles, const std::vector<std::string>& names,
                   procinfo::LinuxProcessQuery::NameEvents events, benchmark::State& state) {
    procinfo::LinuxProcessQuery q("/proc", procinfo::LinuxProcessQuery::kDefaultRereadEvery,
                                  events);
    runTick(q, names, state);
    runTick(q, names, state);
    const Slabs before = settledSlabs();
    q.setKeepFilesOpen(true);
    runTick(q, names, state);
    runTick(q, names, state);
    const Slabs holding = settledSlabs();
    const int held = q.heldFiles();
    q.setKeepFilesOpen(false);
    cycles.add(before, holding, settledSlabs(), static_cast<std::size_t>(held));
}

// The kernel memory that held files pin, for the query as it ships (its status files, and its
// comm and cmdline files where it reads names at every listing), for the query that reads names
// at every listing, and for the floor (one comm per process). Before each reading that holds
// none, the query has ticked without keeping files, so the dentries and inodes that every tick
// leaves cached are there on both sides of the difference.
void PinnedKernelMemory(benchmark::State& state) {
    const std::vector<std::string> names = tickNames();
    PinnedCycles shipped;
    PinnedCycles reading;
    PinnedCycles floor;
    for (auto _ : state) {
        for (int cycle = 0; cycle < kMemoryCycles; ++cycle) {
            pinnedByQuery(shipped, names, procinfo::LinuxProcessQuery::NameEvents::WhereAvailable,
                          state);
            pinnedByQuery(reading, names, procinfo::LinuxProcessQuery::NameEvents::Never, state);
            const Slabs floorBefore = settledSlabs();
            std::size_t floorHeld = 0;
            Slabs floorHolding;
            {
                Floor f(true);
                floorHeld = f.held();
                floorHolding = settledSlabs();
            }
            floor.add(floorBefore, floorHolding, settledSlabs(), floorHeld);
        }
    }
    shipped.report(state, "query_");
    reading.report(state, "reading_");
    floor.report(state, "floor_");
}

// A tick is timed by the wall clock and by the CPU of every thread, in microseconds.
void timedAsATick(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
}

using Events = procinfo::LinuxProcessQuery::NameEvents;
BENCHMARK(FloorHeldComm)->Apply(timedAsATick);
BENCHMARK(FloorOpenedComm)->Apply(timedAsATick);
BENCHMARK(SplitListing)->Apply(timedAsATick);
BENCHMARK(SplitStatusOfMatches)->Apply(timedAsATick);
BENCHMARK(StepHeldFolders)->Apply(timedAsATick);
BENCHMARK(StepUringOpenReadClose)->Apply(timedAsATick);
BENCHMARK(StepUringHeldComm)->Apply(timedAsATick);
BENCHMARK(StepStatInPlaceOfComm)->Apply(timedAsATick);
BENCHMARK_CAPTURE(Tick, ByEvents, true, 1, Events::WhereAvailable)->Apply(timedAsATick);
BENCHMARK_CAPTURE(Tick, FilesKept, true, 1, Events::Never)->Apply(timedAsATick);
BENCHMARK_CAPTURE(Tick, FilesNotKept, false, 1, Events::Never)->Apply(timedAsATick);
// The query's own trade of exactness for speed: older names read again at one listing in 16.
BENCHMARK_CAPTURE(Tick, FilesKeptNamesOneIn16, true, 16, Events::Never)->Apply(timedAsATick);
BENCHMARK_CAPTURE(Tick, FilesNotKeptNamesOneIn16, false, 16, Events::Never)->Apply(timedAsATick);
BENCHMARK(ListingAtStartUp)->Apply(timedAsATick);
BENCHMARK(PinnedKernelMemory)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

}  // namespace
