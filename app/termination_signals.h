#pragma once

namespace app {

// Turns the requests to end the program (SIGTERM, SIGINT and SIGHUP on Linux) into bytes on a
// pipe, so that the event loop does the work, never the handler. Returns the pipe's read end, to
// be watched for reading, or -1 when it cannot be made. Implemented by platforms.
int watchTerminationRequests();

// The next request read from the pipe (the signal's number), or 0 when none is waiting.
int takeTerminationRequest(int fd);

}  // namespace app
