/*
 * Lists the Windows processes by one call that fills a buffer with all of them at once. connect()
 * repeats the call with a larger buffer until the answer fits, parses it, then drops nameless
 * entries and sorts the rest by pid. The resulting connection owns its entries, so both of its
 * queries answer from the same moment and a later connect(), which reuses the buffer, leaves it
 * unchanged.
 */
#include "procinfo/windows/system_query.h"

#include <windows.h>

#include <algorithm>

#include "app/system_error_text.h"
#include "app/windows/wide_text.h"
#include "procinfo/windows/proc_parsers.h"

namespace procinfo {
namespace {

constexpr long kStatusSuccess = 0;
// The cast gives the negative value, -1073741820, that the signed status is compared with.
constexpr long kStatusInfoLengthMismatch = static_cast<long>(0xC0000004);
constexpr unsigned long kSystemProcessInformation = 5;
// A first answer for a desktop's few hundred processes, which then grows as needed.
constexpr std::size_t kFirstBufferBytes = 256 * 1024;
// Processes start between two calls: the second asks for a little more than the first was told.
constexpr std::size_t kGrowthMargin = 64 * 1024;
constexpr int kMaxAttempts = 8;

using NtQuerySystemInformationFn = long(WINAPI*)(unsigned long, void*, unsigned long,
                                                 unsigned long*);

class WindowsConnection : public Connection {
  public:
    explicit WindowsConnection(std::vector<ntinfo::ProcessEntry> entries)
        : entries_(std::move(entries)) {}

    std::vector<std::string> listProcesses() override {
        std::vector<std::string> names;
        names.reserve(entries_.size());
        for (const ntinfo::ProcessEntry& e : entries_) names.push_back(app::wide::toUtf8(e.name));
        return names;
    }

    // Names are compared without regard to case, so asking for "notepad.exe" also finds
    // "NOTEPAD.EXE"; each record carries the system's spelling, not the caller's. An unmatched
    // name gives an empty list.
    std::vector<ProcessRecord> instancesByName(std::string_view name) override {
        const std::wstring wanted = app::wide::fromUtf8(name);
        std::vector<ProcessRecord> records;
        for (const ntinfo::ProcessEntry& e : entries_) {
            if (!ntinfo::sameName(e.name, wanted)) continue;
            ProcessRecord& r = records.emplace_back();
            r.pid = e.pid;
            r.name = app::wide::toUtf8(e.name);
            r.startTime = e.createTime;
            r.figures[Metric::Memory] = e.workingSetBytes;
            r.figures[Metric::PeakMemory] = e.peakWorkingSetBytes;
            r.figures[Metric::Threads] = e.threads;
        }
        return records;
    }

  private:
    std::vector<ntinfo::ProcessEntry> entries_;
};

// Maps the status to a Win32 code for its text; without that function in ntdll it falls back to
// the number in unsigned decimal, such as "NTSTATUS 3221225476" for 0xC0000004.
std::string statusText(long status) {
    // The NTSTATUS codes this call answers with have Win32 counterparts with Chinese texts.
    using RtlNtStatusToDosErrorFn = unsigned long(WINAPI*)(long);
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
        if (auto toDos = reinterpret_cast<RtlNtStatusToDosErrorFn>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError"))))
            return app::systemErrorText(static_cast<int>(toDos(status)));
    }
    return "NTSTATUS " + std::to_string(static_cast<unsigned long>(status));
}

}  // namespace

// Looks the function up at run time. A failed lookup does not throw: call_ stays empty and the
// reason is kept in missing_ for connect() to return.
WindowsProcessQuery::WindowsProcessQuery() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto function = ntdll ? reinterpret_cast<NtQuerySystemInformationFn>(reinterpret_cast<void*>(
                                GetProcAddress(ntdll, "NtQuerySystemInformation")))
                          : nullptr;
    if (!function) {
        missing_ = "ntdll.dll 中没有 NtQuerySystemInformation：" +
                   app::systemErrorText(static_cast<int>(GetLastError()));
        return;
    }
    call_ = [function](void* buffer, unsigned long size, unsigned long* needed) {
        return function(kSystemProcessInformation, buffer, size, needed);
    };
}

// Takes the call from the caller, so connect() can run on answers that do not come from ntdll.
WindowsProcessQuery::WindowsProcessQuery(SystemCall call) : call_(std::move(call)) {}

WindowsProcessQuery::~WindowsProcessQuery() = default;

ConnectResult WindowsProcessQuery::connect() {
    if (!call_) return {nullptr, missing_};
    // The size is counted in 8-byte elements, which also aligns the buffer for the entries'
    // pointers and 64-bit fields. Once grown, it keeps its size for later calls.
    if (buffer_.empty()) buffer_.resize(kFirstBufferBytes / sizeof(std::uint64_t));
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const std::size_t bytes = buffer_.size() * sizeof(std::uint64_t);
        unsigned long needed = 0;
        const long status = call_(buffer_.data(), static_cast<unsigned long>(bytes), &needed);
        if (status == kStatusInfoLengthMismatch) {
            // Taking the larger of the two sizes makes the buffer grow even if needed comes back
            // as 0 or too small. From 262144 bytes with 300001 needed, wanted is 365537, rounded
            // up to 45693 elements.
            const std::size_t wanted = std::max<std::size_t>(needed, bytes) + kGrowthMargin;
            buffer_.resize((wanted + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
            continue;
        }
        if (status != kStatusSuccess) return {nullptr, statusText(status)};

        // The whole buffer size is passed, not the length written; the last entry's distance of 0
        // ends the walk before any leftover bytes.
        std::vector<ntinfo::ProcessEntry> entries = ntinfo::parseProcessInformation(
            reinterpret_cast<const std::byte*>(buffer_.data()), bytes);
        // The idle process has no name and nothing to watch.
        std::erase_if(entries, [](const ntinfo::ProcessEntry& e) { return e.name.empty(); });
        // The system's order follows its own lists; pids give one that a later listing keeps.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.pid < b.pid; });
        return {std::make_unique<WindowsConnection>(std::move(entries)), {}};
    }
    // Reached when every attempt found the buffer too small, so the loop cannot run forever while
    // the process list keeps growing.
    return {nullptr, statusText(kStatusInfoLengthMismatch)};
}

std::unique_ptr<ProcessQuery> makeSystemProcessQuery() {
    return std::make_unique<WindowsProcessQuery>();
}

}  // namespace procinfo
