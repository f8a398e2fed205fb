#include "procinfo/linux/linux_process_query.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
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
    std::uint64_t inode = 0;  // of <root>/<pid>; a new one means the pid now names a new process
    bool kernelThread = false;
    std::uint64_t listing = 0;  // the listing that last saw this pid
    UniqueFd comm;
    UniqueFd cmdline;  // open only while comm is cut at 15 bytes
    UniqueFd status;   // open once the process matched a name
};

int openFileCount(const Entry& e) {
    return (e.comm ? 1 : 0) + (e.cmdline ? 1 : 0) + (e.status ? 1 : 0);
}

// Only the first field of cmdline is needed, and PATH_MAX bounds it in practice.
constexpr std::size_t kCmdlinePrefix = 4096;

bool isRetryable(int err) {
    return err == EINTR || err == EAGAIN;
}

}  // namespace

struct LinuxProcessQuery::Cache {
    Cache() {
        rlimit limit{};
        // Half the descriptor limit, so that the rest of the program never runs short.
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            fileBudget = static_cast<std::size_t>(limit.rlim_cur / 2);
    }

    std::unordered_map<int, Entry> entries;
    std::size_t openFiles = 0;
    std::size_t fileBudget = 1 << 16;
    std::uint64_t listings = 0;
    std::optional<bool> kthreaddVisible;  // whether pid 2 of this tree is the kernel's kthreadd
    std::string buffer;

    void release(Entry& e) {
        openFiles -= static_cast<std::size_t>(openFileCount(e));
        e.comm.reset();
        e.cmdline.reset();
        e.status.reset();
    }

    void closeSlot(UniqueFd& slot) {
        if (!slot) return;
        slot.reset();
        --openFiles;
    }

    // Reads <pid>/<file> from offset 0, through the descriptor kept in `slot` if there is one;
    // otherwise the file is opened and, budget allowing, kept there. Null when the file cannot be
    // read, which for a process that has ended is ENOENT at open or ESRCH at read.
    std::optional<std::string_view> read(int rootFd, int pid, const char* file, UniqueFd* slot,
                                         std::size_t limit = 0) {
        if (slot && *slot) {
            if (auto text = readAt0(slot->get(), limit)) return text;
            closeSlot(*slot);
            return std::nullopt;
        }
        char path[64];
        auto [end, ec] = std::to_chars(path, path + 24, pid);
        *end++ = '/';
        std::size_t fileLength = std::strlen(file);
        std::memcpy(end, file, fileLength + 1);

        UniqueFd fd(::openat(rootFd, path, O_RDONLY | O_CLOEXEC));
        if (!fd) return std::nullopt;
        auto text = readAt0(fd.get(), limit);
        if (text && slot && openFiles < fileBudget) {
            *slot = std::move(fd);
            ++openFiles;
        }
        return text;
    }

    // The whole file, or its first `limit` bytes when limit is not 0. These files are produced
    // at each read, so a read shorter than asked for is the end of them.
    std::optional<std::string_view> readAt0(int fd, std::size_t limit) {
        std::size_t want = limit != 0 ? limit : 4096;
        if (buffer.size() < want) buffer.resize(want);
        std::size_t size = 0;
        for (;;) {
            ssize_t n =
                ::pread(fd, buffer.data() + size, buffer.size() - size, static_cast<off_t>(size));
            if (n < 0) {
                if (isRetryable(errno)) continue;
                return std::nullopt;
            }
            size += static_cast<std::size_t>(n);
            if (size < buffer.size() || limit != 0) break;
            buffer.resize(buffer.size() * 2);
        }
        return std::string_view(buffer.data(), size);
    }

    bool readsAsKernelThread(int rootFd, int pid) {
        auto text = read(rootFd, pid, "stat", nullptr);
        if (!text) return false;
        auto stat = procfs::parseStat(*text);
        return stat && stat->isKernelThread();
    }

    // Every kernel thread but kthreadd is its child, so one read of kthreadd's children names them
    // all. Null when that cannot be relied on; then each new pid's stat flags tell.
    std::optional<std::vector<int>> kernelThreadPids(int rootFd) {
        if (!kthreaddVisible) kthreaddVisible = readsAsKernelThread(rootFd, 2);
        if (!*kthreaddVisible) return std::nullopt;
        auto text = read(rootFd, 2, "task/2/children", nullptr);
        if (!text) return std::nullopt;
        std::vector<int> pids = procfs::parsePidList(*text);
        pids.push_back(2);
        std::sort(pids.begin(), pids.end());
        return pids;
    }
};

namespace {

class LinuxConnection : public Connection {
  public:
    LinuxConnection(std::shared_ptr<LinuxProcessQuery::Cache> cache, DirPtr root)
        : cache_(std::move(cache)), root_(std::move(root)) {}

    std::vector<std::string> listProcesses() override {
        ensureListed();
        std::vector<std::string> names;
        names.reserve(items_.size());
        for (const Item& item : items_) names.push_back(item.name);
        return names;
    }

    std::vector<ProcessRecord> instancesByName(std::string_view name) override {
        ensureListed();
        std::vector<ProcessRecord> records;
        LinuxProcessQuery::Cache& cache = *cache_;
        for (const Item& item : items_) {
            if (item.name != name) continue;
            auto it = cache.entries.find(item.pid);
            // A later connection found another process under this pid: ours has ended.
            if (it == cache.entries.end() || it->second.inode != item.inode) continue;
            auto text = cache.read(rootFd(), item.pid, "status", &it->second.status);
            if (!text) continue;
            auto status = procfs::parseStatus(*text);
            if (!status || status->kthread.value_or(false)) continue;
            records.push_back({item.pid, item.name, status->residentBytes,
                               status->peakResidentBytes, status->threads});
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
        const std::uint64_t listing = ++cache.listings;

        struct Found {
            int pid;
            std::uint64_t inode;
        };
        std::vector<Found> found;
        bool anyNew = false;
        ::rewinddir(root_.get());
        while (dirent* d = ::readdir(root_.get())) {
            std::string_view dname(d->d_name);
            int pid = 0;
            auto [end, ec] = std::from_chars(dname.data(), dname.data() + dname.size(), pid);
            if (ec != std::errc{} || end != dname.data() + dname.size() || pid <= 0) continue;
            found.push_back({pid, static_cast<std::uint64_t>(d->d_ino)});
            auto it = cache.entries.find(pid);
            if (it == cache.entries.end() || it->second.inode != found.back().inode) anyNew = true;
        }

        // Read after the directory, so that every kernel thread it showed is among the children.
        std::optional<std::vector<int>> kernelPids;
        if (anyNew) kernelPids = cache.kernelThreadPids(rootFd());

        items_.reserve(found.size());
        std::string comm;
        for (const Found& f : found) {
            Entry& e = cache.entries[f.pid];
            if (e.listing == 0 || e.inode != f.inode) {
                cache.release(e);
                e.inode = f.inode;
                e.kernelThread =
                    kernelPids ? std::binary_search(kernelPids->begin(), kernelPids->end(), f.pid)
                               : cache.readsAsKernelThread(rootFd(), f.pid);
            }
            e.listing = listing;
            if (e.kernelThread) continue;

            auto commText = cache.read(rootFd(), f.pid, "comm", &e.comm);
            if (!commText) {
                cache.release(e);
                continue;
            }
            comm.assign(procfs::parseComm(*commText));
            if (comm.size() != procfs::kCommLength) {
                cache.closeSlot(e.cmdline);
                items_.push_back({f.pid, f.inode, comm});
                continue;
            }
            auto cmdline = cache.read(rootFd(), f.pid, "cmdline", &e.cmdline, kCmdlinePrefix);
            items_.push_back(
                {f.pid, f.inode, procfs::processName(comm, cmdline.value_or(std::string_view{}))});
        }

        // Pids gone from the directory: their descriptors close as the entries go.
        std::erase_if(cache.entries, [&](const auto& kv) {
            if (kv.second.listing == listing) return false;
            cache.openFiles -= static_cast<std::size_t>(openFileCount(kv.second));
            return true;
        });
        if (!std::is_sorted(items_.begin(), items_.end(),
                            [](const Item& a, const Item& b) { return a.pid < b.pid; }))
            std::sort(items_.begin(), items_.end(),
                      [](const Item& a, const Item& b) { return a.pid < b.pid; });
    }

    std::shared_ptr<LinuxProcessQuery::Cache> cache_;
    DirPtr root_;
    bool listed_ = false;
    std::vector<Item> items_;
};

}  // namespace

LinuxProcessQuery::LinuxProcessQuery(std::string procRoot)
    : root_(std::move(procRoot)), cache_(std::make_shared<Cache>()) {}

LinuxProcessQuery::~LinuxProcessQuery() = default;

ConnectResult LinuxProcessQuery::connect() {
    DirPtr dir(::opendir(root_.c_str()));
    if (!dir) return {nullptr, std::strerror(errno)};
    return {std::make_unique<LinuxConnection>(cache_, std::move(dir)), {}};
}

std::unique_ptr<ProcessQuery> makeSystemProcessQuery() {
    return std::make_unique<LinuxProcessQuery>("/proc");
}

}  // namespace procinfo
