#pragma once

#include <string>

namespace about {

// Starts `commandLine` detached. A command line that names an existing file, as a registry value
// mostly does (spaces and all), is that program, started with no arguments. Any other is split
// into a program and its arguments as a shell would split it, but without a shell. False for an
// empty command line or a program that could not be started.
bool launchDetached(const std::string& commandLine);

}  // namespace about
