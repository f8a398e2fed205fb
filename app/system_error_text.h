#pragma once

#include <string>

namespace app {

// The reason for a failed system call, in Chinese, for messages to the user: a short text for
// the errors a user can act on (a full disk, a missing folder, no permission), otherwise the
// system's own text with its number. Implemented by platforms.
std::string systemErrorText(int code);

}  // namespace app
