#include "monitor/record_file.h"

#include <windows.h>

#include <atomic>

#include "app/file_paths.h"
#include "app/system_error_text.h"
#include "app/windows/wide_text.h"
#include "monitor/windows/file_handle.h"

namespace monitor {
namespace {

using app::wide::fromUtf8;
using win32::Handle;

SaveResult failure(DWORD code) {
    return {false, app::systemErrorText(static_cast<int>(code))};
}

SaveResult sizeMismatch(std::uint64_t got, std::uint64_t want) {
    return {false, "写入后的文件大小不对（应为 " + std::to_string(want) + " 字节，实为 " +
                       std::to_string(got) + " 字节）"};
}

// The whole size up front, so that a full disk refuses the record before anything is written.
// The allocation leaves the file's size alone; where it is not supported, the size is set, which
// allocates the same clusters on NTFS and is cut back to what was written at the end.
DWORD reserve(HANDLE file, std::uint64_t size) {
    if (size == 0) return 0;
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation))
        return 0;
    const DWORD error = GetLastError();
    if (win32::isOutOfSpace(error)) return error;
    if (DWORD sized = win32::setSize(file, size)) return sized;
    LARGE_INTEGER start{};
    return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) ? 0 : GetLastError();
}

std::uint64_t sizeOf(HANDLE file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

// Writes, cuts to the record's size, flushes and checks the size: 0, or why it failed.
DWORD writePieces(HANDLE file, const RecordBytes& bytes) {
    return static_cast<DWORD>(bytes.pieces(
        [file](std::string_view piece) { return static_cast<int>(win32::writeAll(file, piece)); }));
}

SaveResult writeChecked(HANDLE file, const RecordBytes& bytes) {
    if (DWORD error = writePieces(file, bytes)) return failure(error);
    if (DWORD error = win32::setSize(file, bytes.size)) return failure(error);
    if (DWORD error = win32::flush(file)) return failure(error);
    const std::uint64_t written = sizeOf(file);
    if (written != bytes.size) return sizeMismatch(written, bytes.size);
    return {true, {}};
}

std::string baseNameOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// A name beside the record no other save uses: the process and a count tell them apart.
std::string temporaryName(const std::string& path) {
    static std::atomic<unsigned> serial{0};
    std::string base = baseNameOf(path);
    // The name must fit in the 255 characters of a file name beside its marks.
    if (base.size() > 200) base = "tessvane";
    return app::parentFolder(path) + "\\." + base + "." + std::to_string(GetCurrentProcessId()) +
           "-" + std::to_string(serial++) + ".tmp";
}

// A pipe or a device takes the record as a stream; it is never replaced by a file. Neither has
// anything to make durable, and a flush of a pipe would wait until its reader has read it all.
SaveResult writeThrough(HANDLE target, const RecordBytes& bytes) {
    if (DWORD error = writePieces(target, bytes)) return failure(error);
    return {true, {}, true};
}

// The existing file itself takes the record: its old content stays until the space for the
// whole record is reserved, so a full disk refuses the save without touching it.
SaveResult writeInPlace(HANDLE target, const RecordBytes& bytes) {
    const std::uint64_t before = sizeOf(target);
    if (bytes.size > before) {
        FILE_ALLOCATION_INFO allocation{};
        allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes.size);
        if (!SetFileInformationByHandle(target, FileAllocationInfo, &allocation,
                                        sizeof allocation)) {
            const DWORD error = GetLastError();
            if (win32::isOutOfSpace(error)) return failure(error);
        }
    }
    return writeChecked(target, bytes);
}

struct Replaced {
    SaveResult result;
    bool noNewFile = false;  // the folder took no new file; the old one may still be written
};

// A new file beside the target, reserved, written, flushed and checked, takes the target's place.
Replaced writeReplacing(const std::string& path, bool exists, const RecordBytes& bytes,
                        Overwrite overwrite) {
    const std::wstring target = fromUtf8(path);
    const std::wstring temporary = fromUtf8(temporaryName(path));
    Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        return {failure(error), error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT};
    }
    auto abandon = [&](SaveResult result) {
        file.close();
        DeleteFileW(temporary.c_str());
        return Replaced{std::move(result)};
    };
    if (DWORD error = reserve(file.get(), bytes.size)) return abandon(failure(error));
    if (SaveResult written = writeChecked(file.get(), bytes); !written.ok)
        return abandon(std::move(written));
    if (DWORD error = file.close()) return abandon(failure(error));

    // The old file's attributes (hidden, system, archive) go to the new one, as its mode does on
    // Linux; ReplaceFileW is to merge them, and Wine's does not.
    if (exists) {
        const DWORD old = GetFileAttributesW(target.c_str());
        if (old != INVALID_FILE_ATTRIBUTES)
            SetFileAttributesW(temporary.c_str(),
                               old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
    }
    // ReplaceFileW keeps the old file's attributes, security and creation time on the new one,
    // as the Linux side keeps the mode and owner.
    if (exists && overwrite == Overwrite::Allowed &&
        ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr))
        return {{true, {}}};
    const DWORD replace = overwrite == Overwrite::Allowed ? MOVEFILE_REPLACE_EXISTING : 0;
    if (!MoveFileExW(temporary.c_str(), target.c_str(), replace | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(temporary.c_str());
        return {failure(error)};
    }
    return {{true, {}}};
}

}  // namespace

SaveResult writeRecordFile(const std::string& path, const RecordBytes& bytes, Overwrite overwrite) {
    if (path.empty()) return failure(ERROR_PATH_NOT_FOUND);
    const std::wstring wide = fromUtf8(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (overwrite == Overwrite::ReplaceName)
        return writeReplacing(path, false, bytes, Overwrite::Allowed).result;
    if (overwrite == Overwrite::Never) {
        if (exists) return failure(ERROR_FILE_EXISTS);
        return writeReplacing(path, false, bytes, overwrite).result;
    }
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {false, "这是一个文件夹，不是文件"};
    // The user's "leave this alone" (attrib +r), which holds for an administrator too.
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY))
        return {false, "这个文件是只读的，没有改动；请另选文件，或先去掉它的只读属性"};

    // Opened once to learn what it is: a pipe or a device ("NUL", "\\.\pipe\x"), or a file
    // with other links, is written through this handle. A file another program holds without
    // sharing is refused before anything is written; one that cannot be opened for another
    // reason is replaced, which tells why when that fails too.
    Handle target(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!target && GetLastError() == ERROR_SHARING_VIOLATION)
        return failure(ERROR_SHARING_VIOLATION);
    if (target) {
        if (GetFileType(target.get()) != FILE_TYPE_DISK) return writeThrough(target.get(), bytes);
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(target.get(), &info) && info.nNumberOfLinks > 1)
            return writeInPlace(target.get(), bytes);
        target.close();
    }

    Replaced replaced = writeReplacing(path, exists, bytes, overwrite);
    // The user may write the file but not the folder: the same file takes the record, in place.
    if (replaced.noNewFile && exists) {
        Handle target(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (target) return writeInPlace(target.get(), bytes);
    }
    return replaced.result;
}

NameHolder lookAtName(const std::string& path, std::size_t headBytes) {
    NameHolder holder;
    const std::wstring wide = fromUtf8(path);
    // The name itself: a link or junction is opened as what it is, not followed.
    Handle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
            GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES)
            holder.kind = NameHolder::Kind::Nothing;
        return holder;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    constexpr DWORD kNotOwn =
        FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY;
    if (GetFileType(file.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file.get(), &info) || (info.dwFileAttributes & kNotOwn) ||
        info.nNumberOfLinks != 1)
        return holder;
    holder.head.resize(headBytes);
    DWORD got = 0;
    if (!ReadFile(file.get(), holder.head.data(), DWORD(headBytes), &got, nullptr)) got = 0;
    holder.head.resize(got);
    holder.kind = NameHolder::Kind::LoneFile;
    return holder;
}

// A folder's users are told by its access list, which a save does not judge: the name checks
// above (no link followed, nothing written in place) are what guard the table here.
bool othersMayChangeFolder(const std::string&) {
    return false;
}

FileState recordFileState(const std::string& path) {
    FileState state;
    Handle file(CreateFileW(fromUtf8(path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        state.known = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return state;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) {
        state.known = false;
        return state;
    }
    state.exists = true;
    state.device = info.dwVolumeSerialNumber;
    state.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    state.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime;
    state.modifiedNs = static_cast<std::int64_t>(ticks) * 100;
    return state;
}

}  // namespace monitor
