/*
 * Looks for the system-information tool in two registry places, runs what it finds and answers a
 * failure, std::exception included, with one message.
 */
#include "about/sys_info.h"

#include <exception>
#include <filesystem>

#include "app/app_info.h"

namespace about {
namespace {

constexpr const char* kMsinfoKey = "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO";
constexpr const char* kLocationKey = "SOFTWARE\\Microsoft\\Shared Tools Location";
constexpr const char* kProgramName = "\\MSINFO32.EXE";

bool tryStart(const SysInfoServices& services) {
    std::string KeyVal;
    // A PATH value that is found settles the matter: if running it fails, the second place is not
    // tried.
    if (GetKeyValue(services.registry, kHKeyLocalMachine, kMsinfoKey, "PATH", KeyVal)) {
        return services.run(KeyVal);
    }
    // This value is a folder, so "C:\Tools" is checked and run as "C:\Tools\MSINFO32.EXE".
    if (GetKeyValue(services.registry, kHKeyLocalMachine, kLocationKey, "MSINFO", KeyVal) &&
        services.fileExists(KeyVal + kProgramName)) {
        return services.run(KeyVal + kProgramName);
    }
    return false;
}

}  // namespace

void StartSysInfo(const SysInfoServices& services) {
    bool started = false;
    try {
        started = tryStart(services);
    } catch (const std::exception&) {
        started = false;
    }
    // Stands outside the try block, so an exception from the message itself reaches the caller.
    if (!started) services.message(kSysInfoUnavailable, app::applicationTitle());
}

bool fileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace about
