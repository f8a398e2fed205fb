#include "about/program_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace about {
namespace {

// Runs in a child of a threaded process, where only async-signal-safe calls are allowed.
[[noreturn]] void reportAndExit(int fd, int code) {
    ssize_t written = ::write(fd, &code, sizeof code);
    static_cast<void>(written);
    ::_exit(127);
}

void waitForChild(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool startProgramDetached(const std::string& path, std::error_code& error) {
    // The pipe closes on a successful exec and otherwise carries the errno of the failure.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error.assign(errno, std::system_category());
        return false;
    }
    // Everything the children use is made before the fork, since they must not allocate.
    const char* file = path.c_str();
    char* const argv[] = {const_cast<char*>(file), nullptr};
    char** env = environ;
    sigset_t noSignals;
    sigemptyset(&noSignals);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;

    pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        // A session of its own keeps the terminal's signals to our group away from the program.
        ::setsid();
        // The middle child exits at once, so the program is handed to init and never becomes a
        // zombie of ours.
        pid_t program = ::fork();
        if (program < 0) reportAndExit(report[1], errno);
        if (program > 0) ::_exit(0);
        // Blocked signals and an ignored SIGPIPE would outlive the exec and surprise the program.
        ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        ::sigaction(SIGPIPE, &defaultAction, nullptr);
        ::execve(file, argv, env);
        reportAndExit(report[1], errno);
    }
    int forkError = errno;
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        error.assign(forkError, std::system_category());
        return false;
    }
    waitForChild(child);

    int code = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == 0) {
        error.clear();
        return true;
    }
    error.assign(got == sizeof code ? code : EIO, std::system_category());
    return false;
}

}  // namespace about
