#pragma once

#include <string>
#include <system_error>

namespace about {

// Starts the program file at `path` with no arguments and does not wait for it; the program
// outlives this process and is never left for it to reap. The path goes to the system byte for
// byte, so folder names in any character set, or in none, work. False, with the system's reason
// in `error`, when the program could not be started. Implemented by platforms.
bool startProgramDetached(const std::string& path, std::error_code& error);

}  // namespace about
