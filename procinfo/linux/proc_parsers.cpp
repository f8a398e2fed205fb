#include "procinfo/linux/proc_parsers.h"

#include <charconv>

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
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc{}) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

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
            std::string_view letter = takeToken(value);
            if (letter.size() == 1) info.state = letter.front();
        } else if (key == "PPid") {
            takeNumber(value, info.ppid);
        } else if (key == "VmRSS" || key == "VmHWM") {
            std::uint64_t kib = 0;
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
    takeNumber(rest, info.startTime);
    return info;
}

std::string_view parseComm(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

std::string processName(std::string_view comm, std::string_view cmdline) {
    if (comm.size() != kCommLength) return std::string(comm);
    std::string_view argv0 = cmdline.substr(0, cmdline.find('\0'));
    std::size_t slash = argv0.rfind('/');
    std::string_view base = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
    if (base.size() > comm.size() && base.starts_with(comm)) return std::string(base);
    return std::string(comm);
}

std::vector<int> parsePidList(std::string_view text) {
    std::vector<int> pids;
    int pid = 0;
    while (!skipSpaces(text).empty() && takeNumber(text, pid)) pids.push_back(pid);
    return pids;
}

}  // namespace procinfo::procfs
