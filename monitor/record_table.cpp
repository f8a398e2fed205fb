#include "monitor/record_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <map>
#include <unordered_map>
#include <utility>

#include "monitor/journal.h"
#include "monitor/record_format.h"
#include "monitor/record_text.h"

namespace monitor {
namespace {

constexpr std::string_view kTableRowEnd = "\r\n";
constexpr std::string_view kKibUnit = " (KiB)";
constexpr std::string_view kTableSuffix = ".instances.csv";

std::vector<Metric> knownMetrics(const RecordName& name) {
    std::vector<Metric> known;
    for (const std::optional<Metric>& metric : name.metrics)
        if (metric) known.push_back(*metric);
    return known;
}

// A metric's column heading after the instance: its label, and the unit of a byte count.
std::string metricHeading(Metric metric) {
    std::string text(metricLabel(metric));
    if (isBytes(metric)) text += kKibUnit;
    return text;
}

// The table's names: each label once, gathering every entry of the recording that has it (a name
// chosen twice finds the same instances twice).
struct TableName {
    std::string label;
    std::vector<Metric> metrics;
    std::vector<std::uint32_t> instances;  // in the order first found
};

struct InstanceKey {
    std::size_t name = 0;
    int pid = 0;
    std::uint64_t startTime = 0;
    bool operator==(const InstanceKey&) const = default;
};
struct InstanceKeyHash {
    std::size_t operator()(const InstanceKey& key) const {
        return std::hash<std::uint64_t>()(
            (key.startTime * 1'000'003u ^ static_cast<std::uint64_t>(key.pid)) * 31 + key.name);
    }
};

struct TableInstance {
    std::size_t name = 0;
    int pid = 0;
    int serial = 1;  // the how-many-th instance of this name with this pid
};

// What the first pass finds: the names, and every instance with its place.
struct TablePlan {
    std::vector<TableName> names;
    std::vector<std::size_t> nameOfEntry;
    std::vector<TableInstance> instances;
    std::unordered_map<InstanceKey, std::uint32_t, InstanceKeyHash> index;
    std::size_t columns = 0;  // the instances' columns
};

TablePlan planTable(const TableRecording& recording) {
    TablePlan plan;
    std::unordered_map<std::string, std::size_t> byLabel;
    for (const RecordName& entry : recording.names) {
        auto [at, added] = byLabel.try_emplace(entry.name, plan.names.size());
        if (added) plan.names.push_back({entry.name, knownMetrics(entry), {}});
        plan.nameOfEntry.push_back(at->second);
    }
    std::map<std::pair<std::size_t, int>, int> serials;
    recording.rows([&](const Row& row) {
        for (std::size_t i = 0; i < row.names.size() && i < plan.nameOfEntry.size(); ++i) {
            const std::size_t name = plan.nameOfEntry[i];
            for (const InstanceFigures& instance : row.names[i]) {
                const InstanceKey key{name, instance.pid, instance.startTime};
                auto [at, added] =
                    plan.index.try_emplace(key, static_cast<std::uint32_t>(plan.instances.size()));
                if (!added) continue;
                plan.instances.push_back({name, instance.pid, ++serials[{name, instance.pid}]});
                plan.names[name].instances.push_back(at->second);
                plan.columns += plan.names[name].metrics.size();
            }
        }
    });
    return plan;
}

void appendCsvCell(std::string& out, std::string_view text) {
    out += csvCell(text);
}

std::string instanceHeading(const TableName& name, const TableInstance& instance) {
    std::string text = name.label + " [" + std::to_string(instance.pid);
    if (instance.serial > 1) text += " #" + std::to_string(instance.serial);
    return text + "] ";
}

void appendTimeCells(std::string& out, int elapsedSeconds, std::int64_t startedAt) {
    char digits[16];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, elapsedSeconds).ptr);
    out += ',';
    out += clockTimeAt(static_cast<std::time_t>(startedAt + elapsedSeconds));
}

std::string wideTable(const TableRecording& recording, const TablePlan& plan) {
    std::string out(kTableBom);
    out += kTableElapsedCell;
    out += ',';
    out += kTableClockCell;
    // The instances in the order of their columns.
    std::vector<std::uint32_t> order;
    order.reserve(plan.instances.size());
    for (const TableName& name : plan.names) {
        for (std::uint32_t instance : name.instances) {
            order.push_back(instance);
            const std::string who = instanceHeading(name, plan.instances[instance]);
            for (Metric metric : name.metrics) {
                out += ',';
                appendCsvCell(out, who + metricHeading(metric));
            }
        }
    }
    out += kTableRowEnd;
    std::vector<const InstanceFigures*> found(plan.instances.size(), nullptr);
    recording.rows([&](const Row& row) {
        std::fill(found.begin(), found.end(), nullptr);
        for (std::size_t i = 0; i < row.names.size() && i < plan.nameOfEntry.size(); ++i) {
            const std::size_t name = plan.nameOfEntry[i];
            for (const InstanceFigures& instance : row.names[i]) {
                const auto at = plan.index.find({name, instance.pid, instance.startTime});
                if (at != plan.index.end() && !found[at->second]) found[at->second] = &instance;
            }
        }
        appendTimeCells(out, row.elapsedSeconds, recording.startedAt);
        for (std::uint32_t instance : order) {
            const std::vector<Metric>& metrics = plan.names[plan.instances[instance].name].metrics;
            for (Metric metric : metrics) {
                out += ',';
                if (const InstanceFigures* figures = found[instance])
                    appendFigure(out, metric, metricValue(*figures, metric));
            }
        }
        out += kTableRowEnd;
    });
    return out;
}

std::string longTable(const TableRecording& recording, const TablePlan& plan) {
    std::string out(kTableBom);
    out += std::string(kTableElapsedCell) + ',' + std::string(kTableClockCell) + ',' +
           std::string(kTableNameCell) + ',' + std::string(kTablePidCell);
    const std::vector<Metric> metrics =
        plan.names.empty() ? std::vector<Metric>{} : plan.names.front().metrics;
    for (Metric metric : metrics) out += ',' + csvCell(metricHeading(metric));
    out += kTableRowEnd;
    std::vector<std::string> labels;
    for (const TableName& name : plan.names) labels.push_back(csvCell(name.label));
    std::vector<std::size_t> lastRow(plan.instances.size(), 0);
    std::size_t rowNumber = 0;
    recording.rows([&](const Row& row) {
        ++rowNumber;
        std::string time;
        appendTimeCells(time, row.elapsedSeconds, recording.startedAt);
        for (std::size_t i = 0; i < row.names.size() && i < plan.nameOfEntry.size(); ++i) {
            const std::size_t name = plan.nameOfEntry[i];
            for (const InstanceFigures& instance : row.names[i]) {
                const auto at = plan.index.find({name, instance.pid, instance.startTime});
                if (at == plan.index.end() || lastRow[at->second] == rowNumber) continue;
                lastRow[at->second] = rowNumber;
                out += time;
                out += ',';
                out += labels[name];
                out += ',';
                out += std::to_string(instance.pid);
                for (Metric metric : metrics) {
                    out += ',';
                    appendFigure(out, metric, metricValue(instance, metric));
                }
                out += kTableRowEnd;
            }
        }
    });
    return out;
}

}  // namespace

std::string tablePathFor(const std::string& recordPath) {
    std::string path = recordPath;
    const std::size_t nameStart = path.find_last_of("/\\") + 1;
    if (path.size() >= nameStart + 4 + 1) {
        std::string end = path.substr(path.size() - 4);
        std::transform(end.begin(), end.end(), end.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (end == ".csv") path.resize(path.size() - 4);
    }
    return path + std::string(kTableSuffix);
}

TableLayout tableLayout(std::size_t instanceColumns) {
    return instanceColumns + 2 <= kMostTableColumns ? TableLayout::Wide : TableLayout::Long;
}

std::string tableText(const TableRecording& recording) {
    const TablePlan plan = planTable(recording);
    return tableLayout(plan.columns) == TableLayout::Wide ? wideTable(recording, plan)
                                                          : longTable(recording, plan);
}

bool looksLikeTable(std::string_view bytes) {
    const std::string start = std::string(kTableBom) + std::string(kTableElapsedCell) + ',';
    return bytes.substr(0, start.size()) == start;
}

namespace {

// Reads the cells of a comma-separated text as RFC 4180 writes them; a row ends with CR LF, or
// a line feed alone, as a spreadsheet may have saved it.
class CsvCursor {
  public:
    explicit CsvCursor(std::string_view text) : rest_(text) {}

    bool atEnd() const { return rest_.empty(); }
    std::size_t line() const { return line_; }

    // The next cell into `cell` (a view of the text, or of `held` when it was quoted); `rowEnd`
    // tells whether it was the row's last. False for a quote that does not close.
    bool next(std::string_view& cell, std::string& held, bool& rowEnd) {
        if (!rest_.empty() && rest_.front() == '"') {
            held.clear();
            std::size_t i = 1;
            for (;;) {
                const std::size_t quote = rest_.find('"', i);
                if (quote == std::string_view::npos) return false;
                held.append(rest_.substr(i, quote - i));
                if (quote + 1 < rest_.size() && rest_[quote + 1] == '"') {
                    held += '"';
                    i = quote + 2;
                    continue;
                }
                i = quote + 1;
                break;
            }
            cell = held;
            rest_.remove_prefix(i);
            if (!rest_.empty() && rest_.front() != ',' && rest_.front() != '\r' &&
                rest_.front() != '\n')
                return false;
        } else {
            const std::size_t end = rest_.find_first_of(",\r\n");
            cell = rest_.substr(0, end);
            rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end);
        }
        rowEnd = true;
        if (rest_.empty()) return true;
        if (rest_.front() == ',') {
            rest_.remove_prefix(1);
            rowEnd = false;
            return true;
        }
        if (rest_.front() == '\r') rest_.remove_prefix(1);
        if (!rest_.empty() && rest_.front() == '\n') rest_.remove_prefix(1);
        ++line_;
        return true;
    }

  private:
    std::string_view rest_;
    std::size_t line_ = 1;
};

std::string tableProblem(std::size_t line, const std::string& what) {
    return "表格文件的第 " + std::to_string(line) + " 行" + what;
}

// A figure's cell as the writer writes it: a plain decimal, of KiB no greater than a 64-bit byte
// count, or a whole 32-bit count.
bool parseFigureCell(std::string_view text, Metric metric, double& value) {
    if (text.empty()) return false;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return false;
    if (digits < text.size()) {
        if (text[digits] != '.' || digits + 1 == text.size()) return false;
        for (std::size_t i = digits + 1; i < text.size(); ++i)
            if (text[i] < '0' || text[i] > '9') return false;
    }
    const auto parsed =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (parsed.ec != std::errc() || value > kMostKibCell) return false;
    return isBytes(metric) || (value == std::floor(value) && value <= kMostThreadCell);
}

bool parseWhole(std::string_view text, int& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    return std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc();
}

// A wide table's column heading: "name [pid] metric (unit)" or "name [pid #k] metric (unit)".
struct ColumnHeading {
    std::string label;
    int pid = 0;
    int serial = 1;
    Metric metric = Metric::Memory;
};

std::optional<ColumnHeading> parseHeading(std::string_view cell) {
    for (const MetricInfo& info : kMetrics) {
        const std::string suffix = "] " + metricHeading(info.metric);
        if (cell.size() <= suffix.size() || cell.substr(cell.size() - suffix.size()) != suffix)
            continue;
        std::string_view rest = cell.substr(0, cell.size() - suffix.size());
        const std::size_t open = rest.rfind(" [");
        if (open == std::string_view::npos || open == 0) return std::nullopt;
        std::string_view who = rest.substr(open + 2);
        ColumnHeading heading{std::string(rest.substr(0, open)), 0, 1, info.metric};
        const std::size_t mark = who.find(" #");
        if (mark != std::string_view::npos) {
            if (!parseWhole(who.substr(mark + 2), heading.serial) || heading.serial < 2)
                return std::nullopt;
            who = who.substr(0, mark);
        }
        if (!parseWhole(who, heading.pid)) return std::nullopt;
        return heading;
    }
    return std::nullopt;
}

// The columns of a wide table, each the metric of an instance of a name.
struct WideColumns {
    std::vector<RecordName> names;
    struct Instance {
        std::size_t name;
        int pid;
        int serial;
        std::size_t firstCell;  // counted from the first figure's column
    };
    std::vector<Instance> instances;
    std::vector<Metric> cellMetrics;
};

std::optional<WideColumns> wideColumns(const std::vector<std::string>& headings,
                                       std::string& error) {
    WideColumns columns;
    std::vector<Metric> metricsOfInstance;
    auto closeInstance = [&]() -> bool {
        if (columns.instances.empty()) return true;
        RecordName& name = columns.names[columns.instances.back().name];
        std::vector<std::optional<Metric>> metrics(metricsOfInstance.begin(),
                                                   metricsOfInstance.end());
        if (name.metrics.empty()) name.metrics = metrics;
        return name.metrics == metrics;
    };
    for (std::size_t c = 2; c < headings.size(); ++c) {
        std::optional<ColumnHeading> heading = parseHeading(headings[c]);
        if (!heading) {
            error = "这不是表格文件：标题行的第 " + std::to_string(c + 1) + " 格“" + headings[c] +
                    "”不是“进程名 [PID] 指标”的形式";
            return std::nullopt;
        }
        const bool sameName = !columns.names.empty() && columns.names.back().name == heading->label;
        const bool sameInstance = sameName && columns.instances.back().pid == heading->pid &&
                                  columns.instances.back().serial == heading->serial &&
                                  std::find(metricsOfInstance.begin(), metricsOfInstance.end(),
                                            heading->metric) == metricsOfInstance.end();
        if (!sameInstance) {
            if (!closeInstance()) {
                error = "这不是表格文件：同一进程名的实例各有不同的指标";
                return std::nullopt;
            }
            if (!sameName) columns.names.push_back({heading->label, {}});
            columns.instances.push_back({columns.names.size() - 1, heading->pid, heading->serial,
                                         columns.cellMetrics.size()});
            metricsOfInstance.clear();
        }
        metricsOfInstance.push_back(heading->metric);
        columns.cellMetrics.push_back(heading->metric);
    }
    if (!closeInstance()) {
        error = "这不是表格文件：同一进程名的实例各有不同的指标";
        return std::nullopt;
    }
    return columns;
}

std::optional<std::int64_t> startOfRow(std::string_view clock, int elapsedSeconds) {
    const std::optional<std::int64_t> at = epochOfIso8601(clock);
    if (!at) return std::nullopt;
    return *at - elapsedSeconds;
}

// The header row's cells.
std::optional<std::vector<std::string>> headingsOf(CsvCursor& cursor) {
    std::vector<std::string> headings;
    std::string held;
    for (bool rowEnd = false; !rowEnd;) {
        std::string_view cell;
        if (!cursor.next(cell, held, rowEnd)) return std::nullopt;
        headings.emplace_back(cell);
    }
    return headings;
}

void readWideRows(CsvCursor& cursor, const WideColumns& columns, const RowSink* sink,
                  ReadLimits limits, ReadTable& table) {
    Row passed;
    std::string held;
    std::vector<double> cells(columns.cellMetrics.size());
    std::vector<bool> filled(columns.cellMetrics.size());
    std::uint64_t valueCount = 0;
    while (!cursor.atEnd()) {
        const std::size_t line = cursor.line();
        std::string_view cell;
        bool rowEnd = false;
        int elapsed = 0;
        if (!cursor.next(cell, held, rowEnd) || !parseWhole(cell, elapsed) || rowEnd) {
            table.error = tableProblem(line, "的第 1 格不是经过的秒数");
            return;
        }
        if (!cursor.next(cell, held, rowEnd)) {
            table.error = tableProblem(line, "的第 2 格不是时刻");
            return;
        }
        if (table.rowCount == 0) table.startedAt = startOfRow(cell, elapsed);
        std::size_t c = 0;
        while (!rowEnd) {
            if (!cursor.next(cell, held, rowEnd) || c >= cells.size()) {
                table.error = tableProblem(line, "的格数与标题行不符");
                return;
            }
            filled[c] = !cell.empty();
            if (filled[c]) {
                if (!parseFigureCell(cell, columns.cellMetrics[c], cells[c])) {
                    table.error = tableProblem(line, "第 " + std::to_string(c + 3) + " 格“" +
                                                         std::string(cell.substr(0, 32)) +
                                                         "”不是表格里会有的数值");
                    return;
                }
                ++valueCount;
            }
            ++c;
        }
        if (c != cells.size()) {
            table.error = tableProblem(line, "的格数与标题行不符");
            return;
        }
        if (valueCount > limits.mostValues) {
            table.error = tableProblem(
                line, "：整个表格的数值超过 " + std::to_string(limits.mostValues) + " 个，读不下");
            return;
        }
        Row& row = sink ? passed : table.rows.emplace_back();
        row.elapsedSeconds = elapsed;
        row.names.resize(columns.names.size());
        for (auto& instances : row.names) instances.clear();
        for (std::size_t k = 0; k < columns.instances.size(); ++k) {
            const WideColumns::Instance& instance = columns.instances[k];
            const std::size_t end = k + 1 < columns.instances.size()
                                        ? columns.instances[k + 1].firstCell
                                        : cells.size();
            const auto count =
                std::count(filled.begin() + static_cast<std::ptrdiff_t>(instance.firstCell),
                           filled.begin() + static_cast<std::ptrdiff_t>(end), true);
            if (count == 0) continue;
            if (static_cast<std::size_t>(count) != end - instance.firstCell) {
                table.error = tableProblem(line, "里同一实例的格有的空着，有的有数值");
                return;
            }
            InstanceFigures& figures = row.names[instance.name].emplace_back();
            figures.pid = instance.pid;
            figures.startTime = static_cast<std::uint64_t>(instance.serial);
            for (std::size_t m = instance.firstCell; m < end; ++m)
                setFigures(figures, std::vector<Metric>{columns.cellMetrics[m]}, &cells[m]);
        }
        ++table.rowCount;
        if (sink) {
            sink->row(row);
            table.lastRow = row;
        }
    }
    if (!sink && !table.rows.empty()) table.lastRow = table.rows.back();
    table.ok = true;
}

void readLongRows(CsvCursor& cursor, const std::vector<Metric>& metrics, const RowSink* sink,
                  ReadLimits limits, ReadTable& table) {
    // The names are known only once every line is read: the lines are taken in first.
    struct Line {
        int elapsed;
        std::size_t name;
        InstanceFigures figures;
    };
    std::vector<Line> lines;
    std::unordered_map<std::string, std::size_t> byName;
    std::string held;
    std::vector<double> cells(metrics.size());
    std::uint64_t valueCount = 0;
    while (!cursor.atEnd()) {
        const std::size_t line = cursor.line();
        std::string_view cell;
        bool rowEnd = false;
        int elapsed = 0;
        if (!cursor.next(cell, held, rowEnd) || !parseWhole(cell, elapsed) || rowEnd ||
            !cursor.next(cell, held, rowEnd) || rowEnd) {
            table.error = tableProblem(line, "不是“经过秒数,时刻,进程,PID,数值…”的形式");
            return;
        }
        if (lines.empty()) table.startedAt = startOfRow(cell, elapsed);
        if (!cursor.next(cell, held, rowEnd) || rowEnd) {
            table.error = tableProblem(line, "不是“经过秒数,时刻,进程,PID,数值…”的形式");
            return;
        }
        const auto [named, added] = byName.try_emplace(std::string(cell), table.names.size());
        if (added) {
            table.names.push_back({std::string(cell), {metrics.begin(), metrics.end()}});
        }
        Line& taken = lines.emplace_back();
        taken.elapsed = elapsed;
        taken.name = named->second;
        if (!cursor.next(cell, held, rowEnd) || !parseWhole(cell, taken.figures.pid)) {
            table.error = tableProblem(line, "的 PID 不是整数");
            return;
        }
        taken.figures.startTime = 1;
        for (std::size_t m = 0; m < metrics.size(); ++m) {
            if (rowEnd || !cursor.next(cell, held, rowEnd) ||
                !parseFigureCell(cell, metrics[m], cells[m])) {
                table.error =
                    tableProblem(line, "第 " + std::to_string(m + 5) + " 格不是表格里会有的数值");
                return;
            }
        }
        if (!rowEnd) {
            table.error = tableProblem(line, "的格数与标题行不符");
            return;
        }
        setFigures(taken.figures, metrics, cells.data());
        valueCount += metrics.size();
        if (valueCount > limits.mostValues) {
            table.error = tableProblem(
                line, "：整个表格的数值超过 " + std::to_string(limits.mostValues) + " 个，读不下");
            return;
        }
    }
    std::size_t rowsAtMost = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        rowsAtMost += i == 0 || lines[i].elapsed != lines[i - 1].elapsed;
    if (sink) sink->names(table.names, rowsAtMost);
    Row row;
    row.names.resize(table.names.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        row.elapsedSeconds = lines[i].elapsed;
        row.names[lines[i].name].push_back(lines[i].figures);
        if (i + 1 < lines.size() && lines[i + 1].elapsed == lines[i].elapsed) continue;
        ++table.rowCount;
        if (sink) {
            sink->row(row);
        } else {
            table.rows.push_back(row);
        }
        table.lastRow = row;
        for (auto& instances : row.names) instances.clear();
    }
    table.ok = true;
}

}  // namespace

ReadTable readTable(std::string_view bytes, const RowSink* sink, ReadLimits limits) {
    ReadTable table;
    if (!looksLikeTable(bytes)) {
        table.error = "这不是表格文件：没有以“经过秒数,时刻”开头的标题行";
        return table;
    }
    CsvCursor cursor(bytes.substr(kTableBom.size()));
    std::optional<std::vector<std::string>> headings = headingsOf(cursor);
    if (!headings || headings->size() < 2 || (*headings)[1] != kTableClockCell) {
        table.error = "这不是表格文件：标题行不是以“经过秒数,时刻”开头";
        return table;
    }
    const bool isLong = headings->size() >= 4 && (*headings)[2] == kTableNameCell &&
                        (*headings)[3] == kTablePidCell;
    if (isLong) {
        table.layout = TableLayout::Long;
        std::vector<Metric> metrics;
        for (std::size_t c = 4; c < headings->size(); ++c) {
            const auto known = std::find_if(
                kMetrics.begin(), kMetrics.end(),
                [&](const auto& info) { return metricHeading(info.metric) == (*headings)[c]; });
            if (known == kMetrics.end()) {
                table.error = "这不是表格文件：标题行的第 " + std::to_string(c + 1) + " 格“" +
                              (*headings)[c] + "”不是指标";
                return table;
            }
            metrics.push_back(known->metric);
        }
        readLongRows(cursor, metrics, sink, limits, table);
        return table;
    }
    std::optional<WideColumns> columns = wideColumns(*headings, table.error);
    if (!columns) return table;
    table.names = columns->names;
    if (sink) {
        std::size_t rowsAtMost = 0;
        for (char c : bytes) rowsAtMost += c == '\n';
        sink->names(table.names, rowsAtMost);
    }
    readWideRows(cursor, *columns, sink, limits, table);
    return table;
}

namespace {

void addFigures(std::array<std::uint64_t, kMetricCount>& sums, const InstanceFigures& instance,
                const std::vector<Metric>& metrics, std::size_t times) {
    for (Metric metric : metrics)
        sums[static_cast<std::size_t>(metric)] += metricValue(instance, metric) * times;
}

}  // namespace

std::optional<RecordTail> recordTail(std::string_view head, std::string_view tail,
                                     const std::string& codeset) {
    RecordTail result;
    std::string error;
    std::optional<std::vector<RecordName>> names = readRecordHeader(head, codeset, error);
    if (!names) return std::nullopt;
    result.names = std::move(*names);
    // The last whole row: the tail ends with its carriage return, and the row before it with
    // another (or the tail begins at a row).
    if (!tail.empty() && tail.back() != kRowEnd) tail = tail.substr(0, tail.rfind(kRowEnd) + 1);
    if (tail.empty()) return result;
    tail.remove_suffix(1);
    const std::size_t before = tail.rfind(kRowEnd);
    std::string_view row = before == std::string_view::npos ? tail : tail.substr(before + 1);
    if (!row.empty() && row.front() == '\n') row.remove_prefix(1);
    std::vector<double> values;
    if (!parseDataRow(row, result.elapsedSeconds, values)) return std::nullopt;
    result.hasRow = true;
    result.cells = values.size();
    const std::vector<Metric> metrics =
        result.names.empty() ? std::vector<Metric>{} : knownMetrics(result.names.front());
    if (metrics.empty()) return values.empty() ? std::optional(result) : std::nullopt;
    if (values.size() % metrics.size() != 0) return std::nullopt;
    for (std::size_t at = 0; at < values.size(); at += metrics.size()) {
        InstanceFigures instance;
        setFigures(instance, metrics, values.data() + at);
        addFigures(result.sums, instance, metrics, 1);
    }
    return result;
}

bool tableMatchesRecord(const ReadTable& table, const RecordTail& tail) {
    if (!table.ok) return false;
    // Every name of the table is one of the record's, with the same metrics: a name no instance
    // of which ever ran has no column. How many times each was chosen counts in the sums.
    std::vector<std::size_t> times(table.names.size(), 0);
    for (const RecordName& entry : tail.names) {
        const auto found = std::find_if(table.names.begin(), table.names.end(),
                                        [&](const RecordName& n) { return n.name == entry.name; });
        if (found == table.names.end()) continue;
        if (found->metrics != entry.metrics) return false;
        ++times[static_cast<std::size_t>(found - table.names.begin())];
    }
    if (std::find(times.begin(), times.end(), 0) != times.end()) return false;
    if (tail.hasRow != (table.rowCount > 0)) return false;
    if (!tail.hasRow) return true;
    if (table.lastRow.elapsedSeconds != tail.elapsedSeconds) return false;
    std::array<std::uint64_t, kMetricCount> sums{};
    std::size_t cells = 0;
    for (std::size_t k = 0; k < table.names.size() && k < table.lastRow.names.size(); ++k) {
        const std::vector<Metric> metrics = knownMetrics(table.names[k]);
        for (const InstanceFigures& instance : table.lastRow.names[k]) {
            addFigures(sums, instance, metrics, times[k]);
            cells += metrics.size() * times[k];
        }
    }
    return cells == tail.cells && sums == tail.sums;
}

}  // namespace monitor
