#include "record/record_platform.h"

#include <io.h>
#include <windows.h>

#include <cstdlib>

#include "app/file_paths.h"
#include "app/system_error_text.h"
#include "app/termination_signals.h"
#include "app/windows/wide_text.h"

namespace record {
namespace {

using app::wide::fromUtf8;

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// The part of the last component of `path` that Windows looks up among its devices, read as
// RtlIsDosDeviceName_U reads it: colons and spaces at the end go ("NUL:", "CON :"), a colon
// begins the name unless a dot follows it ("C:NUL", but "NUL:.csv"), and the name ends before
// its first dot, with the colons and spaces before that dot.
std::string deviceCandidate(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    std::string name = path.substr(separator == std::string::npos ? 0 : separator + 1);
    const auto trimEnd = [&name] {
        while (!name.empty() && (name.back() == ':' || name.back() == ' ')) name.pop_back();
    };
    trimEnd();
    for (std::size_t at = name.size(); at-- > 0;) {
        if (name[at] == ':' && name[at + 1] != '.') {
            name.erase(0, at + 1);
            break;
        }
    }
    name = name.substr(0, name.find('.'));
    trimEnd();
    for (char& c : name) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return name;
}

// Whether the file name at the end of `path` is one of the devices Windows gives every folder
// (CON, NUL, COM1 ...): with any extension, trailing spaces or colons it opens the device, not a
// file, and a record written there is lost. Also a path in the device namespace ("\\.\").
bool namesDevice(const std::string& path) {
    if (path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) && path[2] == '.' &&
        isSeparator(path[3]))
        return true;
    const std::string name = deviceCandidate(path);
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (name == device) return true;
    }
    return name.size() == 4 && (name.starts_with("COM") || name.starts_with("LPT")) &&
           name[3] >= '1' && name[3] <= '9';
}

UINT savedOutputPage = 0;

void restoreOutputPage() {
    SetConsoleOutputCP(savedOutputPage);
}

}  // namespace

std::optional<std::string> outputProblem(const std::string& path) {
    if (path.empty() || isSeparator(path.back())) return "“" + path + "”是一个文件夹，不是文件";
    if (namesDevice(path)) return "“" + path + "”是 Windows 的设备名，不是文件";
    const DWORD target = GetFileAttributesW(fromUtf8(path).c_str());
    if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY))
        return "“" + path + "”是一个文件夹，不是文件";
    const std::string folder = app::parentFolder(path);
    const DWORD parent = GetFileAttributesW(fromUtf8(folder).c_str());
    if (parent == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return "文件夹“" + folder + "”不存在";
        return "文件夹“" + folder + "”：" + app::systemErrorText(static_cast<int>(error));
    }
    if (!(parent & FILE_ATTRIBUTE_DIRECTORY)) return "“" + folder + "”不是文件夹";
    // Whether the folder takes a file is only known by writing one, which the save does.
    return std::nullopt;
}

int waitForRequest(app::RequestWaitable requests, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return 0;
        // Rounded up, so that the wait never ends just before the deadline and spins.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        if (requests == app::kNoRequests) {
            Sleep(static_cast<DWORD>(ms));
            continue;
        }
        const DWORD woken =
            WaitForSingleObject(reinterpret_cast<HANDLE>(requests), static_cast<DWORD>(ms));
        if (woken == WAIT_OBJECT_0) {
            if (const int request = app::takeTerminationRequest(requests); request != 0)
                return request;
        } else if (woken == WAIT_FAILED) {
            Sleep(static_cast<DWORD>(ms));
        }
    }
}

void prepareConsole() {
    // A console shows bytes in its output code page, the OEM one (437, 936) unless changed; the
    // program writes UTF-8, so the console reads UTF-8 while it runs, as it did before after.
    savedOutputPage = GetConsoleOutputCP();
    if (savedOutputPage == 0 || savedOutputPage == CP_UTF8) return;
    if (SetConsoleOutputCP(CP_UTF8)) std::atexit(restoreOutputPage);
}

std::optional<int> terminalColumns(std::FILE* stream) {
    const int fd = _fileno(stream);
    if (fd < 0 || !_isatty(fd)) return std::nullopt;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    // NUL is a character device too, and no console: it has no screen buffer.
    if (!GetConsoleScreenBufferInfo(console, &info)) return std::nullopt;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : 80;
}

std::string lastStreamError() {
    // The C runtime's errno says little (EINVAL for a full disk, at times); WriteFile's own
    // error is still the thread's last.
    return app::systemErrorText(static_cast<int>(GetLastError()));
}

}  // namespace record
