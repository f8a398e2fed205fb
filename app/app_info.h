#pragma once

#include <string>

namespace app {

// The caption of message boxes that state none; a build setting.
std::string applicationTitle();

// The contact address shown in the About dialog; a build setting.
std::string contactAddress();

// The folder of the running executable, without a trailing separator.
std::string executableFolder();

// The character set of the locale the environment names (LC_ALL, LC_CTYPE, LANG), which is
// what the record file and process names are written in. Qt switches the process itself to
// UTF-8, so the process's own locale does not tell. captureSystemCodeset() reads the environment
// again; systemCodeset() reads it once, at its first call.
void captureSystemCodeset();
std::string systemCodeset();

}  // namespace app
