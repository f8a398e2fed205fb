/*
 * Answers registry calls on Linux from a search of the directories in PATH. openKey accepts a
 * single key and hands out a numbered handle, which queryValue and closeKey check against the set
 * of open handles. The search runs anew for each query that reaches it, over the path text that
 * machineRegistry took from the environment when it built the object.
 */
#include "about/linux/machine_registry.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace about {
namespace {

constexpr std::string_view kMsinfoKey = "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO";
constexpr std::string_view kPathValue = "PATH";

// Registry key and value names compare without regard to case.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Directories usually carry the execute bit too, so access alone would accept them. A file that
// cannot be examined counts as absent instead of throwing.
bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> findSysInfoProgram(std::string_view searchPath) {
    // Preference outranks directory order: "hardinfo2" in the last directory wins over "hardinfo"
    // in the first.
    for (std::string_view program : kSysInfoPrograms) {
        std::string_view rest = searchPath;
        while (true) {
            std::size_t colon = rest.find(':');
            // Without a further colon the count is npos, which takes the whole rest:
            // "/usr/bin:/bin" yields "/usr/bin", then "/bin".
            std::filesystem::path folder(rest.substr(0, colon));
            if (folder.is_absolute()) {
                std::filesystem::path candidate = folder / program;
                if (isExecutableFile(candidate)) return candidate.lexically_normal().string();
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return std::nullopt;
}

long MachineRegistry::openKey(RegHandle root, const std::string& subKey, std::uint32_t,
                              std::uint32_t, RegHandle& key) {
    if (root != kHKeyLocalMachine || !sameName(subKey, kMsinfoKey)) {
        key = 0;
        return kErrorFileNotFound;
    }
    // Numbers count up from 1 and are not handed out again, so a closed handle stays invalid and 0
    // is free to mean failure.
    key = next_++;
    open_.insert(key);
    return kErrorSuccess;
}

long MachineRegistry::queryValue(RegHandle key, const std::string& name, std::uint32_t& type,
                                 unsigned char* data, std::uint32_t& size) {
    if (!open_.contains(key)) return kErrorInvalidHandle;
    if (!sameName(name, kPathValue)) return kErrorFileNotFound;
    std::optional<std::string> program = findSysInfoProgram(searchPath_);
    if (!program) return kErrorFileNotFound;

    const std::string& text = *program;
    // `size` carries the capacity in and the needed size out, so the capacity is saved before it
    // is overwritten.
    std::uint32_t capacity = size;
    type = kRegSz;
    // The terminating zero counts as data: "/usr/bin/hardinfo" has 17 characters and reports 18.
    size = static_cast<std::uint32_t>(text.size() + 1);
    if (!data) return kErrorSuccess;
    if (capacity < size) return kErrorMoreData;
    std::memcpy(data, text.c_str(), size);
    return kErrorSuccess;
}

long MachineRegistry::closeKey(RegHandle key) {
    return open_.erase(key) ? kErrorSuccess : kErrorInvalidHandle;
}

std::unique_ptr<Registry> machineRegistry() {
    // getenv gives null for an unset variable, from which a std::string must not be built.
    const char* path = std::getenv("PATH");
    return std::make_unique<MachineRegistry>(path ? path : "");
}

}  // namespace about
