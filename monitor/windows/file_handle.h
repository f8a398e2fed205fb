#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// What the record file and the journal both need of Windows: a handle that closes itself,
// checked writes and flushes.
namespace monitor::win32 {

class Handle {
  public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&&) = delete;
    Handle(const Handle&) = delete;
    ~Handle() { close(); }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Closes now; 0 or the error code.
    DWORD close() {
        if (handle_ == INVALID_HANDLE_VALUE) return 0;
        const BOOL closed = CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
        return closed ? 0 : GetLastError();
    }

  private:
    HANDLE handle_;
};

// Every byte, or the error code that stopped it.
inline DWORD writeAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return GetLastError();
        if (written == 0) return ERROR_WRITE_FAULT;
        bytes.remove_prefix(written);
    }
    return 0;
}

// The file's data and size reach the disk before this returns.
inline DWORD flush(HANDLE file) {
    return FlushFileBuffers(file) ? 0 : GetLastError();
}

// The errors of a disk or a quota that has no room: a reservation that meets one refuses the save.
inline bool isOutOfSpace(DWORD error) {
    // 1295 is the SDK's ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == 1295;
}

inline DWORD setSize(HANDLE file, std::uint64_t size) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !SetEndOfFile(file))
        return GetLastError();
    return 0;
}

}  // namespace monitor::win32
