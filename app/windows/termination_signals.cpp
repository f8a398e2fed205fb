#include "app/termination_signals.h"

#include <windows.h>

#include <atomic>

namespace app {
namespace {

HANDLE requestEvent = nullptr;
// The latest request, as its event number plus one; 0 while none waits.
std::atomic<int> pending{0};

BOOL WINAPI onControl(DWORD event) {
    pending.store(static_cast<int>(event) + 1);
    SetEvent(requestEvent);
    switch (event) {
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The system ends the process as soon as this returns, so it waits while the event
            // loop saves; the loop's own return ends the process, and the system's patience
            // (about five seconds) bounds the wait.
            Sleep(INFINITE);
            return TRUE;
        default:
            // Ctrl-C and Ctrl-Break are handled: the loop saves and ends in its own time.
            return TRUE;
    }
}

}  // namespace

// Console events reach no handler before one is set, and end the program as they would.
void holdTerminationRequests() {}
void releaseTerminationRequests() {}

RequestWaitable watchTerminationRequests() {
    // Manual reset: it stays signalled until the request is taken, however often it is waited on.
    requestEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (requestEvent == nullptr) return kNoRequests;
    if (!SetConsoleCtrlHandler(onControl, TRUE)) {
        CloseHandle(requestEvent);
        requestEvent = nullptr;
        return kNoRequests;
    }
    return reinterpret_cast<RequestWaitable>(requestEvent);
}

int takeTerminationRequest(RequestWaitable requests) {
    HANDLE event = reinterpret_cast<HANDLE>(requests);
    if (WaitForSingleObject(event, 0) != WAIT_OBJECT_0) return 0;
    // Reset before the request is read: one that comes in between sets the event again.
    ResetEvent(event);
    return pending.exchange(0);
}

}  // namespace app
