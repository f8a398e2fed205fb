#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The answer of NtQuerySystemInformation(SystemProcessInformation), read as bytes so that tests
// can hand it canned answers.
namespace procinfo::ntinfo {

// Where the fields this program reads lie in one entry of the answer, on 64-bit Windows. The
// entries are chained by their first field, the distance to the next one (0 for the last); each
// is followed by its threads' entries, which are not read.
inline constexpr std::size_t kNextEntryOffset = 0;       // ULONG
inline constexpr std::size_t kNumberOfThreads = 4;       // ULONG
inline constexpr std::size_t kCreateTime = 32;           // LARGE_INTEGER, 100 ns since 1601
inline constexpr std::size_t kImageNameLength = 56;      // UNICODE_STRING: USHORT bytes,
inline constexpr std::size_t kImageNameBuffer = 64;      // then a pointer to UTF-16 text
inline constexpr std::size_t kUniqueProcessId = 80;      // HANDLE
inline constexpr std::size_t kPeakWorkingSetSize = 136;  // SIZE_T, bytes
inline constexpr std::size_t kWorkingSetSize = 144;      // SIZE_T, bytes
inline constexpr std::size_t kEntrySize = 256;           // the fixed part of an entry

// One process as the answer gives it.
struct ProcessEntry {
    std::wstring name;  // the image name, as the system spells it; empty for the idle process
    int pid = 0;
    std::uint32_t threads = 0;
    std::uint64_t workingSetBytes = 0;
    std::uint64_t peakWorkingSetBytes = 0;
    std::uint64_t createTime = 0;
};

// Every entry of an answer that the system wrote at `answer` (the names point into it), in the
// answer's order. The walk ends at an entry that would reach past `size`, and a name that lies
// outside the answer is read as empty, so a short or damaged answer gives what it holds.
std::vector<ProcessEntry> parseProcessInformation(const std::byte* answer, std::size_t size);

// Whether two image names are the same name to Windows: equal once both are upper-cased by the
// system's own table, which is how the file system compares names ("NOTEPAD.EXE" is
// "notepad.exe", "ÉCRAN.EXE" is "écran.exe"), with no locale's rules.
bool sameName(std::wstring_view a, std::wstring_view b);

}  // namespace procinfo::ntinfo
