#include "record/record_platform.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "app/file_paths.h"
#include "app/system_error_text.h"
#include "app/termination_signals.h"

namespace record {

std::optional<std::string> outputProblem(const std::string& path) {
    if (path.empty() || path.back() == '/') return "“" + path + "”是一个文件夹，不是文件";
    struct stat target {};
    const bool exists = ::stat(path.c_str(), &target) == 0;
    if (exists && S_ISDIR(target.st_mode)) return "“" + path + "”是一个文件夹，不是文件";
    const std::string folder = app::parentFolder(path);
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

}  // namespace record
