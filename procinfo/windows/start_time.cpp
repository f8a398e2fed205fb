/*
 * Formats a process's start time, a count of 100 ns steps since 1601 in UTC, as local time, giving
 * an empty string for 0 or a failed conversion.
 */
#include <windows.h>

#include <cstdio>

#include "procinfo/process_query.h"

namespace procinfo {

std::string startTimeText(std::uint64_t startTime) {
    if (startTime == 0) return {};
    // FILETIME takes the low 32 bits first, then the high.
    FILETIME utc{static_cast<DWORD>(startTime), static_cast<DWORD>(startTime >> 32)};
    SYSTEMTIME universal{};
    SYSTEMTIME local{};
    if (!FileTimeToSystemTime(&utc, &universal) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
        return {};
    char text[32];
    const int n =
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", local.wYear, local.wMonth,
                      local.wDay, local.wHour, local.wMinute, local.wSecond);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace procinfo
