#include "app/file_paths.h"

#include <filesystem>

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

}  // namespace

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
