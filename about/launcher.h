#pragma once

#include <QString>

namespace about {

// Starts the program of `commandLine` detached, its arguments split as a shell would split them
// but without a shell. False for an empty command line or a program that could not be started.
bool launchDetached(const QString& commandLine);

}  // namespace about
