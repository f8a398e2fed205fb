#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace procinfo::procfs {

// The task flag that marks a kernel thread in /proc/<pid>/stat.
inline constexpr std::uint64_t kPfKthread = 0x00200000;

// The comm name is cut at this many bytes by the kernel.
inline constexpr std::size_t kCommLength = 15;

// The fields of /proc/<pid>/status that this program reads.
struct StatusInfo {
    std::string name;  // comm, with the kernel's escapes undone
    char state = '?';  // the letter of the State line: R, S, D, Z (zombie), X (dead) ...
    int ppid = 0;
    std::uint64_t residentBytes = 0;      // VmRSS; 0 when the line is missing (zombie)
    std::uint64_t peakResidentBytes = 0;  // VmHWM; 0 when the line is missing
    std::uint32_t threads = 0;
    std::optional<bool> kthread;  // the Kthread line, which older kernels lack
};

// Null when the text lacks a Name or a Threads line.
std::optional<StatusInfo> parseStatus(std::string_view text);

// The fields of /proc/<pid>/stat that this program reads.
struct StatInfo {
    std::string comm;  // raw bytes, which may hold spaces, parentheses and newlines
    char state = '?';
    int ppid = 0;
    std::uint64_t flags = 0;
    std::uint64_t startTime = 0;  // clock ticks after boot at which the process started
    bool isKernelThread() const { return (flags & kPfKthread) != 0; }
};

// A zombie has ended and only waits for its parent; a dead one is about to go.
inline bool hasEnded(char state) {
    return state == 'Z' || state == 'X';
}

// Null when the text is not a stat line.
std::optional<StatInfo> parseStat(std::string_view text);

// The comm name in the text of /proc/<pid>/comm, without the newline the kernel appends.
std::string_view parseComm(std::string_view text);

// The name users know a process by: comm, unless comm is cut at 15 bytes and the base name of
// argv[0] (the first field of /proc/<pid>/cmdline) begins with it, then that base name.
std::string processName(std::string_view comm, std::string_view cmdline);

// Whitespace-separated pids, as in /proc/<pid>/task/<tid>/children; parsing stops at a bad token.
std::vector<int> parsePidList(std::string_view text);

// What one datagram of the kernel's process events (the netlink process connector) tells.
struct ProcEvents {
    // Processes (thread-group ids) whose comm may have changed: one exec'd, or one of its threads
    // renamed itself (prctl PR_SET_NAME, a write to its comm file).
    std::vector<int> renamed;
    bool acked = false;          // the answer to the listen request sent with `listenAck` came
    std::uint32_t ackError = 0;  // its error number, 0 when the request was taken
};

// Adds what the netlink messages in `bytes` tell to `out`; a message cut short ends the parse.
// The kernel answers a request with its ack number plus one (and a sequence number of its own).
void parseProcEvents(std::string_view bytes, std::uint32_t listenAck, ProcEvents& out);

}  // namespace procinfo::procfs
