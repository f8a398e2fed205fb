#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace monitor {

struct SaveResult {
    bool ok = false;
    std::string error;  // why the write failed, in Chinese, with the system's reason
    bool streamed = false;  // written through: the target is a pipe or a device, not a file
};

// A record's bytes, `size` in all, handed to a sink in order, piece by piece: a record kept in a
// file (a journal) is saved without being held in memory.
struct RecordBytes {
    std::uint64_t size = 0;
    // Gives every piece to `sink` and stops at the first non-zero result, which it returns; a
    // failed read returns its own code (an errno, or a Windows error code); 0 when all went.
    std::function<int(const std::function<int(std::string_view)>& sink)> pieces;

    // Bytes in memory, in one piece; they must outlive the result.
    static RecordBytes of(std::string_view bytes) {
        return {bytes.size(), [bytes](const std::function<int(std::string_view)>& sink) {
                    return bytes.empty() ? 0 : sink(bytes);
                }};
    }
};

// Whether a save may take the place of a file that is there. ReplaceName: the new file takes the
// name itself, whatever is there (a link is replaced, never followed; nothing is written in
// place), for a file the program made and knows as its own.
enum class Overwrite { Allowed, Never, ReplaceName };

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
// With Overwrite::Never a name that is taken (by anything, a dangling link included) is refused,
// and the new file gets the name only if it is still free at that moment.
SaveResult writeRecordFile(const std::string& path, const RecordBytes& bytes,
                           Overwrite overwrite = Overwrite::Allowed);

inline SaveResult writeRecordFile(const std::string& path, std::string_view bytes) {
    return writeRecordFile(path, RecordBytes::of(bytes));
}

// What a name itself holds, links not followed: nothing; a regular file of one link that its
// user may write, with its first bytes; or anything else (a link, a file of several links or
// that is read-only, a folder, a device). Implemented by platforms.
struct NameHolder {
    enum class Kind { Nothing, LoneFile, Other };
    Kind kind = Kind::Other;
    std::string head;  // a LoneFile's first bytes, up to the count asked for
};
NameHolder lookAtName(const std::string& path, std::size_t headBytes);

// Whether users other than this one may rename or remove what is in `folder`, and so swap a
// file there for a link between a check and a write. Implemented by platforms.
bool othersMayChangeFolder(const std::string& folder);

// What is at a path at one moment, to tell later whether it changed: the file's identity, size
// and time of last change. Implemented by platforms.
struct FileState {
    bool known = true;    // false: the path could not be looked at (its folder is closed, say)
    bool exists = false;  // a file is there (through links)
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;  // since the epoch of the platform's file times

    bool operator==(const FileState&) const = default;
};
FileState recordFileState(const std::string& path);

}  // namespace monitor
