#include "monitor/journal.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <vector>

namespace monitor {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

std::string percentEncode(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c > 0x20 && c < 0x7f && c != '%' && c != ',') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hexDigit(text[i + 1]);
        int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    while (!line.empty()) {
        std::size_t space = line.find(' ');
        out.push_back(line.substr(0, space));
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    return out;
}

std::string formatTime(const char* format, std::time_t when = std::time(nullptr)) {
    std::tm local{};
    if (const std::tm* t = std::localtime(&when)) local = *t;
    char buffer[64];
    std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size() && !text.empty();
}

constexpr std::string_view kStateUnknown = "?";
constexpr std::string_view kStateAbsent = "none";

std::string formatFileState(const FileState& state) {
    if (!state.known) return std::string(kStateUnknown);
    if (!state.exists) return std::string(kStateAbsent);
    return std::to_string(state.device) + ':' + std::to_string(state.inode) + ':' +
           std::to_string(state.size) + ':' + std::to_string(state.modifiedNs);
}

std::optional<FileState> parseFileState(std::string_view text) {
    FileState state;
    if (text == kStateUnknown) {
        state.known = false;
        return state;
    }
    if (text == kStateAbsent) return state;
    std::string_view parts[4];
    for (int i = 0; i < 4; ++i) {
        std::size_t colon = text.find(':');
        if ((colon == std::string_view::npos) != (i == 3)) return std::nullopt;
        parts[i] = text.substr(0, colon);
        text.remove_prefix(i == 3 ? text.size() : colon + 1);
    }
    state.exists = true;
    if (!parseNumber(parts[0], state.device) || !parseNumber(parts[1], state.inode) ||
        !parseNumber(parts[2], state.size) || !parseNumber(parts[3], state.modifiedNs))
        return std::nullopt;
    return state;
}

// Each name percent-encoded and followed by a comma, so that no name and no list is empty text.
std::string formatNames(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += percentEncode(name) + ',';
    return out.empty() ? "," : out;
}

std::optional<std::vector<std::string>> parseNames(std::string_view text) {
    if (text.empty() || text.back() != ',') return std::nullopt;
    std::vector<std::string> names;
    if (text == ",") return names;
    while (!text.empty()) {
        std::size_t comma = text.find(',');
        std::optional<std::string> name = percentDecode(text.substr(0, comma));
        if (!name) return std::nullopt;
        names.push_back(std::move(*name));
        text.remove_prefix(comma + 1);
    }
    return names;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The first line of a journal is read whole; no path and list of names comes near this.
constexpr std::size_t kMaxFirstLine = 1 << 20;
constexpr std::size_t kScanPiece = 1 << 16;

}  // namespace

std::string formatJournalLine(const JournalHeader& header) {
    return std::string(kJournalMagic) + ' ' + std::to_string(kJournalVersion) + ' ' +
           percentEncode(header.recordPath) + ' ' + percentEncode(header.codeset) + ' ' +
           header.startedAt + ' ' + std::to_string(header.intervalNumber) + header.unit + ' ' +
           std::to_string(header.headerRowBytes) + ' ' + formatFileState(header.recordFileAtStart) +
           ' ' + formatNames(header.names) + '\n';
}

std::optional<JournalHeader> parseJournalLine(std::string_view line) {
    std::vector<std::string_view> f = fields(line);
    // The first version lacks the file's state and the names.
    const bool first = f.size() == 7 && f[1] == "1";
    if (f.empty() || f[0] != kJournalMagic ||
        !(first || (f.size() == 9 && f[1] == std::to_string(kJournalVersion))))
        return std::nullopt;
    JournalHeader header;
    if (!first) {
        std::optional<FileState> state = parseFileState(f[7]);
        std::optional<std::vector<std::string>> names = parseNames(f[8]);
        if (!state || !names) return std::nullopt;
        header.recordFileAtStart = *state;
        header.names = std::move(*names);
    }
    std::optional<std::string> path = percentDecode(f[2]);
    std::optional<std::string> codeset = percentDecode(f[3]);
    if (!path || path->empty() || !codeset || codeset->empty()) return std::nullopt;
    // A path ends at its first NUL for the system: the file written would not be the one shown.
    if (path->find('\0') != std::string::npos || codeset->find('\0') != std::string::npos)
        return std::nullopt;
    header.recordPath = std::move(*path);
    header.codeset = std::move(*codeset);
    header.startedAt.assign(f[4]);
    std::string_view interval = f[5];
    if (interval.size() < 2) return std::nullopt;
    header.unit = interval.back();
    if (header.unit != 's' && header.unit != 'm' && header.unit != '-') return std::nullopt;
    interval.remove_suffix(1);
    auto [end, ec] =
        std::from_chars(interval.data(), interval.data() + interval.size(), header.intervalNumber);
    if (ec != std::errc{} || end != interval.data() + interval.size()) return std::nullopt;
    std::string_view size = f[6];
    auto [sizeEnd, sizeEc] =
        std::from_chars(size.data(), size.data() + size.size(), header.headerRowBytes);
    if (sizeEc != std::errc{} || sizeEnd != size.data() + size.size() || header.headerRowBytes == 0)
        return std::nullopt;
    return header;
}

std::optional<JournalExtent> scanJournal(const JournalRead& read, int& error) {
    error = 0;
    std::vector<char> piece(kScanPiece);
    std::string line;
    std::uint64_t at = 0;
    std::size_t newline = std::string::npos;
    while (newline == std::string::npos) {
        const std::int64_t n = read(at, piece.data(), piece.size(), error);
        if (n < 0) return std::nullopt;
        if (n == 0) return std::nullopt;
        line.append(piece.data(), static_cast<std::size_t>(n));
        at += static_cast<std::uint64_t>(n);
        newline = line.find('\n');
        if (newline == std::string::npos && line.size() > kMaxFirstLine) return std::nullopt;
    }
    std::optional<JournalHeader> header =
        parseJournalLine(std::string_view(line).substr(0, newline));
    if (!header) return std::nullopt;

    JournalExtent extent;
    extent.offset = newline + 1;
    // The header row may hold a carriage return inside a quoted name, so its length is kept.
    const std::uint64_t headerEnd = extent.offset + header->headerRowBytes;
    std::uint64_t lastRowEnd = 0;  // just past the last carriage return seen, 0 for none yet
    bool headerSeen = false;
    std::string tail;  // what follows the last carriage return, as far as it matters
    // The bytes already read past the first line are scanned first, then the rest of the file.
    std::string_view pending = std::string_view(line).substr(newline + 1);
    std::uint64_t pendingAt = extent.offset;
    for (;;) {
        for (std::size_t i = 0; i < pending.size(); ++i) {
            const std::uint64_t position = pendingAt + i;
            if (position + 1 == headerEnd) {
                if (pending[i] != '\r') return std::nullopt;
                headerSeen = true;
                lastRowEnd = headerEnd;
                tail.clear();
            } else if (position >= headerEnd && pending[i] == '\r') {
                // Data rows are ASCII and hold no carriage return but their end.
                ++extent.rows;
                lastRowEnd = position + 1;
                tail.clear();
            } else if (position >= headerEnd && tail.size() < kJournalStoppedMark.size()) {
                tail += pending[i];
            }
        }
        const std::int64_t n = read(at, piece.data(), piece.size(), error);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        pending = std::string_view(piece.data(), static_cast<std::size_t>(n));
        pendingAt = at;
        at += static_cast<std::uint64_t>(n);
    }
    if (!headerSeen) return std::nullopt;
    // A crash during a write leaves part of a row: the record ends at the last whole one.
    extent.size = lastRowEnd - extent.offset;
    extent.stopped = tail == kJournalStoppedMark;
    extent.header = std::move(*header);
    return extent;
}

std::optional<JournalContent> readJournal(std::string_view file) {
    const JournalRead read = [file](std::uint64_t offset, char* buffer, std::size_t size, int&) {
        if (offset >= file.size()) return std::int64_t{0};
        const std::size_t n = std::min<std::size_t>(size, file.size() - offset);
        std::copy_n(file.data() + offset, n, buffer);
        return static_cast<std::int64_t>(n);
    };
    int error = 0;
    std::optional<JournalExtent> extent = scanJournal(read, error);
    if (!extent) return std::nullopt;
    return JournalContent{std::move(extent->header),
                          std::string(file.substr(extent->offset, extent->size)), extent->rows,
                          extent->stopped};
}

std::string readableStartTime(std::string_view iso) {
    // 2026-12-24T23:22:12+0000
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offsetHours = 0,
        offsetMinutes = 0;
    if (iso.size() != 24 || iso[4] != '-' || iso[7] != '-' || iso[10] != 'T' || iso[13] != ':' ||
        iso[16] != ':' || (iso[19] != '+' && iso[19] != '-') ||
        !parseNumber(iso.substr(0, 4), year) || !parseNumber(iso.substr(5, 2), month) ||
        !parseNumber(iso.substr(8, 2), day) || !parseNumber(iso.substr(11, 2), hour) ||
        !parseNumber(iso.substr(14, 2), minute) || !parseNumber(iso.substr(17, 2), second) ||
        !parseNumber(iso.substr(20, 2), offsetHours) ||
        !parseNumber(iso.substr(22, 2), offsetMinutes) || month < 1 || month > 12 || day < 1 ||
        day > 31)
        return std::string(iso);
    const std::int64_t offset =
        (iso[19] == '-' ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
    const std::int64_t utc =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second - offset;
    return formatTime("%Y-%m-%d %H:%M:%S", static_cast<std::time_t>(utc));
}

std::string localTimeIso8601() {
    return iso8601At(std::time(nullptr));
}

std::string iso8601At(std::time_t when) {
    // The offset is worked out here, not taken from strftime's %z, which Windows' C library
    // writes as the zone's name ("Greenwich Standard Time") with spaces that split the field.
    std::tm local{};
    std::tm utc{};
    if (const std::tm* t = std::localtime(&when)) local = *t;
    if (const std::tm* t = std::gmtime(&when)) utc = *t;
    const auto secondsOf = [](const std::tm& t) {
        return daysFromCivil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1),
                             static_cast<unsigned>(t.tm_mday)) *
                   86400 +
               t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
    };
    const std::int64_t offset = secondsOf(local) - secondsOf(utc);
    const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[8];
    std::snprintf(zone, sizeof zone, "%c%02d%02d", offset < 0 ? '-' : '+',
                  static_cast<int>(minutes / 60 % 100), static_cast<int>(minutes % 60));
    return formatTime("%Y-%m-%dT%H:%M:%S", when) + zone;
}

std::string localTimeCompact() {
    return formatTime("%Y%m%dT%H%M%S");
}

}  // namespace monitor
