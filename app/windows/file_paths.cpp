#include "app/file_paths.h"

#include <windows.h>

#include <shlobj.h>

#include <string>
#include <vector>

#include "app/app_info.h"
#include "app/windows/wide_text.h"

namespace app {
namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool isDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The volume and file index of an existing file or folder; false when it cannot be opened.
bool fileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return known;
}

// The path with "." and ".." taken out and separators made one kind; as given when that fails.
std::wstring fullPath(const std::wstring& path) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return path;
    full.resize(length);
    return full;
}

// A folder of the user's that the shell knows by its CSIDL, empty when it has none.
std::string shellFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return {};
    return wide::toUtf8(path);
}

}  // namespace

std::string documentsFolder() {
    return shellFolder(CSIDL_PERSONAL);
}

std::string homeFolder() {
    return shellFolder(CSIDL_PROFILE);
}

FolderCheck checkFolderTakesFiles(std::string_view folder) {
    const std::wstring path = wide::fromUtf8(folder.empty() ? std::string_view(".") : folder);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return {FolderAccess::Missing};
        if (error == ERROR_DIRECTORY) return {FolderAccess::NotAFolder};
        return {FolderAccess::TakesNoFiles, static_cast<int>(error)};
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return {FolderAccess::NotAFolder};
    // The access control list decides, which the read-only attribute of a folder does not
    // show; the probe goes when its handle closes.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::wstring probe = wide::fromUtf8(joinPath(
            wide::toUtf8(path), ".tessvane-probe-" + std::to_string(GetCurrentProcessId()) + "-" +
                                    std::to_string(attempt)));
        HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS) continue;
            return {FolderAccess::TakesNoFiles, static_cast<int>(error)};
        }
        CloseHandle(file);
        return {FolderAccess::TakesFiles};
    }
    return {FolderAccess::TakesNoFiles, static_cast<int>(ERROR_FILE_EXISTS)};
}

std::string executableFolder() {
    // A path may pass MAX_PATH where long paths are enabled; the buffer grows until it fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return currentFolder();
        if (length < buffer.size()) {
            std::wstring_view path(buffer.data(), length);
            const std::size_t separator = path.find_last_of(L"\\/");
            if (separator == std::wstring_view::npos) return currentFolder();
            // The root of a drive keeps its separator: "C:" alone would mean that drive's
            // working folder.
            const bool root = separator == 2 && path[1] == L':';
            return wide::toUtf8(path.substr(0, root ? separator + 1 : separator));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string currentFolder() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return {};
    std::wstring folder(size, L'\0');
    const DWORD length = GetCurrentDirectoryW(size, folder.data());
    if (length == 0 || length >= size) return {};
    folder.resize(length);
    return wide::toUtf8(folder);
}

bool isAbsolutePath(std::string_view path) {
    // "C:\x" and "\\server\share\x"; "\x" and "C:x" depend on the working drive or its folder.
    if (path.size() >= 3 && isDriveLetter(path[0]) && path[1] == ':' && isSeparator(path[2]))
        return true;
    return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
}

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && !isSeparator(path.back()) && path.back() != ':') path += '\\';
    return path.append(name);
}

bool samePath(std::string_view a, std::string_view b) {
    const std::wstring first = wide::fromUtf8(a);
    const std::wstring second = wide::fromUtf8(b);
    BY_HANDLE_FILE_INFORMATION one{};
    BY_HANDLE_FILE_INFORMATION other{};
    if (fileIdentity(first, one) && fileIdentity(second, other))
        return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
               one.nFileIndexHigh == other.nFileIndexHigh &&
               one.nFileIndexLow == other.nFileIndexLow;
    // GetFullPathNameW takes out "." and "..", and the file system ignores case.
    const std::wstring full = fullPath(first);
    const std::wstring otherFull = fullPath(second);
    return CompareStringOrdinal(full.data(), static_cast<int>(full.size()), otherFull.data(),
                                static_cast<int>(otherFull.size()), TRUE) == CSTR_EQUAL;
}

std::string parentFolder(std::string_view path) {
    const std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string_view::npos) return ".";
    if (separator == 2 && path[1] == ':') return std::string(path.substr(0, 3));
    return std::string(path.substr(0, separator));
}

}  // namespace app
