#pragma once

#include <string>
#include <string_view>

// Paths as the program hands them around (in app::programCodeset()), with the rules of the
// platform's file system. Implemented by platforms, as is app::executableFolder().
namespace app {

// The working folder, or an empty text when it cannot be read.
std::string currentFolder();

// Whether `path` names its file whatever the working folder is.
bool isAbsolutePath(std::string_view path);

// `name` in `folder`, with one separator between them.
std::string joinPath(std::string_view folder, std::string_view name);

// The folder that holds the file at `path`: "." for a bare name, the root for a file in it (on
// Windows a drive's root, "C:\", not "C:", which is that drive's working folder).
std::string parentFolder(std::string_view path);

// Whether two absolute paths name one file: the same file where both exist (through links too),
// else the same path written two ways ("./", "..", a doubled separator, and on Windows case).
bool samePath(std::string_view a, std::string_view b);

// The user's documents folder (on Linux the XDG documents folder that user-dirs.dirs names),
// or an empty text when none is set.
std::string documentsFolder();
// The user's home folder ($HOME; on Windows the profile folder), or an empty text.
std::string homeFolder();

// Whether a new file can be made in a folder, and if not, why.
enum class FolderAccess { TakesFiles, Missing, NotAFolder, TakesNoFiles };
struct FolderCheck {
    FolderAccess access = FolderAccess::TakesFiles;
    int error = 0;  // the system's error code for TakesNoFiles (errno, or a Windows error code)
    bool operator==(const FolderCheck&) const = default;
};
// Makes a hidden file in `folder` and removes it at once: the file system's own answer to
// "may a file be created here", which permission bits alone do not give (access control lists,
// read-only mounts, root's rights, pseudo file systems).
FolderCheck checkFolderTakesFiles(std::string_view folder);

}  // namespace app
