#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

// What the record file and the journal both need of the system: checked writes and syncs.
namespace monitor::posix {

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    Fd(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now, so that a late write error (NFS reports them at close) is seen; 0 or errno.
    int close() {
        int result = ::close(std::exchange(fd_, -1));
        return result == 0 || errno == EINTR ? 0 : errno;
    }

  private:
    int fd_;
};

// Every byte, or the errno that stopped it; a write shorter than asked for is only progress.
inline int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

inline int syncData(int fd) {
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// A new or removed name is durable once its folder is. A folder that cannot be opened (one the
// user may write to but not read) is made durable with its whole file system, through `inside`,
// a file in it, when one is given. 0, or the reason it could not be done.
inline int syncFolder(const std::string& folder, const std::string& inside = {}) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) return ::fsync(dir.get()) == 0 ? 0 : errno;
    const int error = errno;
    if (inside.empty()) return error;
    int fd = ::open(inside.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fd = ::open(inside.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    Fd file(fd);
    if (!file) return error;
    return ::syncfs(file.get()) == 0 ? 0 : errno;
}

}  // namespace monitor::posix
