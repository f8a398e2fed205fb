#include <windows.h>

#include "about/program_start.h"

namespace about {

bool startProgramDetached(const std::string& path, std::error_code& error) {
    // A Windows path holds no quote, so quoting it whole makes it the command line's one word.
    std::string commandLine = "\"" + path + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        error.assign(static_cast<int>(GetLastError()), std::system_category());
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    error.clear();
    return true;
}

}  // namespace about
