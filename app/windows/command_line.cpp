/*
 * Splits the process's own UTF-16 command line into UTF-8 arguments, leaving out the program's
 * name.
 */
#include "app/command_line.h"

#include <windows.h>

// After windows.h, whose types it uses.
#include <shellapi.h>

#include "app/windows/wide_text.h"

namespace app {

std::vector<std::string> commandLineArguments(int argc, char* argv[]) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // When the split fails, argv's own bytes serve instead; with argc 0 the range is empty.
    if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(wide::toUtf8(wide[i]));
    LocalFree(wide);
    return arguments;
}

}  // namespace app
