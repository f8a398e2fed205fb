#include "monitor/journal.h"

#include "monitor/journal_file.h"
#include "monitor/record_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

namespace monitor {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Escapes every byte that is not printable ASCII, and also "%" and ",", so the result can stand in
// a space-separated line or a comma-ended list. "a b,c" becomes "a%20b%2Cc". Text beyond ASCII is
// escaped byte by byte, so no character set has to be known.
std::string percentEncode(std::string_view bytes) {
    std::string out;
    // The bytes are taken as unsigned: a negative char would fail the range test but then index
    // kHex out of bounds after the shift.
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

// Undoes percentEncode, and accepts lower-case digits too. Bytes that percentEncode would have
// escaped pass through unchanged; only a malformed escape gives null.
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape needs two characters after the "%": "%41" has i + 2 = 2 below its size 3 and
        // goes on, "%4" has 2 against size 2 and is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hexDigit(text[i + 1]);
        int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Splits at each single space, so two spaces in a row give an empty field between them, while one
// space at the very end adds none. The views point into `line` and are valid only as long as its
// text.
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

// localtime and gmtime share one result for the whole program: a table is written on several
// threads at once, so the conversion and the copy of its result are one step.
std::mutex& timeConversion() {
    // A function's static is built on first use, under the language's own locking, so the mutex
    // exists whichever thread or static initializer asks first.
    static std::mutex conversion;
    return conversion;
}

// Formats `when` in local time. The default is evaluated at each call, so leaving it out means
// now. A result that does not fit the buffer comes back as empty text, since strftime then returns
// 0.
std::string formatTime(const char* format, std::time_t when = std::time(nullptr)) {
    std::tm local{};
    {
        const std::lock_guard<std::mutex> held(timeConversion());
        // The copy has to happen before the lock is released, because `t` points at the shared
        // result. When the conversion fails, `local` keeps its zeros.
        if (const std::tm* t = std::localtime(&when)) local = *t;
    }
    char buffer[64];
    std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

// Succeeds only when the number takes up the whole text: "12" passes, while "12x", " 12", "+12"
// and empty text fail, as does a value out of the type's range. `value` may already be changed
// when "12x" is refused, so use it only after true.
template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// Neither word holds a colon or a space, so neither can be taken for the four-number form or break
// the field it is written in.
constexpr std::string_view kStateUnknown = "?";
constexpr std::string_view kStateAbsent = "none";

// Gives "?" for a state that is not known, "none" for a missing file, else device, inode, size and
// modification time as "1:2:300:4". `known` is tested first because the other members mean nothing
// without it.
std::string formatFileState(const FileState& state) {
    if (!state.known) return std::string(kStateUnknown);
    if (!state.exists) return std::string(kStateAbsent);
    return std::to_string(state.device) + ':' + std::to_string(state.inode) + ':' +
           std::to_string(state.size) + ':' + std::to_string(state.modifiedNs);
}

// The reverse of formatFileState. An absent file is the default FileState, which is why `exists`
// is set only on the way to the four numbers.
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
        // A colon must follow each of the first three parts and must not follow the fourth:
        // "1:2:3" fails at i = 2 for want of one, "1:2:3:4:5" fails at i = 3 for having one.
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
    // The names "a" and "b,c" give "a,b%2Cc,". With no names a lone comma is written, because an
    // empty last field would vanish when the line is split.
    return out.empty() ? "," : out;
}

std::optional<std::vector<std::string>> parseNames(std::string_view text) {
    // The comma required at the end is what lets the loop below use each find without a test for
    // npos.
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
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no other month.
    y -= m <= 2;
    // Subtracting 399 first makes the division round down for negative years, so `yoe` stays
    // within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 1970-01-01 itself: y = 1969, era = 4, yoe = 369, doy = 306, doe = 135080, and 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The first line of a journal is read whole; no path and list of names comes near this.
constexpr std::size_t kMaxFirstLine = 1 << 20;
// The size of one read, in the scan as well as in the later pass. Lines and rows may be cut
// anywhere between two pieces, so the code that takes them keeps its state from one to the next.
constexpr std::size_t kScanPiece = 1 << 16;

}  // namespace

// Writes nine fields with one space between them; the number and the unit share a field, as in
// "5s". Only the path, the character set and the names are encoded, so `startedAt` must hold no
// space. The order is the one parseJournalLine reads by index.
std::string formatJournalLine(const JournalHeader& header) {
    return std::string(kJournalMagic) + ' ' + std::to_string(kJournalVersion) + ' ' +
           percentEncode(header.recordPath) + ' ' + percentEncode(header.codeset) + ' ' +
           header.startedAt + ' ' + std::to_string(header.intervalNumber) + header.unit + ' ' +
           std::to_string(header.headerRowBytes) + ' ' + formatFileState(header.recordFileAtStart) +
           ' ' + formatNames(header.names) + '\n';
}

// Takes the line without its line feed. The number of fields and the version must agree before any
// field is read by index, so f[7] and f[8] are touched only when there are nine.
std::optional<JournalHeader> parseJournalLine(std::string_view line) {
    std::vector<std::string_view> f = fields(line);
    // The first version lacks the file's state and the names.
    const bool first = f.size() == 7 && f[1] == "1";
    // The second version is the third without layout lines.
    const bool second = f.size() == 9 && f[1] == "2";
    if (f.empty() || f[0] != kJournalMagic ||
        !(first || second || (f.size() == 9 && f[1] == std::to_string(kJournalVersion))))
        return std::nullopt;
    JournalHeader header;
    header.knowsInstances = !first && !second;
    // With the first version the header keeps its defaults: a file state that is not known and no
    // names.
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
    // At least one digit and the unit are needed, so "5s" splits into 5 and 's', and a lone "-" is
    // refused.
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
    // The header row holds at least the carriage return that ends it, so a size of 0 cannot be
    // right.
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
    // Lines that begin with "#" (layout lines, the stopped mark) end with a line feed and are
    // not the record's: their bytes up to the last whole row are left out of its size.
    bool lineStart = true;
    bool inMark = false;
    std::uint64_t markBytes = 0;
    std::uint64_t markBytesInRows = 0;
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
            } else if (position >= headerEnd) {
                const char c = pending[i];
                // Rows and layout lines are text: a NUL is a hole or damage, and a sparse
                // journal of gigabytes would otherwise be read to its end before a word is said.
                // A carriage return inside a layout line is a line that lost its line feed: the
                // rows after it would be taken for the line's.
                if (c == '\0' || (inMark && c == '\r')) {
                    extent.damaged = true;
                    break;
                }
                if (inMark || (lineStart && c == '#')) {
                    ++markBytes;
                    inMark = c != '\n';
                    lineStart = !inMark;
                } else if (c == '\r') {
                    // Data rows are ASCII and hold no carriage return but their end.
                    ++extent.rows;
                    lastRowEnd = position + 1;
                    markBytesInRows = markBytes;
                    lineStart = true;
                    tail.clear();
                    continue;
                } else {
                    lineStart = false;
                }
                if (tail.size() < kJournalStoppedMark.size()) tail += c;
            }
        }
        if (extent.damaged) break;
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
    extent.recordSize = extent.size - markBytesInRows;
    extent.stopped = tail == kJournalStoppedMark;
    extent.header = std::move(*header);
    return extent;
}

// Three names, the second without instances, give "#=12:500,13:600;;40:900". An empty place
// between semicolons is kept, because parseLayoutLine matches instances to names by position.
std::string formatLayoutLine(const std::vector<std::vector<InstanceFigures>>& names) {
    std::string line(kJournalLayoutMark);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) line += ';';
        for (std::size_t k = 0; k < names[i].size(); ++k) {
            if (k > 0) line += ',';
            line += std::to_string(names[i][k].pid) + ':' + std::to_string(names[i][k].startTime);
        }
    }
    return line + '\n';
}

namespace {

// Reads the journal's bytes from the start of its record to its last whole row, in pieces, and
// gives each to `piece`: 0, or why it stopped.
int readRecordPieces(const JournalRead& read, const JournalExtent& extent,
                     const std::function<int(std::string_view)>& piece) {
    std::vector<char> buffer(kScanPiece);
    std::uint64_t done = 0;
    while (done < extent.size) {
        int error = 0;
        // The request never reaches past the last whole row, so a torn row or a stopped mark
        // behind it is not handed on.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), extent.size - done));
        const std::int64_t n = read(extent.offset + done, buffer.data(), want, error);
        // A failed read that left `error` at 0 would look like success to the caller, so it gets
        // the code of a cut journal instead.
        if (n < 0) return error != 0 ? error : journalCutError();
        // A journal being recovered is locked: it cannot shrink, so an early end is a fault.
        if (n == 0) return journalCutError();
        if (int failed = piece(std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            return failed;
        // Advances by what was read, not by what was asked for, so a short read just leads to
        // another one.
        done += static_cast<std::uint64_t>(n);
    }
    return 0;
}

// Splits what follows a journal's header row into its lines: data rows ended by a carriage
// return, and the "#" lines ended by a line feed, each given whole, without its end.
class JournalLines {
  public:
    JournalLines(std::uint64_t headerBytes, std::function<int(std::string_view, bool mark)> line)
        : header_(headerBytes), line_(std::move(line)) {}

    // Takes the next piece, cut anywhere. After "#=1:5\n0.5,2" the mark line is given and "0.5,2"
    // held; a following ",3\r" completes the row "0.5,2,3". A non-zero result of the callback ends
    // the feed at once with the rest of the piece dropped, so no further piece should follow.
    int feed(std::string_view piece) {
        if (seen_ < header_) {
            const std::size_t skip =
                static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), header_ - seen_));
            seen_ += skip;
            piece.remove_prefix(skip);
        }
        while (!piece.empty()) {
            // The kind of a line is settled by its first byte and kept while the line is
            // incomplete, since it decides which end to look for.
            if (held_.empty() && !mark_) mark_ = piece.front() == '#';
            const std::size_t end = piece.find(mark_ ? '\n' : '\r');
            if (end == std::string_view::npos) {
                held_.append(piece);
                return 0;
            }
            int result = 0;
            if (held_.empty()) {
                result = line_(piece.substr(0, end), mark_);
            } else {
                held_.append(piece.substr(0, end));
                result = line_(held_, mark_);
                held_.clear();
            }
            if (result != 0) return result;
            piece.remove_prefix(end + 1);
            mark_ = false;
        }
        return 0;
    }

  private:
    std::uint64_t header_;
    std::uint64_t seen_ = 0;
    std::function<int(std::string_view, bool)> line_;
    // The start of a line whose end has not come yet. A line that lies within one piece is passed
    // on as a view without being copied here.
    std::string held_;
    bool mark_ = false;
};

// The instances of a layout line (without its end), per chosen name; none when it is no such
// line for `names` names.
std::optional<std::vector<std::vector<std::pair<int, std::uint64_t>>>> parseLayoutLine(
    std::string_view line, std::size_t names) {
    if (line.substr(0, kJournalLayoutMark.size()) != kJournalLayoutMark) return std::nullopt;
    line.remove_prefix(kJournalLayoutMark.size());
    std::vector<std::vector<std::pair<int, std::uint64_t>>> layout;
    for (;;) {
        const std::size_t end = line.find(';');
        std::string_view part = line.substr(0, end);
        // Added before the part is looked at, so a name without instances still gets its empty
        // list and the lists stay in step with the names.
        std::vector<std::pair<int, std::uint64_t>>& instances = layout.emplace_back();
        while (!part.empty()) {
            const std::size_t comma = part.find(',');
            const std::string_view one = part.substr(0, comma);
            const std::size_t colon = one.find(':');
            std::pair<int, std::uint64_t> id;
            if (colon == std::string_view::npos || !parseNumber(one.substr(0, colon), id.first) ||
                !parseNumber(one.substr(colon + 1), id.second))
                return std::nullopt;
            instances.push_back(id);
            if (comma == std::string_view::npos) break;
            part.remove_prefix(comma + 1);
            // A comma promises another instance, so "12:500," is refused.
            if (part.empty()) return std::nullopt;
        }
        if (end == std::string_view::npos) break;
        line.remove_prefix(end + 1);
    }
    if (layout.size() != names) return std::nullopt;
    return layout;
}

}  // namespace

int streamJournalRecord(const JournalRead& read, const JournalExtent& extent,
                        const std::function<int(std::string_view)>& sink) {
    const std::uint64_t header = extent.header.headerRowBytes;
    // These three live outside the callback because a header row, a line or a mark may run on from
    // one piece into the next.
    std::uint64_t seen = 0;
    bool lineStart = true;
    bool inMark = false;
    return readRecordPieces(read, extent, [&](std::string_view piece) {
        // The header row goes as it is: a name in it may hold anything.
        if (seen < header) {
            const std::size_t part =
                static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), header - seen));
            seen += part;
            if (int failed = sink(piece.substr(0, part))) return failed;
            piece.remove_prefix(part);
        }
        // The start of the bytes not yet given to the sink. In "1,2\r#=1:5\n3,4\r" the "#" sends
        // "1,2\r", the line feed moves `run` past the mark, and the end of the piece sends
        // "3,4\r".
        std::size_t run = 0;
        for (std::size_t i = 0; i < piece.size(); ++i) {
            const char c = piece[i];
            if (inMark) {
                if (c == '\n') {
                    inMark = false;
                    lineStart = true;
                    run = i + 1;
                }
            } else if (lineStart && c == '#') {
                if (i > run)
                    if (int failed = sink(piece.substr(run, i - run))) return failed;
                inMark = true;
            } else {
                lineStart = c == '\r';
            }
        }
        // Inside a mark nothing is left to send: what came before it went out when it began.
        if (!inMark && run < piece.size()) return sink(piece.substr(run));
        return 0;
    });
}

int forEachJournalRow(const JournalRead& read, const JournalExtent& extent,
                      const std::vector<Metric>& metrics,
                      const std::function<void(const Row&)>& onRow) {
    const std::size_t names = extent.header.names.size();
    // Holds until the next layout line replaces it. It starts with no instances for any name, so a
    // row with figures that comes before the first layout line is refused.
    std::vector<std::vector<std::pair<int, std::uint64_t>>> layout(names);
    // One Row is filled again for every line, so `onRow` must copy whatever it wants to keep.
    Row row;
    row.names.resize(names);
    std::vector<double> values;
    JournalLines lines(extent.header.headerRowBytes, [&](std::string_view line, bool mark) {
        if (mark) {
            // Lines arrive here without their end, so the mark is compared without its line feed.
            if (line == kJournalStoppedMark.substr(0, kJournalStoppedMark.size() - 1)) return 0;
            auto parsed = parseLayoutLine(line, names);
            if (!parsed) return -1;
            layout = std::move(*parsed);
            return 0;
        }
        if (!parseDataRow(line, row.elapsedSeconds, values)) return -1;
        std::size_t at = 0;
        for (std::size_t i = 0; i < names; ++i) {
            row.names[i].clear();
            for (const auto& [pid, start] : layout[i]) {
                // The figures stand instance after instance, in the order of the names, with one
                // per metric: two metrics and names with two and one instances need six. Too few
                // fail here, too many fail after the loops.
                if (at + metrics.size() > values.size()) return -1;
                InstanceFigures& instance = row.names[i].emplace_back();
                instance.pid = pid;
                instance.startTime = start;
                setFigures(instance, metrics, values.data() + at);
                at += metrics.size();
            }
        }
        if (at != values.size()) return -1;
        onRow(row);
        return 0;
    });
    return readRecordPieces(read, extent,
                            [&](std::string_view piece) { return lines.feed(piece); });
}

std::optional<JournalContent> readJournal(std::string_view file) {
    // Stands in for a file: short at the end, 0 beyond it, and never a failure. It keeps a view,
    // so the text behind `file` must last through both passes.
    const JournalRead read = [file](std::uint64_t offset, char* buffer, std::size_t size, int&) {
        if (offset >= file.size()) return std::int64_t{0};
        const std::size_t n = std::min<std::size_t>(size, file.size() - offset);
        std::copy_n(file.data() + offset, n, buffer);
        return static_cast<std::int64_t>(n);
    };
    int error = 0;
    std::optional<JournalExtent> extent = scanJournal(read, error);
    if (!extent) return std::nullopt;
    std::string record;
    // The result is not looked at, because neither this reader nor this sink can fail and the
    // extent was measured on the same bytes.
    streamJournalRecord(read, *extent, [&record](std::string_view piece) {
        record.append(piece);
        return 0;
    });
    return JournalContent{std::move(extent->header), std::move(record), extent->rows,
                          extent->stopped};
}

std::optional<std::int64_t> epochOfIso8601(std::string_view iso) {
    // 2026-12-24T23:22:12+0000, or with the offset's colon: 2026-12-24T23:22:12+00:00
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offsetHours = 0,
        offsetMinutes = 0;
    const bool colon = iso.size() == 25 && iso[22] == ':';
    // The length is tested first, which keeps every index and substr below within the text. The
    // two forms differ only from position 22 on, where the minutes of the offset start one later
    // if there is a colon.
    if ((iso.size() != 24 && !colon) || iso[4] != '-' || iso[7] != '-' || iso[10] != 'T' ||
        iso[13] != ':' || iso[16] != ':' || (iso[19] != '+' && iso[19] != '-') ||
        !parseNumber(iso.substr(0, 4), year) || !parseNumber(iso.substr(5, 2), month) ||
        !parseNumber(iso.substr(8, 2), day) || !parseNumber(iso.substr(11, 2), hour) ||
        !parseNumber(iso.substr(14, 2), minute) || !parseNumber(iso.substr(17, 2), second) ||
        !parseNumber(iso.substr(20, 2), offsetHours) ||
        !parseNumber(iso.substr(colon ? 23 : 22, 2), offsetMinutes) || month < 1 || month > 12 ||
        day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || offsetMinutes > 59)
        return std::nullopt;
    // The text is local time, so its offset is taken away to reach UTC: 23:22:12+0100 is 22:22:12
    // UTC. The sign covers both hours and minutes.
    const std::int64_t offset =
        (iso[19] == '-' ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
    return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
           hour * 3600 + minute * 60 + second - offset;
}

// The offset in the text only fixes the moment; the result is in this machine's present time zone
// and shows no offset.
std::string readableStartTime(std::string_view iso) {
    const std::optional<std::int64_t> utc = epochOfIso8601(iso);
    if (!utc) return std::string(iso);
    return formatTime("%Y-%m-%d %H:%M:%S", static_cast<std::time_t>(*utc));
}

std::string localTimeIso8601() {
    return iso8601At(std::time(nullptr));
}

namespace {

// `when` in local time, and the local time's offset from UTC in seconds.
std::pair<std::tm, std::int64_t> localAndOffset(std::time_t when) {
    // The offset is worked out here, not taken from strftime's %z, which Windows' C library
    // writes as the zone's name ("Greenwich Standard Time") with spaces that split the field.
    std::tm local{};
    std::tm utc{};
    {
        const std::lock_guard<std::mutex> held(timeConversion());
        // `local` is copied before gmtime runs, because both calls may write to the same result.
        if (const std::tm* t = std::localtime(&when)) local = *t;
        if (const std::tm* t = std::gmtime(&when)) utc = *t;
    }
    const auto secondsOf = [](const std::tm& t) {
        return daysFromCivil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1),
                             static_cast<unsigned>(t.tm_mday)) *
                   86400 +
               t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
    };
    // Each broken-down time is counted as if it were UTC, so the difference is the offset, across
    // midnight too: local 00:30 on the 25th less 23:30 on the 24th is 3600.
    return {local, secondsOf(local) - secondsOf(utc)};
}

std::string isoText(std::time_t when, bool extended) {
    const auto [local, offset] = localAndOffset(when);
    // The sign is taken off before dividing, so -5400 seconds give 90 minutes and are written
    // "-0130". Seconds beyond a whole minute of offset are dropped.
    const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d%s%02d",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, offset < 0 ? '-' : '+',
                  static_cast<int>(minutes / 60 % 100), extended ? ":" : "",
                  static_cast<int>(minutes % 60));
    return text;
}

}  // namespace

std::string iso8601At(std::time_t when) {
    // The offset has no colon here, and the text holds no space, so it can be a field of a
    // journal's first line.
    return isoText(when, false);
}

std::string clockTimeAt(std::time_t when) {
    return isoText(when, true);
}

std::string localTimeCompact() {
    // Goes no finer than a second, so two calls within the same second give the same text.
    return formatTime("%Y%m%dT%H%M%S");
}

}  // namespace monitor
