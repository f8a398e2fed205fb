/*
 * Turns text and bytes already read from the kernel into plain values; nothing here opens a file
 * or keeps state between calls. The text parsers share a few helpers that eat blanks, numbers and
 * tokens from the front of a string_view, so the order of those calls must follow the order of the
 * fields. Failure shows as an empty optional, a default value or a shorter list. The netlink
 * parser instead copies fixed structs out of a datagram and appends to its caller's result.
 */
#include "procinfo/linux/proc_parsers.h"

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>

#include <charconv>
#include <cstddef>
#include <cstring>

namespace procinfo::procfs {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

std::string_view skipSpaces(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    return text;
}

// Reads a leading unsigned number; the rest of the text is left in `text`.
template <typename T>
bool takeNumber(std::string_view& text, T& out) {
    text = skipSpaces(text);
    // from_chars leaves `out` untouched on failure, overflow included, so callers keep their
    // defaults. A minus sign is taken when T is signed and refused when it is not.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc{}) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

// An empty token means the text is used up. The token is a view into the caller's buffer.
std::string_view takeToken(std::string_view& text) {
    text = skipSpaces(text);
    std::size_t end = 0;
    while (end < text.size() && !isSpace(text[end])) ++end;
    std::string_view token = text.substr(0, end);
    text.remove_prefix(end);
    return token;
}

// The status file writes a backslash as "\\" and a newline as "\n", so that a name stays on its
// line; anything else stands for itself.
std::string unescapeName(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Pairs are consumed left to right: two backslashes and an n give one backslash and an n,
        // not a newline. A lone backslash at the end is kept.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == 'n')) {
            out += text[i + 1] == 'n' ? '\n' : '\\';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::uint64_t kibToBytes(std::uint64_t kib) {
    return kib * 1024;
}

}  // namespace

std::optional<StatusInfo> parseStatus(std::string_view text) {
    StatusInfo info;
    bool haveName = false;
    bool haveThreads = false;
    while (!text.empty()) {
        std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // A last line without a newline is still parsed, and then empties the text, which ends the
        // loop.
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);

        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);

        if (key == "Name") {
            // One tab follows the colon; anything after it, blanks included, is the name.
            if (!value.empty() && value.front() == '\t') value.remove_prefix(1);
            info.name = unescapeName(value);
            haveName = true;
        } else if (key == "State") {
            // The value looks like "S (sleeping)", so the first token is the letter.
            std::string_view letter = takeToken(value);
            if (letter.size() == 1) info.state = letter.front();
        } else if (key == "PPid") {
            takeNumber(value, info.ppid);
        } else if (key == "VmRSS" || key == "VmHWM") {
            std::uint64_t kib = 0;
            // The unit in the file is kB of 1024 bytes: "1234 kB" becomes 1263616.
            if (takeNumber(value, kib))
                (key == "VmRSS" ? info.residentBytes : info.peakResidentBytes) = kibToBytes(kib);
        } else if (key == "Threads") {
            haveThreads = takeNumber(value, info.threads);
        } else if (key == "Kthread") {
            int flag = 0;
            if (takeNumber(value, flag)) info.kthread = flag != 0;
        }
    }
    if (!haveName || !haveThreads) return std::nullopt;
    return info;
}

std::optional<StatInfo> parseStat(std::string_view text) {
    // comm may itself hold ")" and spaces, so it ends at the last ")".
    std::size_t open = text.find('(');
    std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;

    StatInfo info;
    // For "7 (a) b) S 1" open is 2 and close is 7, so four bytes are taken: "a) b".
    info.comm.assign(text.substr(open + 1, close - open - 1));
    std::string_view rest = text.substr(close + 1);

    std::string_view state = takeToken(rest);
    if (state.size() != 1) return std::nullopt;
    info.state = state.front();
    if (!takeNumber(rest, info.ppid)) return std::nullopt;
    // pgrp, session, tty_nr and tpgid come before flags; tpgid can be -1.
    for (int skipped = 0; skipped < 4; ++skipped) {
        if (takeToken(rest).empty()) return std::nullopt;
    }
    if (!takeNumber(rest, info.flags)) return std::nullopt;
    // minflt to itrealvalue, twelve fields, then starttime; a short line leaves it 0.
    for (int skipped = 0; skipped < 12; ++skipped) {
        if (takeToken(rest).empty()) return info;
    }
    // The result may be ignored: on failure startTime keeps its 0, which callers take as unknown.
    takeNumber(rest, info.startTime);
    return info;
}

std::string_view parseComm(std::string_view text) {
    // Just one newline goes, since a name may itself end in one.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

std::string processName(std::string_view comm, std::string_view cmdline) {
    // Only a comm of exactly 15 bytes can have been cut; a shorter one is complete.
    if (comm.size() != kCommLength) return std::string(comm);
    std::string_view argv0 = cmdline.substr(0, cmdline.find('\0'));
    std::size_t slash = argv0.rfind('/');
    std::string_view base = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
    // With comm "background-sync" and argv[0] "/opt/bin/background-syncer" the result is
    // "background-syncer". An empty cmdline, or an argv[0] the program has rewritten, fails the
    // test and leaves comm.
    if (base.size() > comm.size() && base.starts_with(comm)) return std::string(base);
    return std::string(comm);
}

std::vector<int> parsePidList(std::string_view text) {
    std::vector<int> pids;
    // "12 34 x 56" gives 12 and 34; what was read before the bad token is kept.
    int pid = 0;
    while (!skipSpaces(text).empty() && takeNumber(text, pid)) pids.push_back(pid);
    return pids;
}

void parseProcEvents(std::string_view bytes, std::uint32_t listenAck, ProcEvents& out) {
    // The event follows the connector header at an offset that is not 8-aligned, so each header
    // is copied out rather than read in place.
    constexpr std::size_t kEventAt = NLMSG_HDRLEN + sizeof(cn_msg);
    while (bytes.size() >= NLMSG_HDRLEN) {
        nlmsghdr header{};
        std::memcpy(&header, bytes.data(), sizeof header);
        // A length below the header's own size would let the loop stand still, and one past the
        // end would read outside the datagram.
        if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > bytes.size()) return;
        std::string_view message = bytes.substr(0, header.nlmsg_len);
        // Messages start at 4-byte steps, so one of 77 bytes takes up 80. The last may come
        // without its padding, hence the min.
        bytes.remove_prefix(std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), bytes.size()));
        if (header.nlmsg_type != NLMSG_DONE || message.size() < kEventAt) continue;

        cn_msg connector{};
        std::memcpy(&connector, message.data() + NLMSG_HDRLEN, sizeof connector);
        if (connector.id.idx != CN_IDX_PROC || connector.id.val != CN_VAL_PROC) continue;
        proc_event event{};
        // The kernel's struct may be shorter or longer than the one built against; fields it does
        // not send stay zero.
        const std::size_t size = std::min(message.size() - kEventAt, sizeof event);
        // The three leading fields name the event; what follows is its own.
        if (size < offsetof(proc_event, event_data)) return;
        std::memcpy(&event, message.data() + kEventAt, size);
        switch (event.what) {
            case proc_event::PROC_EVENT_NONE:
                // A request sent with ack 76801 is answered with 76802. Other listeners' answers
                // arrive here too and are passed over.
                if (connector.ack == listenAck + 1) {
                    out.acked = true;
                    out.ackError = event.event_data.ack.err;
                }
                break;
            case proc_event::PROC_EVENT_EXEC:
                // The thread-group id is what the pid directories are named by. Duplicates are
                // kept, as the caller only searches the list.
                out.renamed.push_back(event.event_data.exec.process_tgid);
                break;
            case proc_event::PROC_EVENT_COMM:
                out.renamed.push_back(event.event_data.comm.process_tgid);
                break;
            default:
                break;
        }
    }
}

}  // namespace procinfo::procfs
