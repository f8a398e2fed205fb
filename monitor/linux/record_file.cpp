#include "monitor/record_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "app/file_paths.h"
#include "app/system_error_text.h"
#include "monitor/linux/posix_io.h"

namespace monitor {
namespace {

using posix::Fd;
using posix::syncData;
using posix::writeAll;

SaveResult failure(int code) {
    return {false, app::systemErrorText(code)};
}

SaveResult failure(std::string text) {
    return {false, std::move(text)};
}

// The whole size up front: a full disk then refuses the record before anything is written.
// File systems that cannot reserve (a few network ones) are written without it.
int reserve(int fd, std::uint64_t size) {
    if (size == 0) return 0;
    int result;
    do {
        result = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    } while (result == EINTR);
    return result;
}

bool reservationUnsupported(int code) {
    return code == EOPNOTSUPP || code == EINVAL;
}

std::string baseNameOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t newFileMode() {
    // umask can only be read by setting it; the record is saved on the window's thread, and
    // nothing else in the program creates files meanwhile.
    mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

SaveResult sizeMismatch(off_t got, std::uint64_t want) {
    return failure("写入后的文件大小不对（应为 " + std::to_string(want) + " 字节，实为 " +
                   std::to_string(got) + " 字节）");
}

// A pipe whose reader has gone answers with SIGPIPE, which would end the program: it is held
// back while writing and taken off again, so the write reports EPIPE instead.
class SigpipeHeld {
  public:
    SigpipeHeld() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    }
    ~SigpipeHeld() {
        if (!wasPending_) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            timespec none{};
            while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

  private:
    sigset_t old_;
    bool wasPending_ = false;
};

// A pipe or a device takes the record as a stream; it is never replaced by a regular file.
int writePieces(int fd, const RecordBytes& bytes) {
    return bytes.pieces([fd](std::string_view piece) { return writeAll(fd, piece); });
}

// The temporary files of saves are named so, and locked while their save runs: one that is
// unlocked and not new is what a save killed midway left, and the next save beside it removes it.
constexpr std::string_view kTemporaryMark = ".tvsave-";
constexpr int kTemporaryRandom = 6;  // the X's mkostemp replaces
constexpr std::time_t kTemporaryGraceSeconds = 60;

bool isTemporaryName(std::string_view name) {
    if (name.size() < 2 + kTemporaryMark.size() + kTemporaryRandom || name.front() != '.')
        return false;
    return name.substr(name.size() - kTemporaryRandom - kTemporaryMark.size(),
                       kTemporaryMark.size()) == kTemporaryMark;
}

// Removes what saves killed midway left in `folder`: only files of this program's naming, owned by
// this user, that no save holds and that are older than a save takes to lock its file.
void removeAbandonedTemporaries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int dirFd = ::dirfd(dir);
    const std::time_t now = std::time(nullptr);
    while (dirent* d = ::readdir(dir)) {
        if (!isTemporaryName(d->d_name)) continue;
        Fd fd(::openat(dirFd, d->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!fd) continue;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            st.st_nlink != 1 || now - st.st_mtime < kTemporaryGraceSeconds)
            continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Still the same file under that name: nothing renamed it away meanwhile.
        struct stat named {};
        if (::fstatat(dirFd, d->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_ino == st.st_ino && named.st_dev == st.st_dev)
            ::unlinkat(dirFd, d->d_name, 0);
    }
    ::closedir(dir);
}

// Gives `from` the name `to` unless a file has that name already.
int renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a second link fails as well when the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

SaveResult writeThrough(const std::string& path, const RecordBytes& bytes) {
    // Without a reader a pipe would hold the window forever; O_NONBLOCK makes that ENXIO.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return failure(errno);
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    {
        SigpipeHeld held;
        if (int error = writePieces(fd.get(), bytes)) return failure(error);
    }
    // Pipes and most devices have nothing to sync.
    if (int error = syncData(fd.get()); error != 0 && error != EINVAL && error != EROFS)
        return failure(error);
    if (int error = fd.close()) return failure(error);
    return {true, {}, true};
}

// The existing file itself takes the record: its old content stays until the space for the
// whole record is reserved, so a full disk refuses the save without touching it.
SaveResult writeInPlace(const std::string& path, const RecordBytes& bytes) {
    // Read and write where the file allows it: on a file system without fallocate, glibc
    // reserves the space by reading each block first. A file the user may only write is opened
    // for writing alone.
    int opened = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (opened < 0 && errno == EACCES)
        opened = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    Fd fd(opened);
    if (!fd) return failure(errno);
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0) return failure(errno);
    if (int error = reserve(fd.get(), bytes.size)) {
        // A reservation cut short may have grown the file; what grew holds only zeros.
        struct stat after {};
        if (::fstat(fd.get(), &after) == 0 && after.st_size > before.st_size)
            (void)::ftruncate(fd.get(), before.st_size);
        return failure(error);
    }
    if (int error = writePieces(fd.get(), bytes)) return failure(error);
    if (static_cast<std::uint64_t>(before.st_size) > bytes.size &&
        ::ftruncate(fd.get(), static_cast<off_t>(bytes.size)) != 0)
        return failure(errno);
    if (int error = syncData(fd.get())) return failure(error);
    struct stat written {};
    if (::fstat(fd.get(), &written) != 0) return failure(errno);
    if (static_cast<std::uint64_t>(written.st_size) != bytes.size)
        return sizeMismatch(written.st_size, bytes.size);
    if (int error = fd.close()) return failure(error);
    return {true, {}};
}

struct Replaced {
    SaveResult result;
    bool noNewFile = false;  // the folder took no new file; the old one may still be written
};

// A new file beside the target, reserved, written, synced and checked, takes the target's place.
Replaced writeReplacing(const std::string& path, const struct stat* existing,
                        const RecordBytes& bytes, Overwrite overwrite) {
    const std::string folder = app::parentFolder(path);
    removeAbandonedTemporaries(folder);
    std::string base = baseNameOf(path);
    // The temporary name must fit in NAME_MAX beside its marks.
    if (base.size() > 200) base = "tessvane";
    std::string temporary =
        folder + "/." + base + std::string(kTemporaryMark) + std::string(kTemporaryRandom, 'X');
    Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) {
        int error = errno;
        bool closed = error == EACCES || error == EPERM || error == EROFS;
        return {failure(error), closed};
    }
    // Held until the file is renamed or removed: a save beside this one leaves it alone.
    (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
    auto abandon = [&](SaveResult result) {
        ::unlink(temporary.c_str());
        return Replaced{std::move(result)};
    };

    if (existing) {
        // Owner first: a change of owner clears the set-id bits that the mode then restores.
        if (::fchown(fd.get(), existing->st_uid, existing->st_gid) != 0)
            (void)::fchown(fd.get(), static_cast<uid_t>(-1), existing->st_gid);
        (void)::fchmod(fd.get(), existing->st_mode & 07777);
    } else {
        (void)::fchmod(fd.get(), newFileMode());
    }

    if (int error = reserve(fd.get(), bytes.size); error != 0 && !reservationUnsupported(error))
        return abandon(failure(error));
    if (int error = writePieces(fd.get(), bytes)) return abandon(failure(error));
    if (int error = syncData(fd.get())) return abandon(failure(error));
    struct stat written {};
    if (::fstat(fd.get(), &written) != 0) return abandon(failure(errno));
    if (static_cast<std::uint64_t>(written.st_size) != bytes.size)
        return abandon(sizeMismatch(written.st_size, bytes.size));
    // Unlocked from here, but just written: a save beside it leaves a file that new alone.
    if (int error = fd.close()) return abandon(failure(error));
    if (overwrite == Overwrite::Never) {
        if (int error = renameNoReplace(temporary, path)) return abandon(failure(error));
    } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return abandon(failure(errno));
    }

    // The record itself is already durable; its new name is once the folder is. The record is in
    // place, but a save that may not outlive a power cut is not told as done: its journal stays.
    if (int error = posix::syncFolder(folder, path)) return {failure(error)};
    return {{true, {}}};
}

// No write bit for anyone: the user's "leave this alone", which holds for root too.
bool readOnly(const struct stat& st) {
    return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

constexpr const char* kReadOnlyText = "这个文件是只读的，没有改动；请另选文件，或先去掉它的只读属性";

}  // namespace

SaveResult writeRecordFile(const std::string& path, const RecordBytes& bytes, Overwrite overwrite) {
    if (path.empty()) return failure(ENOENT);
    std::string target = path;
    if (overwrite == Overwrite::ReplaceName)
        return writeReplacing(target, nullptr, bytes, Overwrite::Allowed).result;
    if (overwrite == Overwrite::Never) {
        struct stat any {};
        if (::lstat(path.c_str(), &any) == 0) return failure(EEXIST);
        if (errno != ENOENT) return failure(errno);
        return writeReplacing(target, nullptr, bytes, overwrite).result;
    }
    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return failure(errno);

    if (exists) {
        struct stat link {};
        // A link keeps pointing at the file it names, which takes the record.
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            if (char* resolved = ::realpath(path.c_str(), nullptr)) {
                target = resolved;
                std::free(resolved);
            }
        }
        if (S_ISDIR(st.st_mode)) return failure(EISDIR);
        if (!S_ISREG(st.st_mode)) return writeThrough(target, bytes);
        if (readOnly(st)) return failure(kReadOnlyText);
        if (st.st_nlink > 1) return writeInPlace(target, bytes);
    }

    Replaced replaced = writeReplacing(target, exists ? &st : nullptr, bytes, overwrite);
    // The user may write the file but not the folder: the same file takes the record, in place.
    if (replaced.noNewFile && exists && ::access(target.c_str(), W_OK) == 0)
        return writeInPlace(target, bytes);
    return replaced.result;
}

}  // namespace monitor

namespace monitor {

NameHolder lookAtName(const std::string& path, std::size_t headBytes) {
    NameHolder holder;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        struct stat any {};
        // A dangling link is a name taken too.
        if (errno == ENOENT && ::lstat(path.c_str(), &any) != 0)
            holder.kind = NameHolder::Kind::Nothing;
        return holder;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || readOnly(st))
        return holder;
    holder.head.resize(headBytes);
    std::size_t got = 0;
    while (got < headBytes) {
        const ssize_t n = ::read(fd.get(), holder.head.data() + got, headBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    holder.head.resize(got);
    holder.kind = NameHolder::Kind::LoneFile;
    return holder;
}

bool othersMayChangeFolder(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return false;
    // Its owner may rename anything in it; so may anyone else who may write it, unless the
    // sticky bit keeps each to their own files, as in /tmp.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return true;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
}

FileState recordFileState(const std::string& path) {
    FileState state;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        state.known = errno == ENOENT || errno == ENOTDIR;
        return state;
    }
    state.exists = true;
    state.device = static_cast<std::uint64_t>(st.st_dev);
    state.inode = static_cast<std::uint64_t>(st.st_ino);
    state.size = static_cast<std::uint64_t>(st.st_size);
    state.modifiedNs =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return state;
}

}  // namespace monitor
