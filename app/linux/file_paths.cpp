#include "app/file_paths.h"

#include <filesystem>

#include "app/app_info.h"

namespace app {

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
    if (fs::equivalent(first, second, error)) return true;
    // What does not exist yet may still lie in one folder reached two ways.
    const auto resolved = [](const fs::path& path) {
        std::error_code ignored;
        fs::path real = fs::weakly_canonical(path, ignored);
        return ignored ? path.lexically_normal() : real;
    };
    return resolved(first) == resolved(second);
}

}  // namespace app
