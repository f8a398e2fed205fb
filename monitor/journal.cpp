#include "monitor/journal.h"

#include <charconv>
#include <ctime>
#include <vector>

namespace monitor {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

std::string percentEncode(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c > 0x20 && c < 0x7f && c != '%') {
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

std::string formatTime(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (const std::tm* t = std::localtime(&now)) local = *t;
    char buffer[64];
    std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

}  // namespace

std::string formatJournalLine(const JournalHeader& header) {
    return std::string(kJournalMagic) + ' ' + std::to_string(kJournalVersion) + ' ' +
           percentEncode(header.recordPath) + ' ' + percentEncode(header.codeset) + ' ' +
           header.startedAt + ' ' + std::to_string(header.intervalNumber) + header.unit + ' ' +
           std::to_string(header.headerRowBytes) + '\n';
}

std::optional<JournalHeader> parseJournalLine(std::string_view line) {
    std::vector<std::string_view> f = fields(line);
    if (f.size() != 7 || f[0] != kJournalMagic || f[1] != std::to_string(kJournalVersion))
        return std::nullopt;
    JournalHeader header;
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

std::optional<JournalContent> readJournal(std::string_view file) {
    std::size_t newline = file.find('\n');
    if (newline == std::string_view::npos) return std::nullopt;
    std::optional<JournalHeader> header = parseJournalLine(file.substr(0, newline));
    if (!header) return std::nullopt;
    std::string_view record = file.substr(newline + 1);
    // The header row may hold a carriage return inside a quoted name, so its length is kept.
    const std::size_t headerBytes = header->headerRowBytes;
    if (record.size() < headerBytes || record[headerBytes - 1] != '\r') return std::nullopt;
    // A crash during a write leaves part of a row: the record ends at the last whole one. Data
    // rows are ASCII and hold no carriage return but their end.
    std::size_t lastRowEnd = record.rfind('\r');
    record = record.substr(0, lastRowEnd + 1);
    std::size_t rows = 0;
    for (char c : record.substr(headerBytes)) rows += c == '\r' ? 1 : 0;
    return JournalContent{std::move(*header), std::string(record), rows};
}

std::string localTimeIso8601() {
    return formatTime("%Y-%m-%dT%H:%M:%S%z");
}

std::string localTimeCompact() {
    return formatTime("%Y%m%dT%H%M%S");
}

}  // namespace monitor
