/*
 * Turns the raw bytes of one system answer into process entries that own their data. The walk in
 * parseProcessInformation steps from entry to entry, field copies the numbers out, and imageName
 * follows the pointer stored in an entry back into the same bytes. Those pointers are absolute, so
 * an answer must be parsed where the system wrote it, not from a copy.
 */
#include "procinfo/windows/proc_parsers.h"

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstring>

namespace procinfo::ntinfo {
namespace {

// The layout above, checked against the SDK's own description where it names the field.
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, NextEntryOffset) == kNextEntryOffset);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, NumberOfThreads) == kNumberOfThreads);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, CreateTime) == kCreateTime);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, ImageName) == kImageNameLength);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, ImageName) + offsetof(UNICODE_STRING, Buffer) ==
              kImageNameBuffer);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, UniqueProcessId) == kUniqueProcessId);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, VirtualMemoryCounters) +
                  offsetof(VM_COUNTERS, PeakWorkingSetSize) ==
              kPeakWorkingSetSize);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, VirtualMemoryCounters) +
                  offsetof(VM_COUNTERS, WorkingSetSize) ==
              kWorkingSetSize);
static_assert(sizeof(SYSTEM_PROCESS_INFORMATION) == kEntrySize);

// Copying with memcpy needs no alignment of the entry; the caller keeps the offset plus the size
// of T within the answer.
template <typename T>
T field(const std::byte* entry, std::size_t offset) {
    T value;
    std::memcpy(&value, entry + offset, sizeof value);
    return value;
}

std::wstring imageName(const std::byte* answer, std::size_t size, const std::byte* entry) {
    const auto bytes = field<std::uint16_t>(entry, kImageNameLength);
    const auto text = field<std::uintptr_t>(entry, kImageNameBuffer);
    const auto begin = reinterpret_cast<std::uintptr_t>(answer);
    // The start is tested before subtracting, which would otherwise wrap, and the length is
    // compared with what is left. With size 1024 and 22 bytes of text at offset 256, 768 bytes are
    // left and 11 characters are copied.
    if (bytes == 0 || bytes % 2 != 0 || text < begin || text - begin > size ||
        size - (text - begin) < bytes)
        return {};
    std::wstring name(bytes / 2, L'\0');
    std::memcpy(name.data(), answer + (text - begin), bytes);
    return name;
}

}  // namespace

std::vector<ProcessEntry> parseProcessInformation(const std::byte* answer, std::size_t size) {
    std::vector<ProcessEntry> entries;
    std::size_t at = 0;
    while (size - at >= kEntrySize) {
        const std::byte* entry = answer + at;
        ProcessEntry e;
        e.name = imageName(answer, size, entry);
        e.pid = static_cast<int>(field<std::uintptr_t>(entry, kUniqueProcessId));
        e.threads = field<std::uint32_t>(entry, kNumberOfThreads);
        e.workingSetBytes = field<std::uint64_t>(entry, kWorkingSetSize);
        e.peakWorkingSetBytes = field<std::uint64_t>(entry, kPeakWorkingSetSize);
        e.createTime = field<std::uint64_t>(entry, kCreateTime);
        entries.push_back(std::move(e));
        const auto next = field<std::uint32_t>(entry, kNextEntryOffset);
        // A distance shorter than an entry would read the same bytes again.
        if (next < kEntrySize || next > size - at) break;
        // As next is at most size - at, the subtraction in the loop condition cannot wrap.
        at += next;
    }
    return entries;
}

bool sameName(std::wstring_view a, std::wstring_view b) {
    // The lengths are passed, so neither view needs a terminator; a failed comparison counts as
    // different.
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace procinfo::ntinfo
