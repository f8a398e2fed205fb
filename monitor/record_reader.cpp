#include "monitor/record_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <unordered_set>

#include "app/system_error_text.h"
#include "monitor/record_format.h"
#include "monitor/text_encoding.h"

namespace monitor {
namespace {

std::string rowProblem(std::size_t fileRow, const std::string& what) {
    return "记录文件的第 " + std::to_string(fileRow) + " 行" + what;
}

// A cell as a message quotes it: a cell of a damaged file may be kilobytes of anything.
std::string quotedCell(std::string_view text) {
    constexpr std::size_t kMostQuoted = 32;
    std::string quoted = "“" + std::string(text.substr(0, kMostQuoted));
    if (text.size() > kMostQuoted) quoted += "…";
    return quoted + "”";
}

std::string cellProblem(std::size_t fileRow, std::size_t cell, std::string_view text) {
    return rowProblem(
        fileRow, "第 " + std::to_string(cell) + " 格" + quotedCell(text) + "不是记录里会有的数值");
}

// The text of cell `cell` (from 1) of a data row that has that many.
std::string_view cellOfRow(std::string_view row, std::size_t cell) {
    for (std::size_t c = 1; c < cell; ++c) row.remove_prefix(row.find(kCellEnd) + 1);
    return row.substr(0, row.find(kCellEnd));
}

// A count is written whole, and fits the 32 bits the systems give it.
bool wholeCount(Metric metric, double value) {
    return isBytes(metric) || (value == std::floor(value) && value <= kMostThreadCell);
}

std::string sizeText(std::uintmax_t bytes) {
    constexpr std::uintmax_t kMiB = 1 << 20;
    if (bytes < kMiB) return std::to_string(bytes) + " 字节";
    if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / kMiB);
    return text;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

const char* digitsEnd(const char* at, const char* end) {
    while (at < end && isDigit(*at)) ++at;
    return at;
}

// Where a plain decimal at `at` ends: digits, then a point with digits after it or nothing;
// `at` itself when there is none. No sign, exponent, "inf" or "nan": the writer writes none.
const char* plainDecimalEnd(const char* at, const char* end) {
    const char* whole = digitsEnd(at, end);
    if (whole == at || whole == end || *whole != '.') return whole;
    const char* fraction = digitsEnd(whole + 1, end);
    return fraction == whole + 1 ? at : fraction;
}

// What the end of a file may hold after its last row end: a row cut short by the end of the
// writing, so the start of cells in the writer's form.
bool mayBeCutRow(std::string_view rest) {
    return rest.find_first_not_of("0123456789.,") == std::string_view::npos;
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
    // The labels of the name being grouped, looked up in constant time: a header of a hundred
    // thousand labels is read in one pass.
    std::unordered_set<std::string> labels;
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
        const std::optional<Metric> metric = metricFromLabel(label);
        if (names.empty() || names.back().name != name || labels.count(label) > 0) {
            names.push_back({std::move(name), {}});
            labels.clear();
        }
        labels.insert(std::move(label));
        names.back().metrics.push_back(metric);
    }
    return names;
}

// Why a row's values do not fit the header: a header label that names no metric, whose cells
// cannot be told, when there is one; else the count.
std::string countProblem(std::string_view header, const std::string& codeset, std::size_t fileRow) {
    const std::optional<std::vector<std::string>> cells = headerCells(decodeText(header, codeset));
    for (std::size_t c = 1; cells && c < cells->size(); ++c) {
        const std::string& cell = (*cells)[c];
        const std::size_t open = cell.rfind('(');
        const std::string label = cell.substr(open + 1, cell.size() - open - 2);
        if (metricFromLabel(label)) continue;
        std::string known;
        for (const MetricInfo& info : kMetrics)
            known += (known.empty() ? "" : "、") + std::string(metricLabel(info.metric));
        return "记录文件标题行的第 " + std::to_string(c + 1) + " 格" + quotedCell(cell) + "里的" +
               quotedCell(label) + "不是指标（应是" + known + "之一），读不出各行的数值";
    }
    return rowProblem(fileRow, "的数值个数与标题行不符");
}

}  // namespace

std::size_t RecordName::cellsPerInstance() const {
    return static_cast<std::size_t>(
        std::count_if(metrics.begin(), metrics.end(), [](const auto& m) { return m.has_value(); }));
}

bool parseDataRow(std::string_view text, int& elapsedSeconds, std::vector<double>& values,
                  RowFault* fault) {
    values.clear();
    auto wrong = [fault](std::size_t cell, const char* from, const char* to) {
        if (fault) *fault = {cell, std::string_view(from, std::size_t(to - from))};
        return false;
    };
    if (text.empty() || text.back() != kCellEnd) return wrong(0, text.data(), text.data());
    const char* at = text.data();
    const char* end = text.data() + text.size();
    // The row ends with a comma, so every cell has one after it.
    const char* cellEnd =
        static_cast<const char*>(std::memchr(at, kCellEnd, std::size_t(end - at)));
    auto time = std::from_chars(at, cellEnd, elapsedSeconds);
    if (cellEnd == at || digitsEnd(at, cellEnd) != cellEnd || time.ec != std::errc())
        return wrong(1, at, cellEnd);
    at = cellEnd + 1;
    for (std::size_t cell = 2; at < end; ++cell) {
        // Whole numbers of up to 15 digits, nearly every cell, are read as integers: the same
        // double that from_chars gives, without its work.
        std::uint64_t whole = 0;
        const char* digit = at;
        while (digit < end && digit - at < 15 && isDigit(*digit))
            whole = whole * 10 + static_cast<std::uint64_t>(*digit++ - '0');
        if (digit != at && digit < end && *digit == kCellEnd) {
            values.push_back(static_cast<double>(whole));
            at = digit + 1;
            continue;
        }
        cellEnd = static_cast<const char*>(std::memchr(at, kCellEnd, std::size_t(end - at)));
        double value = 0;
        const auto parsed = std::from_chars(at, cellEnd, value, std::chars_format::fixed);
        if (cellEnd == at || plainDecimalEnd(at, cellEnd) != cellEnd || parsed.ec != std::errc() ||
            value > kMostKibCell)
            return wrong(cell, at, cellEnd);
        values.push_back(value);
        at = cellEnd + 1;
    }
    return true;
}

namespace {

// A cell's value as the figure it was written from: KiB back to bytes, a count as it is. A cell
// of the greatest KiB is 2^64 bytes once rounded to its digits, one more than fits.
std::uint64_t figureOfCell(Metric metric, double value) {
    constexpr double kPastMost = 18446744073709551616.0;
    if (isBytes(metric)) value *= 1024;
    if (!(value > 0)) return 0;
    return value >= kPastMost ? std::numeric_limits<std::uint64_t>::max()
                              : static_cast<std::uint64_t>(std::round(value));
}

}  // namespace

void setFigures(InstanceFigures& instance, const std::vector<std::optional<Metric>>& metrics,
                const double* cells) {
    for (const std::optional<Metric>& metric : metrics) {
        if (metric) instance.figures[*metric] = figureOfCell(*metric, *cells++);
    }
}

void setFigures(InstanceFigures& instance, const std::vector<Metric>& metrics,
                const double* cells) {
    for (Metric metric : metrics) instance.figures[metric] = figureOfCell(metric, *cells++);
}

std::optional<std::vector<RecordName>> readRecordHeader(std::string_view bytes,
                                                        const std::string& codeset,
                                                        std::string& error,
                                                        std::size_t* headerBytes) {
    if (bytes.empty()) {
        error = "文件是空的，不是记录文件";
        return std::nullopt;
    }
    const std::size_t end = headerEnd(bytes);
    if (end == std::string_view::npos) {
        error = "这不是记录文件：没有以回车结尾的标题行";
        return std::nullopt;
    }
    const std::string header = decodeText(bytes.substr(0, end), codeset);
    std::optional<std::vector<std::string>> cells = headerCells(header);
    if (!cells || cells->empty() || (*cells)[0] != kTimeCell) {
        error = "这不是记录文件：标题行不是以“时间,”开头";
        return std::nullopt;
    }
    if (headerBytes) *headerBytes = end + 1;
    return namesOfCells(*cells, error);
}

ReadRecord readRecord(std::string_view bytes, const std::string& codeset, const RowSink* sink,
                      ReadLimits limits) {
    ReadRecord record;
    std::size_t headerBytes = 0;
    std::optional<std::vector<RecordName>> names =
        readRecordHeader(bytes, codeset, record.error, &headerBytes);
    if (!names) return record;
    record.names = std::move(*names);
    const std::size_t end = headerBytes - 1;

    std::vector<std::size_t> perInstance;
    for (const RecordName& name : record.names) perInstance.push_back(name.cellsPerInstance());
    // The metric of each value cell of an instance, per name: threads are whole 32-bit counts.
    std::vector<std::vector<Metric>> cellMetrics;
    for (const RecordName& name : record.names) {
        std::vector<Metric>& known = cellMetrics.emplace_back();
        for (const std::optional<Metric>& metric : name.metrics)
            if (metric) known.push_back(*metric);
    }
    // The cells one instance of every name fills together, and whether the names are one name
    // chosen again and again (then every entry has the same instances).
    std::size_t allCells = 0;
    for (std::size_t cells : perInstance) allCells += cells;
    const bool oneName =
        std::all_of(record.names.begin(), record.names.end(),
                    [&](const RecordName& n) { return n.name == record.names[0].name; });
    const bool sameMetrics = std::all_of(cellMetrics.begin(), cellMetrics.end(),
                                         [&](const auto& m) { return m == cellMetrics[0]; });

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
    std::uint64_t valueCount = 0;
    std::size_t fileRow = 1;
    while (!rest.empty()) {
        // A file that passed through a Windows editor may have gained line feeds.
        if (rest.front() == '\n') rest.remove_prefix(1);
        const std::size_t rowEnd = rest.find(kRowEnd);
        if (rowEnd == std::string_view::npos) {
            if (!mayBeCutRow(rest)) {
                record.error = rowProblem(fileRow + 1, "不是一行以逗号分隔的数值");
                return record;
            }
            record.cut = !rest.empty();
            break;
        }
        ++fileRow;
        Row& row = sink ? passed : record.rows.emplace_back();
        const std::string_view text = rest.substr(0, rowEnd);
        RowFault fault;
        if (!parseDataRow(text, row.elapsedSeconds, values, &fault)) {
            record.error = fault.cell == 0 ? rowProblem(fileRow, "不是一行以逗号分隔的数值")
                                           : cellProblem(fileRow, fault.cell, fault.text);
            return record;
        }
        rest.remove_prefix(rowEnd + 1);
        valueCount += values.size();
        if (valueCount > limits.mostValues) {
            record.error =
                rowProblem(fileRow, "：整个记录的数值超过 " + std::to_string(limits.mostValues) +
                                        " 个，读不下");
            return record;
        }

        row.names.resize(record.names.size());
        // How many instances each name has in this row: a row does not say where one name's
        // cells end and the next one's begin, so only a count the cells settle is taken. Several
        // names are split only when the row has none, or one instance of each.
        std::optional<std::size_t> each;
        if (values.empty()) {
            each = 0;
        } else if (allCells == 0 || values.size() % allCells != 0) {
            if (allCells == 0 || oneName || !sameMetrics || cellMetrics[0].empty() ||
                values.size() % cellMetrics[0].size() != 0) {
                record.error = countProblem(bytes.substr(0, end), codeset, fileRow);
                return record;
            }
        } else if (oneName || values.size() == allCells) {
            each = values.size() / allCells;
        }
        const bool grouped = sameMetrics && !cellMetrics.empty() && !cellMetrics[0].empty();
        if (!each && record.unsettled.empty())
            record.unsettled =
                "记录了 " + std::to_string(record.names.size()) + " 个进程名，而第 " +
                std::to_string(fileRow) + " 行有 " +
                (grouped ? std::to_string(values.size() / cellMetrics[0].size()) + " 组数值"
                         : std::to_string(values.size()) + " 个数值") +
                "：记录文件不写每组数值属于哪个进程，分不出哪些是哪个进程的";
        if (!record.unsettled.empty()) each.reset();
        std::size_t at = 0;
        for (std::size_t i = 0; i < record.names.size(); ++i) {
            const std::size_t cells = perInstance[i];
            const std::size_t take = each && cells > 0 ? *each : 0;
            row.names[i].resize(take);
            for (InstanceFigures& instance : row.names[i]) {
                setFigures(instance, record.names[i].metrics, values.data() + at);
                at += cells;
            }
        }
        // A count is written whole, and fits the 32 bits the systems give it; where the names
        // are not split, every name's cells are of the same metrics.
        const std::vector<Metric>* metricsOfCells = each || !grouped ? nullptr : &cellMetrics[0];
        std::size_t cell = 0;
        for (std::size_t i = 0; i < record.names.size() && each; ++i) {
            for (std::size_t c = 0; c < *each * perInstance[i]; ++c, ++cell)
                if (!wholeCount(cellMetrics[i][c % perInstance[i]], values[cell])) {
                    record.error = cellProblem(fileRow, cell + 2, cellOfRow(text, cell + 2));
                    return record;
                }
        }
        if (each && at != values.size()) {
            record.error = countProblem(bytes.substr(0, end), codeset, fileRow);
            return record;
        }
        for (std::size_t c = 0; metricsOfCells && c < values.size(); ++c) {
            if (!wholeCount((*metricsOfCells)[c % metricsOfCells->size()], values[c])) {
                record.error = cellProblem(fileRow, c + 2, cellOfRow(text, c + 2));
                return record;
            }
        }
        if (sink) sink->row(row);
    }
    record.ok = true;
    return record;
}

bool readFileBytes(const std::string& path, ReadLimits limits, std::string& bytes,
                   std::string& reason) {
    namespace fs = std::filesystem;
    auto fail = [&](std::string why) {
        reason = std::move(why);
        return false;
    };
    auto failCode = [&](int code) {
        return fail(code == ENOENT ? "文件不存在" : app::systemErrorText(code));
    };
    // Asked before opening: opening a pipe waits for a writer, and a device never ends.
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) return failCode(ENOENT);
    if (error) return failCode(error.value());
    if (status.type() == fs::file_type::directory) return fail("这是文件夹，不是记录文件");
    if (status.type() != fs::file_type::regular)
        return fail("这不是普通文件（而是管道、设备或套接字），不能当作记录读取");
    const std::uintmax_t size = fs::file_size(path, error);
    auto tooLarge = [&](std::uintmax_t count, const char* atLeast) {
        return fail("文件有" + std::string(atLeast) + " " + sizeText(count) + "，超过能读的 " +
                    sizeText(limits.mostBytes));
    };
    if (!error && size > limits.mostBytes) return tooLarge(size, "");
    try {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
        if (!file) return failCode(errno);
        bytes.clear();
        if (!error) bytes.reserve(size);
        char buffer[1 << 16];
        for (;;) {
            const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
            bytes.append(buffer, got);
            // A file that grows while it is read, or whose size the system does not tell.
            if (bytes.size() > limits.mostBytes) return tooLarge(bytes.size(), "至少");
            if (got < sizeof buffer) break;
        }
        if (std::ferror(file.get())) return failCode(errno);
        return true;
    } catch (const std::bad_alloc&) {
        return fail("内存不足，读不下整个记录");
    }
}

ReadRecord readRecordFile(const std::string& path, const std::string& codeset, const RowSink* sink,
                          ReadLimits limits) {
    ReadRecord failed;
    std::string bytes;
    if (!readFileBytes(path, limits, bytes, failed.error)) return failed;
    try {
        return readRecord(bytes, codeset, sink, limits);
    } catch (const std::bad_alloc&) {
        failed.error = "内存不足，读不下整个记录";
        return failed;
    }
}

}  // namespace monitor
