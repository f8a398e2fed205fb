#include "record/record_platform.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "app/system_error_text.h"
#include "app/termination_signals.h"

namespace record {
namespace {

std::string parentFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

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

std::optional<std::string> outputProblem(const std::string& path) {
    if (path.empty() || path.back() == '/') return "“" + path + "”是一个文件夹，不是文件";
    struct stat target {};
    const bool exists = ::stat(path.c_str(), &target) == 0;
    if (exists && S_ISDIR(target.st_mode)) return "“" + path + "”是一个文件夹，不是文件";
    const std::string folder = parentFolder(path);
    struct stat parent {};
    if (::stat(folder.c_str(), &parent) != 0) {
        if (errno == ENOENT) return "文件夹“" + folder + "”不存在";
        return "文件夹“" + folder + "”：" + app::systemErrorText(errno);
    }
    if (!S_ISDIR(parent.st_mode)) return "“" + folder + "”不是文件夹";
    // A file that may be written is written in place when its folder takes no new file.
    if (exists && ::access(path.c_str(), W_OK) == 0) return std::nullopt;
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "不能在文件夹“" + folder + "”中写入文件：" + app::systemErrorText(errno);
    return std::nullopt;
}

int waitForRequest(app::RequestWaitable requests, std::chrono::steady_clock::time_point deadline) {
    const int requestFd = static_cast<int>(requests);
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return 0;
        // Rounded up, so that the wait never ends just before the deadline and spins.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd watched{requestFd, POLLIN, 0};
        const int ready = ::poll(&watched, requestFd >= 0 ? 1 : 0, static_cast<int>(ms));
        if (ready > 0) {
            if (const int signal = app::takeTerminationRequest(requests); signal != 0)
                return signal;
        }
        // A signal without a handler of ours (SIGWINCH, SIGCHLD) ends poll early; wait on.
    }
}

void prepareConsole() {}

std::optional<int> terminalColumns(std::FILE* stream) {
    const int fd = ::fileno(stream);
    if (fd < 0 || !::isatty(fd)) return std::nullopt;
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

std::string lastStreamError() {
    return app::systemErrorText(errno);
}

std::string instanceStartText(std::uint64_t startTime) {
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

}  // namespace record
