#pragma once

#include <functional>
#include <string>

#include "about/registry.h"

namespace about {

inline constexpr const char* kSysInfoUnavailable = "System Information Is Unavailable At This Time";

// What StartSysInfo reaches the machine through.
struct SysInfoServices {
    Registry& registry;
    // Starts a command line; false, or an exception, when nothing could be started.
    std::function<bool(const std::string& commandLine)> run;
    std::function<bool(const std::string& path)> fileExists;
    std::function<void(const std::string& text, const std::string& caption)> message;
};

// Starts the system-information tool named by the registry, or tells the user it is unavailable.
void StartSysInfo(const SysInfoServices& services);

// True for an existing file that is not a directory; never throws.
bool fileExists(const std::string& path);

}  // namespace about
