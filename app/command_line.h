#pragma once

#include <string>
#include <vector>

namespace app {

// The arguments after the program's name, in programCodeset(). Linux hands main() the bytes as
// they are; Windows hands it the ANSI code page's reading of a UTF-16 command line, which loses
// what that page cannot hold, so the Windows side reads the command line itself. Implemented by
// platforms.
std::vector<std::string> commandLineArguments(int argc, char* argv[]);

}  // namespace app
