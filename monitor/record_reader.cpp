#include "monitor/record_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/system_error_text.h"
#include "monitor/text_encoding.h"

namespace monitor {
namespace {

constexpr std::string_view kTimeCell = "时间";
constexpr char kCellEnd = ',';
constexpr char kRowEnd = '\r';

std::string rowProblem(std::size_t fileRow, const char* what) {
    return "记录文件的第 " + std::to_string(fileRow) + " 行" + what;
}

// Where the header row ends: the first carriage return outside quotes. The quote and the row end
// are ASCII bytes, which no trail byte of the locale sets (GBK, Big5, EUC) can be, so the bytes
// are scanned before they are decoded.
std::size_t headerEnd(std::string_view bytes) {
    bool quoted = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '"') {
            quoted = !quoted;
        } else if (bytes[i] == kRowEnd && !quoted) {
            return i;
        }
    }
    return std::string_view::npos;
}

// The cells of a header row, each followed by a comma, quoted ones unquoted; none when the text
// is not such a row.
std::optional<std::vector<std::string>> headerCells(std::string_view text) {
    std::vector<std::string> cells;
    std::size_t i = 0;
    while (i < text.size()) {
        std::string cell;
        if (text[i] == '"') {
            ++i;
            for (;;) {
                if (i >= text.size()) return std::nullopt;
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        cell += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                cell += text[i++];
            }
            if (i >= text.size() || text[i] != kCellEnd) return std::nullopt;
        } else {
            const std::size_t end = text.find(kCellEnd, i);
            if (end == std::string_view::npos) return std::nullopt;
            cell.assign(text.substr(i, end - i));
            i = end;
        }
        ++i;
        cells.push_back(std::move(cell));
    }
    return cells;
}

// Groups the "P(M)" cells by name: a new name starts where the name changes, or where a metric
// comes again, as it does when the same name was chosen twice.
std::optional<std::vector<RecordName>> namesOfCells(const std::vector<std::string>& cells,
                                                    std::string& error) {
    std::vector<RecordName> names;
    std::vector<std::string> labels;  // of the name being grouped
    for (std::size_t c = 1; c < cells.size(); ++c) {
        const std::string& cell = cells[c];
        const std::size_t open = cell.rfind('(');
        if (open == std::string::npos || cell.size() < 2 || cell.back() != ')') {
            error = "这不是记录文件：标题行的第 " + std::to_string(c + 1) + " 格“" + cell +
                    "”不是“进程名(指标)”的形式";
            return std::nullopt;
        }
        std::string name = cell.substr(0, open);
        std::string label = cell.substr(open + 1, cell.size() - open - 2);
        if (names.empty() || names.back().name != name ||
            std::find(labels.begin(), labels.end(), label) != labels.end()) {
            names.push_back({std::move(name), {}});
            labels.clear();
        }
        names.back().metrics.push_back(metricFromLabel(label));
        labels.push_back(std::move(label));
    }
    return names;
}

}  // namespace

std::size_t RecordName::cellsPerInstance() const {
    return static_cast<std::size_t>(
        std::count_if(metrics.begin(), metrics.end(), [](const auto& m) { return m.has_value(); }));
}

bool parseDataRow(std::string_view text, int& elapsedSeconds, std::vector<double>& values) {
    values.clear();
    if (text.empty() || text.back() != kCellEnd) return false;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    const char* cellEnd =
        static_cast<const char*>(std::memchr(at, kCellEnd, std::size_t(end - at)));
    auto time = std::from_chars(at, cellEnd, elapsedSeconds);
    if (cellEnd == at || time.ec != std::errc() || time.ptr != cellEnd) return false;
    at = cellEnd + 1;
    while (at < end) {
        double value = 0;
        auto parsed = std::from_chars(at, end, value);
        if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != kCellEnd) return false;
        values.push_back(value);
        at = parsed.ptr + 1;
    }
    return true;
}

void setFigures(InstanceFigures& instance, const std::vector<std::optional<Metric>>& metrics,
                const double* cells) {
    auto whole = [](double v) { return v > 0 ? static_cast<std::uint64_t>(std::llround(v)) : 0; };
    for (const std::optional<Metric>& metric : metrics) {
        if (!metric) continue;
        const double value = *cells++;
        switch (*metric) {
            case Metric::Memory:
                instance.workingSetBytes = whole(value * 1024);
                break;
            case Metric::PeakMemory:
                instance.peakWorkingSetBytes = whole(value * 1024);
                break;
            case Metric::Threads:
                instance.threadCount = static_cast<std::uint32_t>(whole(value));
                break;
        }
    }
}

ReadRecord readRecord(std::string_view bytes, const std::string& codeset, const RowSink* sink) {
    ReadRecord record;
    if (bytes.empty()) {
        record.error = "文件是空的，不是记录文件";
        return record;
    }
    const std::size_t end = headerEnd(bytes);
    if (end == std::string_view::npos) {
        record.error = "这不是记录文件：没有以回车结尾的标题行";
        return record;
    }
    const std::string header = decodeText(bytes.substr(0, end), codeset);
    std::optional<std::vector<std::string>> cells = headerCells(header);
    if (!cells || cells->empty() || (*cells)[0] != kTimeCell) {
        record.error = "这不是记录文件：标题行不是以“时间,”开头";
        return record;
    }
    std::optional<std::vector<RecordName>> names = namesOfCells(*cells, record.error);
    if (!names) return record;
    record.names = std::move(*names);

    std::vector<std::size_t> perInstance;
    for (const RecordName& name : record.names) perInstance.push_back(name.cellsPerInstance());
    std::vector<std::size_t> counts(record.names.size(), 1);

    std::string_view rest = bytes.substr(end + 1);
    const auto rowsAtMost = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), kRowEnd));
    if (sink) {
        sink->names(record.names, rowsAtMost);
    } else {
        record.rows.reserve(rowsAtMost);
    }
    // A sink gets the same row object again and again, so that reading allocates nothing per row.
    Row passed;
    std::vector<double> values;
    std::size_t fileRow = 1;
    while (!rest.empty()) {
        // A file that passed through a Windows editor may have gained line feeds.
        if (rest.front() == '\n') rest.remove_prefix(1);
        const std::size_t rowEnd = rest.find(kRowEnd);
        if (rowEnd == std::string_view::npos) {
            record.cut = !rest.empty();
            break;
        }
        ++fileRow;
        Row& row = sink ? passed : record.rows.emplace_back();
        if (!parseDataRow(rest.substr(0, rowEnd), row.elapsedSeconds, values)) {
            record.error = rowProblem(fileRow, "不是一行以逗号分隔的数值");
            return record;
        }
        rest.remove_prefix(rowEnd + 1);

        row.names.resize(record.names.size());
        std::size_t at = 0;
        for (std::size_t i = 0; i < record.names.size(); ++i) {
            const std::size_t cells = perInstance[i];
            const std::size_t left = values.size() - at;
            std::size_t take = 0;
            if (cells > 0 && i + 1 < record.names.size()) {
                take = std::min(counts[i], left / cells);
                // A row too short for it (a tick that found nothing) does not make it forget.
                if (take > 0) counts[i] = take;
            } else if (cells > 0) {
                if (left % cells != 0) break;
                take = left / cells;
            }
            row.names[i].resize(take);
            for (InstanceFigures& instance : row.names[i]) {
                setFigures(instance, record.names[i].metrics, values.data() + at);
                at += cells;
            }
        }
        if (at != values.size()) {
            record.error = rowProblem(fileRow, "的数值个数与标题行不符");
            return record;
        }
        if (sink) sink->row(row);
    }
    record.ok = true;
    return record;
}

ReadRecord readRecordFile(const std::string& path, const std::string& codeset,
                          const RowSink* sink) {
    ReadRecord failed;
    auto fail = [&](int code) {
        failed.error = code == ENOENT ? "文件不存在" : app::systemErrorText(code);
        return failed;
    };
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) return fail(errno);
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.append(buffer, got);
        if (got < sizeof buffer) break;
    }
    if (std::ferror(file.get())) return fail(errno);
    return readRecord(bytes, codeset, sink);
}

}  // namespace monitor
