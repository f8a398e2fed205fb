#include "app/file_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/app_info.h"

namespace app {
namespace {

// Where a file written at `path` lands: the path with its folders resolved and its links
// followed, a last link too whose target does not exist yet, since opening the link to write
// makes that target.
std::filesystem::path writtenPath(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    // As many links as the kernel follows before it gives up with ELOOP.
    constexpr int kMostLinks = 40;
    fs::path current = path;
    for (int links = 0; links < kMostLinks; ++links) {
        std::error_code error;
        fs::path real = fs::canonical(current, error);
        if (!error) return real;
        fs::path folder = fs::weakly_canonical(current.parent_path(), error);
        if (error) return current.lexically_normal();
        const fs::path name = folder / current.filename();
        const fs::path target = fs::read_symlink(name, error);
        // Not a link: a file not made yet.
        if (error) return name.lexically_normal();
        current = target.is_absolute() ? target : folder / target;
    }
    // A loop of links: nothing can be written through it.
    return path.lexically_normal();
}

// An environment variable's value, empty when it is not set.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The folder a line of user-dirs.dirs names: "$HOME/yyy" or "/yyy", quoted, as xdg-user-dirs
// writes it; any other form is none.
std::string userDirOfLine(std::string_view line, std::string_view key) {
    if (!line.starts_with(key) || line.substr(key.size()).substr(0, 2) != "=\"") return {};
    std::string_view value = line.substr(key.size() + 2);
    const std::size_t end = value.find('"');
    if (end == std::string_view::npos) return {};
    value = value.substr(0, end);
    if (value.starts_with("$HOME")) {
        const std::string home = homeFolder();
        if (home.empty()) return {};
        return home + std::string(value.substr(5));
    }
    return value.starts_with('/') ? std::string(value) : std::string();
}

}  // namespace

std::string documentsFolder() {
    std::string config = environment("XDG_CONFIG_HOME");
    if (!isAbsolutePath(config)) {
        const std::string home = homeFolder();
        if (home.empty()) return {};
        config = joinPath(home, ".config");
    }
    std::ifstream dirs(joinPath(config, "user-dirs.dirs"));
    std::string found;
    // The last line that sets it counts, as the file is read by the shell.
    for (std::string line; std::getline(dirs, line);)
        if (std::string folder = userDirOfLine(line, "XDG_DOCUMENTS_DIR"); !folder.empty())
            found = std::move(folder);
    return found;
}

std::string homeFolder() {
    return environment("HOME");
}

FolderCheck checkFolderTakesFiles(std::string_view folder) {
    const std::string path(folder.empty() ? "." : folder);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return {FolderAccess::Missing};
        if (errno == ENOTDIR) return {FolderAccess::NotAFolder};
        return {FolderAccess::TakesNoFiles, errno};
    }
    if (!S_ISDIR(info.st_mode)) return {FolderAccess::NotAFolder};
    // A name of its own per try: another program's probe, or a file of that name, is left be.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string probe = joinPath(
            path, ".tessvane-probe-" + std::to_string(::getpid()) + "-" + std::to_string(attempt));
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {FolderAccess::TakesNoFiles, errno};
        }
        ::close(fd);
        ::unlink(probe.c_str());
        return {FolderAccess::TakesFiles};
    }
    return {FolderAccess::TakesNoFiles, EEXIST};
}

std::string executableFolder() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return currentFolder();
    return exe.parent_path().string();
}

std::string currentFolder() {
    std::error_code error;
    return std::filesystem::current_path(error).string();
}

bool isAbsolutePath(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (path.empty() || path.back() != '/') path += '/';
    return path.append(name);
}

bool samePath(std::string_view a, std::string_view b) {
    namespace fs = std::filesystem;
    const fs::path first{std::string(a)};
    const fs::path second{std::string(b)};
    std::error_code error;
    // Existing files by device and inode, so hard links and every spelling are one file.
    if (fs::equivalent(first, second, error)) return true;
    return writtenPath(first) == writtenPath(second);
}

std::string parentFolder(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    return std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
}

}  // namespace app
