/*
 * Turns SIGTERM, SIGINT and SIGHUP into bytes on a pipe, so that ordinary code can act on them
 * outside the handler. Signals blocked by holdTerminationRequests stay pending until
 * watchTerminationRequests has the pipe and handler ready. Its caller then waits on the returned
 * read end and collects the signals with takeTerminationRequest.
 */
#include "app/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace app {
namespace {

int writeEnd = -1;

void onSignal(int signal) {
    // Only async-signal-safe calls here; errno belongs to the code the signal interrupted.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // The pipe does not block, so when it is full the byte is dropped instead of hanging the
    // interrupted code.
    ssize_t ignored = ::write(writeEnd, &byte, 1);
    (void)ignored;
    errno = saved;
}

sigset_t requestSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signal);
    return set;
}

}  // namespace

void holdTerminationRequests() {
    const sigset_t set = requestSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void releaseTerminationRequests() {
    const sigset_t set = requestSignals();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

RequestWaitable watchTerminationRequests() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Without a pipe the held signals are let through to whatever action they already had.
        releaseTerminationRequests();
        return kNoRequests;
    }
    // Set before the handler is installed, since a signal may arrive straight after.
    writeEnd = ends[1];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    // What was held, or blocked by whoever started the program, reaches the handler from here.
    releaseTerminationRequests();
    return ends[0];
}

int takeTerminationRequest(RequestWaitable requests) {
    unsigned char byte = 0;
    ssize_t n;
    do {
        n = ::read(static_cast<int>(requests), &byte, 1);
    } while (n < 0 && errno == EINTR);
    // SIGTERM comes back as 15; 0, which is no signal's number, means nothing was waiting.
    return n == 1 ? byte : 0;
}

}  // namespace app
