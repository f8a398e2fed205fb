#include "monitor/journal_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "app/file_paths.h"
#include "app/system_error_text.h"
#include "monitor/journal.h"
#include "monitor/linux/posix_io.h"

namespace monitor {
namespace {

using posix::Fd;
using posix::syncData;
using posix::syncFolder;
using posix::writeAll;

// Makes every missing folder of `path`, private to the user as state folders are.
int makeFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        if (slash == std::string::npos) return 0;
    }
}

// Journals say which file to write and what: a folder that another user owns or may write to
// could hold journals planted there, so it holds none of ours and none are taken from it.
// A link the user made to such a folder (state kept on another disk) serves as the folder; one
// that another user owns does not, whatever it leads to.
bool folderIsPrivate(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode) && (st.st_uid != ::geteuid() || ::stat(folder.c_str(), &st) != 0))
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

constexpr const char* kFolderNotPrivate = "文件夹不属于当前用户，或者其他用户也可以写入";

// The home folder the system has for the user, for a program started without HOME.
std::string passwordHome() {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/')
        return {};
    return found->pw_dir;
}

// Gives `staged` the name `path` unless a file has that name already.
int renameNoReplace(const std::string& staged, const std::string& path) {
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a second link fails as well when the name is taken.
    if (::link(staged.c_str(), path.c_str()) != 0) return errno;
    ::unlink(staged.c_str());
    return 0;
}

class LinuxJournalWriter : public JournalWriter {
  public:
    LinuxJournalWriter(Fd fd, std::string path, off_t size)
        : fd_(std::move(fd)), path_(std::move(path)), size_(size) {}

    bool append(std::string_view bytes, std::string& error) override {
        // The row and, past it, room for the mark of a journal that stops: a disk without room
        // for both takes neither, and the room kept past the last row takes the mark.
        int code = keepRoom(static_cast<off_t>(bytes.size()) + kMarkRoom);
        if (code == ENOSPC || code == EDQUOT) {
            error = app::systemErrorText(code);
            return false;
        }
        code = writeAll(fd_.get(), bytes);
        if (code == 0) code = syncData(fd_.get());
        if (code != 0) {
            // A part of a row would be read back as nothing, but the file is kept whole.
            (void)::ftruncate(fd_.get(), size_);
            error = app::systemErrorText(code);
            return false;
        }
        size_ += static_cast<off_t>(bytes.size());
        return true;
    }

    void endWith(std::string_view mark) override {
        // Written over what the failed append left, in space it took or kept, before the file
        // is cut: a cut first would give that space back to a full disk.
        const int flags = ::fcntl(fd_.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags & ~O_APPEND) != 0) return;
        if (::pwrite(fd_.get(), mark.data(), mark.size(), size_) ==
                static_cast<ssize_t>(mark.size()) &&
            ::ftruncate(fd_.get(), size_ + static_cast<off_t>(mark.size())) == 0)
            (void)syncData(fd_.get());
        (void)::fcntl(fd_.get(), F_SETFL, flags);
    }

    // Keeps `length` bytes of space from the end without growing the file, where the file
    // system can: 0, or why not.
    int keepRoom(off_t length) {
        return ::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, size_, length) == 0 ? 0 : errno;
    }

    static constexpr off_t kMarkRoom = 64;

    void remove() override {
        ::unlink(path_.c_str());
        (void)syncFolder(app::parentFolder(path_));
    }

    const std::string& path() const override { return path_; }

  private:
    Fd fd_;
    std::string path_;
    off_t size_;
};

class LinuxDeadJournal : public DeadJournal {
  public:
    LinuxDeadJournal(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
    const std::string& path() const override { return path_; }
    std::int64_t read(std::uint64_t offset, char* buffer, std::size_t size,
                      int& error) const override {
        for (;;) {
            ssize_t n = ::pread(fd_.get(), buffer, size, static_cast<off_t>(offset));
            if (n >= 0) return n;
            if (errno != EINTR) {
                error = errno;
                return -1;
            }
        }
    }
    bool remove() override { return ::unlink(path_.c_str()) == 0 || errno == ENOENT; }

  private:
    Fd fd_;
    std::string path_;
};

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string journalFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // The base directory rules take only an absolute path.
    if (state && state[0] == '/') return std::string(state) + "/tessvane";
    const char* home = std::getenv("HOME");
    std::string base = home && home[0] == '/' ? std::string(home) : passwordHome();
    // No home at all: no journal, rather than one in a folder that others share.
    if (base.empty()) return {};
    return base + "/.local/state/tessvane";
}

std::unique_ptr<JournalWriter> createJournal(const std::string& folder, const std::string& stem,
                                             std::string_view first, std::string& error) {
    if (int code = makeFolders(folder)) {
        error = app::systemErrorText(code);
        return nullptr;
    }
    if (!folderIsPrivate(folder)) {
        error = kFolderNotPrivate;
        return nullptr;
    }
    // Locked under a name no one looks for, then given its own: a copy of the program starting
    // meanwhile never sees it unlocked.
    // Two programs that start in the same instant have the same stem; the pid parts them.
    const std::string unique = stem + "-" + std::to_string(::getpid());
    const std::string path = folder + "/" + unique + std::string(kJournalSuffix);
    const std::string staged = folder + "/." + unique + ".new";
    Fd fd(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
    if (!fd) {
        error = app::systemErrorText(errno);
        return nullptr;
    }
    int code = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    if (code == 0) code = writeAll(fd.get(), first);
    if (code == 0) code = syncData(fd.get());
    // Never over another journal: its program's rows would be in none.
    if (code == 0) code = renameNoReplace(staged, path);
    if (code != 0) {
        ::unlink(staged.c_str());
        error = app::systemErrorText(code);
        return nullptr;
    }
    (void)syncFolder(folder);
    auto writer =
        std::make_unique<LinuxJournalWriter>(std::move(fd), path, static_cast<off_t>(first.size()));
    (void)writer->keepRoom(LinuxJournalWriter::kMarkRoom);
    return writer;
}

int journalCutError() {
    return EIO;
}

std::vector<std::unique_ptr<DeadJournal>> findDeadJournals(const std::string& folder) {
    std::vector<std::string> names;
    if (!folderIsPrivate(folder)) return {};
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* d = ::readdir(dir)) {
            std::string_view name(d->d_name);
            if (name.front() != '.' && endsWith(name, kJournalSuffix)) names.emplace_back(name);
        }
        ::closedir(dir);
    }
    // The names begin with the start time.
    std::sort(names.begin(), names.end());
    std::vector<std::unique_ptr<DeadJournal>> dead;
    for (const std::string& name : names) {
        std::string path = folder + "/" + name;
        Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!fd) continue;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A running program holds its own.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Its program may have saved and removed it between the open and the lock.
        if (::fstat(fd.get(), &st) != 0 || st.st_nlink == 0) continue;
        dead.push_back(std::make_unique<LinuxDeadJournal>(std::move(fd), path));
    }
    return dead;
}

}  // namespace monitor
