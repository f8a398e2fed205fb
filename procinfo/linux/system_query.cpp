#include "procinfo/linux/system_query.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "procinfo/linux/proc_parsers.h"

namespace procinfo {
namespace {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// What is known of one pid directory, kept from one listing to the next.
struct Entry {
    std::uint64_t inode = 0;    // of <root>/<pid>; a new one means the pid now names a new process
    std::uint64_t listing = 0;  // the listing that last saw this pid
    std::uint64_t firstListing = 0;  // the listing that found it, or that found its name wrong
    std::uint64_t stateListing = 0;  // the listing whose read of stat set `ended`
    bool kernelThread = false;
    bool unreadable = false;      // its name could not be read at the last try
    bool ended = false;           // a zombie, or dead, when stat was read
    std::uint64_t startTime = 0;  // read from stat at the first match
    std::string name;
    UniqueFd comm;
    UniqueFd cmdline;  // open only while comm is cut at 15 bytes
    UniqueFd status;   // open once the process matched a name
};

int openFileCount(const Entry& e) {
    return (e.comm ? 1 : 0) + (e.cmdline ? 1 : 0) + (e.status ? 1 : 0);
}

// How many more descriptors the query may keep open; shared by the threads of one listing.
using Spare = std::atomic<std::ptrdiff_t>;

// Only the first field of cmdline is needed, and PATH_MAX bounds it in practice.
constexpr std::size_t kCmdlinePrefix = 4096;

// A new pid's name is read at this many listings: a fork is followed by its exec within moments,
// so the first name seen may be the parent's.
constexpr std::uint64_t kYoungListings = 3;

// Names leave this many descriptors of the budget to the status files of the instances a tick
// reports, which are read at every tick and cost the most to open again.
constexpr std::ptrdiff_t kMatchReserve = 64;

// Each held file pins about 4.4 KB of kernel memory (its seq_file buffer), unreclaimable and
// invisible in the program's own size, to save about 5.5 us of CPU per tick. Past about a
// thousand files that trade is a poor one, so no more are held whatever the limit allows.
constexpr std::ptrdiff_t kMaxHeldFiles = 1024;

// A first listing opens a file per process, which several threads do faster; below this many
// names the threads cost more than they save.
constexpr std::size_t kParallelReads = 256;
constexpr unsigned kMaxReaders = 4;

// Closes every descriptor the cache holds, when an open found the table full; false when it held
// none, so that nothing is gained by trying again.
bool dropHeldFiles(LinuxProcessQuery::Cache& cache);

// How a listing reads the names it needs.
struct NameRead {
    bool hold = true;       // keep the descriptors opened, as the budget allows
    bool fromStat = false;  // read stat instead of comm
    std::uint64_t listing = 0;
};

// Reads the files of one pid directory after another, through one buffer.
class Reader {
  public:
    // `cache`, when given, is asked to drop what it holds once the descriptors run out; readers on
    // other threads of a listing give none, as the cache is not theirs to change.
    Reader(int rootFd, Spare& spare, LinuxProcessQuery::Cache* cache = nullptr)
        : rootFd_(rootFd), spare_(spare), cache_(cache) {}

    // Reads <pid>/<file> from offset 0, through the descriptor kept in `slot` if there is one;
    // otherwise the file is opened and, while more than `keepAbove` descriptors are spare, kept
    // there. Null when the file cannot be read, which for a process that has ended is ENOENT at
    // open or ESRCH at read.
    std::optional<std::string_view> read(int pid, const char* file, UniqueFd* slot,
                                         std::size_t limit = 0, std::ptrdiff_t keepAbove = 0) {
        if (slot && *slot) {
            if (auto text = readAt0(slot->get(), limit)) return text;
            close(*slot);
            return std::nullopt;
        }
        char path[64];
        char* end = std::to_chars(path, path + 24, pid).ptr;
        *end++ = '/';
        std::memcpy(end, file, std::strlen(file) + 1);

        UniqueFd fd(::openat(rootFd_, path, O_RDONLY | O_CLOEXEC));
        if (!fd && errno == EMFILE && cache_ && dropHeldFiles(*cache_))
            fd.reset(::openat(rootFd_, path, O_RDONLY | O_CLOEXEC));
        if (!fd) return std::nullopt;
        auto text = readAt0(fd.get(), limit);
        if (text && slot) {
            if (spare_.fetch_sub(1) > keepAbove)
                *slot = std::move(fd);
            else
                spare_.fetch_add(1);
        }
        return text;
    }

    // Sets e.name from comm and, when comm is cut, from cmdline; false when it cannot be read.
    // With `way.fromStat`, the comm comes from stat, which also tells whether the process has
    // ended and when it started: one read where a listing would need two.
    bool readName(int pid, Entry& e, const NameRead& way) {
        std::string cut;
        if (way.fromStat) {
            auto text = read(pid, "stat", nullptr);
            auto stat = text ? procfs::parseStat(*text) : std::nullopt;
            if (!stat) return false;
            e.ended = procfs::hasEnded(stat->state);
            e.kernelThread = e.kernelThread || stat->isKernelThread();
            e.stateListing = way.listing;
            if (e.startTime == 0) e.startTime = stat->startTime;
            cut = std::move(stat->comm);
        } else {
            auto text = read(pid, "comm", way.hold ? &e.comm : nullptr, 0, kMatchReserve);
            if (!text) return false;
            cut.assign(procfs::parseComm(*text));
        }
        if (cut.size() != procfs::kCommLength) {
            close(e.cmdline);
            e.name = std::move(cut);
            return true;
        }
        auto cmdline =
            read(pid, "cmdline", way.hold ? &e.cmdline : nullptr, kCmdlinePrefix, kMatchReserve);
        e.name = procfs::processName(cut, cmdline.value_or(std::string_view{}));
        return true;
    }

    void close(UniqueFd& slot) {
        if (!slot) return;
        slot.reset();
        spare_.fetch_add(1);
    }

    void release(Entry& e) {
        close(e.comm);
        close(e.cmdline);
        close(e.status);
    }

  private:
    // The whole file, or its first `limit` bytes when limit is not 0. These files are produced
    // at each read, so a read shorter than asked for is the end of them.
    std::optional<std::string_view> readAt0(int fd, std::size_t limit) {
        std::size_t want = limit != 0 ? limit : 4096;
        if (buffer_.size() < want) buffer_.resize(want);
        std::size_t size = 0;
        for (;;) {
            ssize_t n =
                ::pread(fd, buffer_.data() + size, buffer_.size() - size, static_cast<off_t>(size));
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return std::nullopt;
            }
            size += static_cast<std::size_t>(n);
            if (size < buffer_.size() || limit != 0) break;
            buffer_.resize(buffer_.size() * 2);
        }
        return std::string_view(buffer_.data(), size);
    }

    int rootFd_;
    Spare& spare_;
    LinuxProcessQuery::Cache* cache_;
    std::string buffer_;
};

using NameWork = std::vector<std::pair<int, Entry*>>;

// Opening a descriptor past the end of the table doubles the table, and in a process with threads
// each doubling waits for an RCU grace period, tens of milliseconds in all for a first listing.
// One step to the size needed waits once at most.
void growDescriptorTable(int anyFd, std::size_t more) {
    if (more < 64) return;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    std::size_t top = static_cast<std::size_t>(anyFd) + more + 16;
    if (limit.rlim_cur != RLIM_INFINITY && top >= limit.rlim_cur) top = limit.rlim_cur - 1;
    int fd = ::fcntl(anyFd, F_DUPFD_CLOEXEC, static_cast<int>(top));
    if (fd >= 0) ::close(fd);
}

void readNames(const NameWork& work, std::size_t begin, std::size_t end, int rootFd, Spare& spare,
               const NameRead& way, LinuxProcessQuery::Cache* cache = nullptr) {
    Reader reader(rootFd, spare, cache);
    for (std::size_t i = begin; i < end; ++i)
        work[i].second->unreadable = !reader.readName(work[i].first, *work[i].second, way);
}

// Each thread reads the names of its own entries; nothing else is shared but the spare count.
void readNamesInParallel(const NameWork& work, int rootFd, Spare& spare, const NameRead& way) {
    unsigned readers = std::min(kMaxReaders, std::thread::hardware_concurrency());
    if (work.size() < kParallelReads || readers < 2) {
        readNames(work, 0, work.size(), rootFd, spare, way);
        return;
    }
    const std::size_t chunk = (work.size() + readers - 1) / readers;
    std::vector<std::thread> threads;
    std::vector<std::pair<std::size_t, std::size_t>> leftOver;
    for (std::size_t begin = chunk; begin < work.size(); begin += chunk) {
        std::size_t end = std::min(work.size(), begin + chunk);
        try {
            threads.emplace_back(readNames, std::cref(work), begin, end, rootFd, std::ref(spare),
                                 std::cref(way), nullptr);
        } catch (const std::system_error&) {
            leftOver.emplace_back(begin, end);
        }
    }
    readNames(work, 0, std::min(chunk, work.size()), rootFd, spare, way);
    for (auto [begin, end] : leftOver) readNames(work, begin, end, rootFd, spare, way);
    for (std::thread& t : threads) t.join();
}

// The descriptors this process has open now.
std::ptrdiff_t openDescriptors() {
    DirPtr dir(::opendir("/proc/self/fd"));
    if (!dir) return 0;
    std::ptrdiff_t count = 0;
    while (dirent* d = ::readdir(dir.get())) count += d->d_name[0] != '.' ? 1 : 0;
    return count - 1;  // the folder's own
}

// What may be kept open: the limit less what is open and a reserve for the rest of the program
// (its dialogs, the display connection, the record file), a quarter of the limit and at least 64.
std::ptrdiff_t descriptorBudget() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const std::ptrdiff_t cap = 1 << 20;
    std::ptrdiff_t total = limit.rlim_cur == RLIM_INFINITY
                               ? cap
                               : static_cast<std::ptrdiff_t>(std::min<rlim_t>(limit.rlim_cur, cap));
    std::ptrdiff_t reserve = std::max<std::ptrdiff_t>(64, total / 4);
    return std::clamp<std::ptrdiff_t>(total - reserve - openDescriptors(), 0, kMaxHeldFiles);
}

// The kernel's process events, which name every process that execs or renames itself the moment
// it does. While they come, a name once read stays right until they name its pid, so that a tick
// reads no name but those and the new pids', and holds no descriptor for names. Only a process
// with CAP_NET_ADMIN in the first namespaces may listen; any other is refused at bind, and one
// in another pid namespace gets no answer to its request, as the pids would not be its own.
class NameChanges {
  public:
    // Null when the events cannot be had here, or TESSVANE_PROC_EVENTS is 0.
    static std::unique_ptr<NameChanges> open() {
        const char* setting = std::getenv("TESSVANE_PROC_EVENTS");
        if (setting != nullptr && std::string_view(setting) == "0") return nullptr;
        UniqueFd fd(
            ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR));
        if (!fd) return nullptr;
        // Every fork and exit of the machine is an event too, until a filter is taken: a deep
        // queue rides out a busy minute, and an overflow only costs one full read of the names.
        int bytes = kQueueBytes;
        if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
            ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = CN_IDX_PROC;
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return nullptr;
        auto changes = std::unique_ptr<NameChanges>(new NameChanges(std::move(fd)));
        if (!changes->listen()) return nullptr;
        // Kernels since 6.6 then take a filter of the events wanted, without an answer that
        // would pass it; older ones ignore the request.
        changes->send(PROC_CN_MCAST_LISTEN, true);
        return changes;
    }

    ~NameChanges() { send(PROC_CN_MCAST_IGNORE, false); }
    NameChanges(const NameChanges&) = delete;
    NameChanges& operator=(const NameChanges&) = delete;

    // Adds the pids named since the last call; false when some events were lost (the queue
    // overflowed) or the socket failed, and then every name must be read again.
    // After a failure of the socket itself no more events come: see broken().
    bool take(std::vector<int>& pids) {
        bool complete = true;
        for (;;) {
            ssize_t n = ::recv(fd_.get(), buffer_.data(), buffer_.size(), 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return complete;
                if (errno == ENOBUFS) {
                    complete = false;
                    continue;
                }
                broken_ = true;
                return false;
            }
            procfs::ProcEvents events;
            procfs::parseProcEvents(std::string_view(buffer_.data(), static_cast<std::size_t>(n)),
                                    0, events);
            pids.insert(pids.end(), events.renamed.begin(), events.renamed.end());
        }
    }

    bool broken() const { return broken_; }

  private:
    static constexpr int kQueueBytes = 4 << 20;

    explicit NameChanges(UniqueFd fd) : fd_(std::move(fd)), buffer_(8192, '\0') {}

    // Whether the kernel took the request: its answer is sent while the request is, to every
    // listener, so it is told from others' answers by its ack number.
    bool listen() {
        const std::uint32_t ack = send(PROC_CN_MCAST_LISTEN, false);
        if (ack == 0) return false;
        for (;;) {
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, kAnswerWaitMs) <= 0) return false;
            ssize_t n = ::recv(fd_.get(), buffer_.data(), buffer_.size(), 0);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == ENOBUFS) continue;
                return false;
            }
            procfs::ProcEvents events;
            procfs::parseProcEvents(std::string_view(buffer_.data(), static_cast<std::size_t>(n)),
                                    ack, events);
            if (events.acked) return events.ackError == 0;
        }
    }

    // The ack number of the request sent, 0 when it could not be sent.
    std::uint32_t send(proc_cn_mcast_op op, bool filtered) {
        // A filter is the operation followed by the events wanted (struct proc_input).
        const std::uint32_t wanted = proc_event::PROC_EVENT_EXEC | proc_event::PROC_EVENT_COMM;
        const std::size_t payload = filtered ? 2 * sizeof(std::uint32_t) : sizeof(std::uint32_t);
        alignas(nlmsghdr) char message[NLMSG_HDRLEN + sizeof(cn_msg) + 2 * sizeof(std::uint32_t)]{};
        nlmsghdr header{};
        header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + sizeof(cn_msg) + payload);
        header.nlmsg_type = NLMSG_DONE;
        cn_msg connector{};
        connector.id.idx = CN_IDX_PROC;
        connector.id.val = CN_VAL_PROC;
        connector.seq = nextAck_;
        connector.ack = nextAck_;
        nextAck_ += 2;
        connector.len = static_cast<std::uint16_t>(payload);
        const std::uint32_t operation = op;
        std::memcpy(message, &header, sizeof header);
        std::memcpy(message + NLMSG_HDRLEN, &connector, sizeof connector);
        std::memcpy(message + NLMSG_HDRLEN + sizeof(cn_msg), &operation, sizeof operation);
        if (filtered)
            std::memcpy(message + NLMSG_HDRLEN + sizeof(cn_msg) + sizeof operation, &wanted,
                        sizeof wanted);
        if (::send(fd_.get(), message, header.nlmsg_len, 0) < 0) return 0;
        return connector.ack;
    }

    // The answer is queued before send() returns; the wait only covers a slow scheduler.
    static constexpr int kAnswerWaitMs = 100;

    UniqueFd fd_;
    std::string buffer_;
    bool broken_ = false;
    // Numbers of this process's own, so that another listener's answer is not taken for ours;
    // odd, so that no answer (one more than a request's) is among them.
    std::uint32_t nextAck_ = (static_cast<std::uint32_t>(::getpid()) << 8) | 1;
};

}  // namespace

struct LinuxProcessQuery::Cache {
    explicit Cache(int rereadEvery) : rereadEvery(std::max(1, rereadEvery)) {}

    void closeAll() {
        for (auto& [pid, e] : entries) {
            e.comm.reset();
            e.cmdline.reset();
            e.status.reset();
        }
    }

    bool keep = false;
    bool eventsAllowed = true;
    std::unique_ptr<NameChanges> changes;  // while files are kept, where the events can be had
    bool readAllNames = true;  // the events have not yet covered every name the cache holds
    std::unordered_map<int, Entry> entries;
    Spare spare{0};
    std::uint64_t listings = 0;
    const int rereadEvery;
    std::optional<bool> kthreaddVisible;  // whether pid 2 of this tree is the kernel's kthreadd

    int held() const {
        int count = 0;
        for (const auto& [pid, e] : entries) count += openFileCount(e);
        return count;
    }

    bool statSaysKernelThread(Reader& reader, int pid) {
        auto text = reader.read(pid, "stat", nullptr);
        if (!text) return false;
        auto stat = procfs::parseStat(*text);
        return stat && stat->isKernelThread();
    }

    // Every kernel thread but kthreadd is its child, so one read of kthreadd's children names them
    // all. Null when that cannot be relied on; then each new pid's stat flags tell.
    std::optional<std::vector<int>> kernelThreadPids(Reader& reader) {
        if (!kthreaddVisible) kthreaddVisible = statSaysKernelThread(reader, 2);
        if (!*kthreaddVisible) return std::nullopt;
        auto text = reader.read(2, "task/2/children", nullptr);
        if (!text) return std::nullopt;
        std::vector<int> pids = procfs::parsePidList(*text);
        pids.push_back(2);
        std::sort(pids.begin(), pids.end());
        return pids;
    }
};

namespace {

bool dropHeldFiles(LinuxProcessQuery::Cache& cache) {
    const int held = cache.held();
    if (held == 0) return false;
    cache.closeAll();
    // The rest of the program needs more than was thought: half of what was held is left to it.
    cache.spare = held / 2;
    return true;
}

class LinuxConnection : public Connection {
  public:
    LinuxConnection(std::shared_ptr<LinuxProcessQuery::Cache> cache, DirPtr root)
        : cache_(std::move(cache)), root_(std::move(root)) {}

    std::vector<std::string> listProcesses() override {
        if (names_) return *names_;
        // Someone waits for this listing, so its first reads may run on several threads.
        threadsAllowed_ = true;
        ensureListed();
        LinuxProcessQuery::Cache& cache = *cache_;
        Reader reader(rootFd(), cache.spare, &cache);
        std::vector<std::string> names;
        names.reserve(items_.size());
        for (const Item& item : items_) {
            auto it = cache.entries.find(item.pid);
            if (it == cache.entries.end() || it->second.inode != item.inode) continue;
            Entry& e = it->second;
            // A name read from stat in this listing came with the state; any other needs it.
            if (e.stateListing != listing_) {
                auto text = reader.read(item.pid, "stat", nullptr);
                auto stat = text ? procfs::parseStat(*text) : std::nullopt;
                if (!stat) continue;
                e.ended = procfs::hasEnded(stat->state);
            }
            if (!e.ended) names.push_back(item.name);
        }
        names_ = names;
        return names;
    }

    std::vector<ProcessRecord> instancesByName(std::string_view name) override {
        ensureListed();
        std::vector<ProcessRecord> records;
        LinuxProcessQuery::Cache& cache = *cache_;
        Reader reader(rootFd(), cache.spare, &cache);
        for (const Item& item : items_) {
            if (item.name != name) continue;
            auto it = cache.entries.find(item.pid);
            // A later connection found another process under this pid: ours has ended.
            if (it == cache.entries.end() || it->second.inode != item.inode) continue;
            Entry& e = it->second;
            auto text = reader.read(item.pid, "status", &e.status);
            if (!text) continue;
            auto status = procfs::parseStatus(*text);
            if (!status || status->kthread.value_or(false) || procfs::hasEnded(status->state))
                continue;
            // The status names the process as it is now: one that has taken another name since
            // its name was read is no instance of this one, and its name is read anew.
            if (status->name != std::string_view(item.name).substr(0, procfs::kCommLength)) {
                e.firstListing = cache.listings;
                continue;
            }
            // The start time of a process never changes, so one read serves every tick.
            if (e.startTime == 0) {
                auto stat = reader.read(item.pid, "stat", nullptr);
                auto parsed = stat ? procfs::parseStat(*stat) : std::nullopt;
                if (parsed) e.startTime = parsed->startTime;
            }
            procinfo::ProcessRecord& r = records.emplace_back();
            r.pid = item.pid;
            r.name = item.name;
            r.startTime = e.startTime;
            r.figures[Metric::Memory] = status->residentBytes;
            r.figures[Metric::PeakMemory] = status->peakResidentBytes;
            r.figures[Metric::Threads] = status->threads;
        }
        return records;
    }

  private:
    struct Item {
        int pid;
        std::uint64_t inode;
        std::string name;
    };

    int rootFd() const { return ::dirfd(root_.get()); }

    void ensureListed() {
        if (listed_) return;
        listed_ = true;
        LinuxProcessQuery::Cache& cache = *cache_;
        Reader reader(rootFd(), cache.spare, &cache);
        const std::uint64_t listing = ++cache.listings;
        listing_ = listing;

        // Taken before the directory is read: a process that execs later is named at the next
        // listing, and until then its status tells that its name is no longer the one read.
        std::vector<int> renamed;
        const bool byEvents = cache.changes != nullptr;
        const bool readAll = !byEvents || !cache.changes->take(renamed) || cache.readAllNames;
        if (byEvents) cache.readAllNames = false;
        // Names are read at every listing again from the next one on, through held files.
        if (byEvents && cache.changes->broken()) cache.changes.reset();
        std::sort(renamed.begin(), renamed.end());

        struct Found {
            int pid;
            std::uint64_t inode;
            bool isNew;
            Entry* entry;
        };
        std::vector<Found> found;
        bool anyNew = false;
        ::rewinddir(root_.get());
        while (dirent* d = ::readdir(root_.get())) {
            std::string_view dname(d->d_name);
            int pid = 0;
            auto [end, ec] = std::from_chars(dname.data(), dname.data() + dname.size(), pid);
            if (ec != std::errc{} || end != dname.data() + dname.size() || pid <= 0) continue;
            // Entries do not move when the map grows, so the pointer stays good.
            Entry& e = cache.entries[pid];
            if (e.listing == listing) continue;
            auto inode = static_cast<std::uint64_t>(d->d_ino);
            bool isNew = e.listing == 0 || e.inode != inode;
            e.listing = listing;
            found.push_back({pid, inode, isNew, &e});
            anyNew = anyNew || isNew;
        }

        // Read after the directory, so that every kernel thread it showed is among the children.
        std::optional<std::vector<int>> kernelPids;
        if (anyNew) kernelPids = cache.kernelThreadPids(reader);

        NameWork toRead;
        for (const Found& f : found) {
            Entry& e = *f.entry;
            if (f.isNew) {
                reader.release(e);
                e.startTime = 0;
                e.inode = f.inode;
                e.firstListing = listing;
                // A listing that reads stat anyway learns it there.
                e.kernelThread =
                    kernelPids ? std::binary_search(kernelPids->begin(), kernelPids->end(), f.pid)
                    : threadsAllowed_ ? false
                                      : cache.statSaysKernelThread(reader, f.pid);
            }
            if (e.kernelThread) continue;
            bool young = listing - e.firstListing < kYoungListings;
            bool due = (listing + static_cast<std::uint64_t>(f.pid)) %
                           static_cast<std::uint64_t>(cache.rereadEvery) ==
                       0;
            if (!readAll) {
                // New here, or found under another name by the last listing's status read.
                young = listing - e.firstListing < 2;
                due = std::binary_search(renamed.begin(), renamed.end(), f.pid);
            }
            if (young || due || e.unreadable || e.name.empty()) toRead.emplace_back(f.pid, &e);
        }
        std::size_t opens = 0;
        for (const auto& [pid, e] : toRead) opens += e->comm ? 0 : 1;
        std::ptrdiff_t spare = cache.spare.load();
        growDescriptorTable(
            rootFd(),
            std::min(opens, static_cast<std::size_t>(std::max<std::ptrdiff_t>(spare, 0))));
        // A listing for a person reads stat for the new pids, which tells the name and whether
        // the process has ended in one read. A tick reads comm, shorter to make, and with the
        // events it holds none: a name is read again only when they name its pid.
        const NameRead way{.hold = !byEvents, .fromStat = threadsAllowed_, .listing = listing};
        // A tick costs CPU beside the process it watches, not a person's wait: it reads on this
        // thread alone. Threads would also race to drop held files when descriptors run out.
        if (threadsAllowed_ && !cache.keep)
            readNamesInParallel(toRead, rootFd(), cache.spare, way);
        else
            readNames(toRead, 0, toRead.size(), rootFd(), cache.spare, way, &cache);

        items_.reserve(found.size());
        for (const Found& f : found) {
            Entry& e = *f.entry;
            if (e.kernelThread) continue;
            if (e.unreadable) {
                reader.release(e);
                continue;
            }
            items_.push_back({f.pid, f.inode, e.name});
        }

        // Pids gone from the directory: their descriptors close as the entries go.
        std::erase_if(cache.entries, [&](const auto& kv) {
            if (kv.second.listing == listing) return false;
            cache.spare += openFileCount(kv.second);
            return true;
        });
        auto byPid = [](const Item& a, const Item& b) { return a.pid < b.pid; };
        if (!std::is_sorted(items_.begin(), items_.end(), byPid))
            std::sort(items_.begin(), items_.end(), byPid);
    }

    std::shared_ptr<LinuxProcessQuery::Cache> cache_;
    DirPtr root_;
    std::optional<std::vector<std::string>> names_;  // this connection's one view of them
    std::uint64_t listing_ = 0;                      // the cache's number of this listing
    bool listed_ = false;
    bool threadsAllowed_ = false;
    std::vector<Item> items_;
};

}  // namespace

LinuxProcessQuery::LinuxProcessQuery(std::string procRoot, int rereadEvery, NameEvents events)
    : root_(std::move(procRoot)), cache_(std::make_shared<Cache>(rereadEvery)) {
    // The events name pids of the first pid namespace, which only the system's /proc lists.
    cache_->eventsAllowed = events == NameEvents::WhereAvailable && root_ == "/proc";
}

LinuxProcessQuery::~LinuxProcessQuery() {
    settle();
}

ConnectResult LinuxProcessQuery::connect() {
    if (listing_.joinable()) {
        listing_.join();
        return std::exchange(started_, {});
    }
    return connectNow();
}

ConnectResult LinuxProcessQuery::connectNow() {
    DirPtr dir(::opendir(root_.c_str()));
    if (!dir && errno == EMFILE && dropHeldFiles(*cache_)) dir.reset(::opendir(root_.c_str()));
    if (!dir) return {nullptr, std::strerror(errno)};
    return {std::make_unique<LinuxConnection>(cache_, std::move(dir)), {}};
}

bool LinuxProcessQuery::startListing(std::function<void()> ready) {
    settle();
    try {
        listing_ = std::thread([this, ready = std::move(ready)] {
            started_ = connectNow();
            if (started_.connection) started_.connection->listProcesses();
            if (ready) ready();
        });
    } catch (const std::system_error&) {
        // No thread to spare: the listing is taken when it is asked for.
        return false;
    }
    return true;
}

bool LinuxProcessQuery::listingPending() const {
    return listing_.joinable();
}

void LinuxProcessQuery::settle() {
    if (!listing_.joinable()) return;
    listing_.join();
    started_ = {};
}

void LinuxProcessQuery::setKeepFilesOpen(bool keep) {
    settle();
    cache_->closeAll();
    cache_->keep = keep;
    cache_->spare = keep ? descriptorBudget() : 0;
    cache_->changes.reset();
    if (keep && cache_->eventsAllowed) cache_->changes = NameChanges::open();
    cache_->readAllNames = true;
}

int LinuxProcessQuery::heldFiles() const {
    return listing_.joinable() ? 0 : cache_->held();
}

bool LinuxProcessQuery::namesByEvents() const {
    return !listing_.joinable() && cache_->changes != nullptr;
}

std::unique_ptr<ProcessQuery> makeSystemProcessQuery() {
    return std::make_unique<LinuxProcessQuery>("/proc");
}

}  // namespace procinfo
