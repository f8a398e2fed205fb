#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "procinfo/process_query.h"

namespace procinfo {
namespace {

// The boot time in seconds after the epoch, from /proc/stat's btime line; 0 when unread. Read
// with stdio: streams would bring the C++ locale machinery into a program kept small.
std::time_t bootTime() {
    std::FILE* stat = std::fopen("/proc/stat", "re");
    if (stat == nullptr) return 0;
    // The lines before it can be longer than the buffer; their pieces hold only numbers.
    char line[256];
    long long seconds = 0;
    while (std::fgets(line, sizeof line, stat) != nullptr) {
        if (std::sscanf(line, "btime %lld", &seconds) == 1) break;
    }
    std::fclose(stat);
    return static_cast<std::time_t>(seconds);
}

}  // namespace

std::string startTimeText(std::uint64_t startTime) {
    static const std::time_t boot = bootTime();
    static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (startTime == 0 || boot == 0 || ticksPerSecond <= 0) return {};
    const std::time_t started = boot + static_cast<std::time_t>(startTime / ticksPerSecond);
    std::tm local{};
    if (::localtime_r(&started, &local) == nullptr) return {};
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, n);
}

}  // namespace procinfo
