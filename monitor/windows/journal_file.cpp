#include "monitor/journal_file.h"

#include <windows.h>

#include <algorithm>

#include "app/system_error_text.h"
#include "app/windows/wide_text.h"
#include "monitor/journal.h"
#include "monitor/windows/file_handle.h"

namespace monitor {
namespace {

using app::wide::fromUtf8;
using win32::Handle;

std::string failure(DWORD code) {
    return app::systemErrorText(static_cast<int>(code));
}

// Makes every missing folder of `path`. Roots of drives and shares cannot be made, and answer
// so, so the folder itself decides.
DWORD makeFolders(const std::string& path) {
    DWORD last = 0;
    for (std::size_t separator = path.find_first_of("\\/", 1);;
         separator = path.find_first_of("\\/", separator + 1)) {
        const std::wstring prefix = fromUtf8(path.substr(0, separator));
        last = CreateDirectoryW(prefix.c_str(), nullptr) ? 0 : GetLastError();
        if (separator == std::string::npos) break;
    }
    const DWORD attributes = GetFileAttributesW(fromUtf8(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
    return last != 0 && last != ERROR_ALREADY_EXISTS ? last : ERROR_DIRECTORY;
}

// The whole file, present and future bytes alike: a lock is on a range, and a journal grows.
bool lockWhole(HANDLE file) {
    OVERLAPPED at{};
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &at) != 0;
}

// Marks the file for deletion through its own handle, which goes when the handle closes; other
// handles that allow deletion do not stop it.
bool deleteOnClose(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// Every handle to a journal lets the others read, write, rename and delete it: the lock, not
// the sharing, says who owns it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class WindowsJournalWriter : public JournalWriter {
  public:
    WindowsJournalWriter(Handle file, std::string path, std::uint64_t size)
        : file_(std::move(file)), path_(std::move(path)), size_(size) {}

    bool append(std::string_view bytes, std::string& error) override {
        DWORD code = win32::writeAll(file_.get(), bytes);
        if (code == 0) code = win32::flush(file_.get());
        if (code != 0) {
            // A part of a row would be read back as nothing, but the file is kept whole.
            (void)win32::setSize(file_.get(), size_);
            error = failure(code);
            return false;
        }
        size_ += bytes.size();
        return true;
    }

    void endWith(std::string_view mark) override {
        // The failed append left the file cut back and its pointer at the end.
        if (win32::writeAll(file_.get(), mark) == 0) (void)win32::flush(file_.get());
    }

    void remove() override {
        // Deleted by name while still locked, so that no other copy takes it up meanwhile; a
        // handle marked for deletion would not do under Wine, which keeps the name it was
        // opened under, before the rename.
        if (!DeleteFileW(fromUtf8(path_).c_str())) deleteOnClose(file_.get());
        file_.close();
    }

    const std::string& path() const override { return path_; }

  private:
    Handle file_;
    std::string path_;
    std::uint64_t size_;
};

class WindowsDeadJournal : public DeadJournal {
  public:
    WindowsDeadJournal(Handle file, std::string path)
        : file_(std::move(file)), path_(std::move(path)) {}
    const std::string& path() const override { return path_; }
    std::int64_t read(std::uint64_t offset, char* buffer, std::size_t size,
                      int& error) const override {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (ReadFile(file_.get(), buffer, want, &got, &at)) return got;
        const DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF) return 0;
        error = static_cast<int>(code);
        return -1;
    }
    bool remove() override {
        const bool removed =
            DeleteFileW(fromUtf8(path_).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
        file_.close();
        return removed;
    }

  private:
    Handle file_;
    std::string path_;
};

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string environmentFolder(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    if (length == 0 || length >= size) return {};
    value.resize(length);
    return app::wide::toUtf8(value);
}

}  // namespace

std::string journalFolder() {
    std::string base = environmentFolder(L"LOCALAPPDATA");
    if (base.empty()) {
        base = environmentFolder(L"USERPROFILE");
        if (!base.empty()) base += "\\AppData\\Local";
    }
    if (base.empty()) base = environmentFolder(L"TEMP");
    while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
    return base + "\\tessvane";
}

std::unique_ptr<JournalWriter> createJournal(const std::string& folder, const std::string& stem,
                                             std::string_view first, std::string& error) {
    if (DWORD code = makeFolders(folder)) {
        error = failure(code);
        return nullptr;
    }
    // Locked under a name no one looks for, then given its own: a copy of the program starting
    // meanwhile never sees it unlocked.
    // Two programs that start in the same instant have the same stem; the process parts them.
    const std::string unique = stem + "-" + std::to_string(GetCurrentProcessId());
    const std::string path = folder + "\\" + unique + std::string(kJournalSuffix);
    const std::string staged = folder + "\\." + unique + ".new";
    Handle file(CreateFileW(fromUtf8(staged).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                            kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        error = failure(GetLastError());
        return nullptr;
    }
    DWORD code = lockWhole(file.get()) ? 0 : GetLastError();
    if (code == 0) code = win32::writeAll(file.get(), first);
    if (code == 0) code = win32::flush(file.get());
    if (code == 0 &&
        !MoveFileExW(fromUtf8(staged).c_str(), fromUtf8(path).c_str(), MOVEFILE_WRITE_THROUGH))
        code = GetLastError();
    if (code != 0) {
        if (!deleteOnClose(file.get())) DeleteFileW(fromUtf8(staged).c_str());
        error = failure(code);
        return nullptr;
    }
    return std::make_unique<WindowsJournalWriter>(std::move(file), path, first.size());
}

int journalCutError() {
    return static_cast<int>(ERROR_HANDLE_EOF);
}

std::vector<std::unique_ptr<DeadJournal>> findDeadJournals(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(fromUtf8(folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            std::string name = app::wide::toUtf8(found.cFileName);
            if (name.front() != '.' && endsWith(name, kJournalSuffix)) names.push_back(name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    // The names begin with the start time.
    std::sort(names.begin(), names.end());
    std::vector<std::unique_ptr<DeadJournal>> dead;
    for (const std::string& name : names) {
        std::string path = folder + "\\" + name;
        // A link could lead the removal elsewhere: it is opened as itself and left alone.
        Handle file(CreateFileW(fromUtf8(path).c_str(), GENERIC_READ | DELETE, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file) continue;
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(file.get(), &info) ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            continue;
        // A running program holds its own.
        if (!lockWhole(file.get())) continue;
        dead.push_back(std::make_unique<WindowsDeadJournal>(std::move(file), path));
    }
    return dead;
}

}  // namespace monitor
