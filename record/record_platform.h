#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "app/termination_signals.h"

// What the recorder without a display needs of the system. Implemented by platforms.
namespace record {

// Why a record could not be written at `path` (absolute), in Chinese: a missing folder, a
// folder, or no permission to write there; none when a save may succeed.
std::optional<std::string> outputProblem(const std::string& path);

// Waits until `deadline` on the monotonic clock or until a termination request is waiting on
// `requests` (kNoRequests: none is watched). Returns the request's number, or 0 at the deadline.
int waitForRequest(app::RequestWaitable requests, std::chrono::steady_clock::time_point deadline);

// Makes the console show the program's texts as they are written: on Windows its output code
// page becomes UTF-8 until the program ends; Linux's terminal takes the locale's bytes already.
void prepareConsole();

// The columns of the terminal `stream` writes to, or none when it is not a terminal.
std::optional<int> terminalColumns(std::FILE* stream);

// Why the last write to a C stream failed, in Chinese; read at once after the failure.
std::string lastStreamError();

}  // namespace record
