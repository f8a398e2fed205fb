#pragma once

#include <string>
#include <string_view>

namespace monitor {

struct SaveResult {
    bool ok = false;
    std::string error;  // why the write failed, in Chinese, with the system's reason
};

// Writes `bytes` as the whole content of the file at `path` (bytes of the file system's names),
// replacing any earlier content, and makes it durable before reporting success. Implemented by
// platforms.
//
// A regular file is replaced through a new file beside it that takes the old one's place, so a
// failure of any kind leaves an existing file as it was. The space is reserved before a byte is
// written. In a folder that takes no new file, and for a file with several hard links (so that
// every link gets the record), the existing file is written in place, but only once the space
// for the whole record is reserved. A target that is not a regular file (a pipe, a device) is
// written through and never replaced. The mode, owner and group of a replaced file are kept.
SaveResult writeRecordFile(const std::string& path, std::string_view bytes);

}  // namespace monitor
