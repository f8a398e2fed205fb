#pragma once

#include <cstdint>

namespace app {

// What a program waits on for the requests to end it, as the system's own value: on Linux the
// read end of a pipe, readable while a request waits; on Windows an event, signalled while one
// waits.
using RequestWaitable = std::intptr_t;
inline constexpr RequestWaitable kNoRequests = -1;

// Turns the requests to end the program (SIGTERM, SIGINT and SIGHUP on Linux; Ctrl-C,
// Ctrl-Break and the console's closing, logoff or shutdown on Windows) into a state the event
// loop waits on, so that the loop does the work, never the handler. kNoRequests when it cannot
// be set up. Implemented by platforms.
RequestWaitable watchTerminationRequests();

// Holds the requests back until watchTerminationRequests() takes them, so that one that comes
// while the program starts is not lost, nor ends it before it can answer. Call first thing in
// main, before any thread starts: threads inherit what is held.
void holdTerminationRequests();
// Lets held requests take their default course again: the program has nothing to save.
void releaseTerminationRequests();

// The next request waiting, as a positive number that names it (the signal's number on Linux,
// the console event's number plus one on Windows), or 0 when none is waiting.
int takeTerminationRequest(RequestWaitable requests);

}  // namespace app
