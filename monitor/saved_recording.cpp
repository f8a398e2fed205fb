#include "monitor/saved_recording.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "monitor/journal.h"
#include "monitor/record_table.h"

namespace monitor {
namespace {

// The first and the last bytes of a file: enough for a record's header row and its last row.
bool readEnds(const std::string& path, std::string& head, std::string& tail) {
    constexpr std::size_t kEnd = 1 << 20;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) return false;
    head.resize(kEnd);
    head.resize(std::fread(head.data(), 1, head.size(), file.get()));
    if (std::ferror(file.get())) return false;
    if (head.size() < kEnd) {
        tail = head;
        return true;
    }
    if (std::fseek(file.get(), -static_cast<long>(kEnd), SEEK_END) != 0) return false;
    tail.resize(kEnd);
    tail.resize(std::fread(tail.data(), 1, tail.size(), file.get()));
    return !std::ferror(file.get());
}

// A table's header row and the lines of its last row, read as a table of their own: what is
// matched with a record, without reading every row twice.
ReadTable tableEnds(std::string_view bytes) {
    // The header row ends at the first line feed outside quotes (a name may hold one).
    bool quoted = false;
    std::size_t headerEnd = std::string_view::npos;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '"') quoted = !quoted;
        if (bytes[i] == '\n' && !quoted) {
            headerEnd = i + 1;
            break;
        }
    }
    if (headerEnd == std::string_view::npos) return readTable(bytes);
    std::string_view rows = bytes.substr(headerEnd);
    while (!rows.empty() && (rows.back() == '\n' || rows.back() == '\r')) rows.remove_suffix(1);
    if (rows.empty()) return readTable(bytes.substr(0, headerEnd));
    // The last line, then those before it of the same elapsed seconds (a long table gives one
    // line per instance of a row).
    std::size_t start = rows.rfind('\n');
    start = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view seconds = rows.substr(start, rows.find(',', start) - start + 1);
    while (start > 0) {
        const std::size_t before = rows.rfind('\n', start - 2);
        const std::size_t lineStart = before == std::string_view::npos ? 0 : before + 1;
        if (rows.substr(lineStart, seconds.size()) != seconds) break;
        start = lineStart;
    }
    std::string piece(bytes.substr(0, headerEnd));
    piece.append(rows.substr(start));
    return readTable(piece);
}

// The record's own table beside it, when there is one of the same recording: its bytes. `head`
// and `tail` are the record's ends, as readEnds read them.
std::optional<std::string> tableBeside(const std::string& recordPath, const std::string& head,
                                       std::string tail, const std::string& codeset,
                                       ReadLimits limits) {
    const std::string tablePath = tablePathFor(recordPath);
    std::error_code error;
    if (!std::filesystem::is_regular_file(tablePath, error)) return std::nullopt;
    // The tail of a whole small file begins with the header row, which is no data row.
    if (head.size() == tail.size()) {
        std::string headerError;
        std::size_t headerBytes = 0;
        if (!readRecordHeader(head, codeset, headerError, &headerBytes)) return std::nullopt;
        tail.erase(0, headerBytes);
    }
    const std::optional<RecordTail> record = recordTail(head, tail, codeset);
    std::string bytes;
    std::string reason;
    if (!record || !readFileBytes(tablePath, limits, bytes, reason)) return std::nullopt;
    // A table left by another recording (its save failed, or an older program saved the
    // record) is not this record's.
    if (!looksLikeTable(bytes) || !tableMatchesRecord(tableEnds(bytes), *record))
        return std::nullopt;
    return bytes;
}

SavedRecording fromTable(std::string_view bytes, std::string tablePath, const RowSink& sink,
                         ReadLimits limits) {
    SavedRecording saved;
    ReadTable table = readTable(bytes, &sink, limits);
    saved.read.ok = table.ok;
    saved.read.error = std::move(table.error);
    saved.read.names = std::move(table.names);
    saved.startedAt = table.startedAt;
    saved.tablePath = std::move(tablePath);
    return saved;
}

}  // namespace

SavedRecording readSavedRecording(const std::string& path, const std::string& codeset,
                                  const RowSink& sink, ReadLimits limits, bool& exact) {
    // Only a regular file is opened here: a pipe would hold the reader, and the record reader
    // says why it is refused.
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) {
        std::string head;
        std::string tail;
        // A table opened itself is read as one; its name need not say so.
        const bool ends = readEnds(path, head, tail);
        if (ends && looksLikeTable(head)) {
            SavedRecording saved;
            std::string bytes;
            if (!readFileBytes(path, limits, bytes, saved.read.error)) return saved;
            exact = true;
            return fromTable(bytes, path, sink, limits);
        }
        try {
            if (std::optional<std::string> bytes =
                    ends ? tableBeside(path, head, std::move(tail), codeset, limits)
                         : std::nullopt) {
                exact = true;
                return fromTable(*bytes, tablePathFor(path), sink, limits);
            }
        } catch (const std::bad_alloc&) {
            // The record alone may still be read.
        }
    }
    exact = false;
    SavedRecording saved;
    saved.read = readRecordFile(path, codeset, &sink, limits);
    return saved;
}

std::string tableNote(const std::string& tablePath, std::optional<std::int64_t> startedAt) {
    const std::size_t name = tablePath.find_last_of("/\\") + 1;
    std::string note = "各实例分列的表格“" + tablePath.substr(name) + "”";
    if (startedAt)
        note += "，开始于 " + readableStartTime(iso8601At(static_cast<std::time_t>(*startedAt)));
    return note;
}

}  // namespace monitor
