#include "monitor/record_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <future>
#include <limits>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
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

// The names of a recording, each label once.
TablePlan namesPlan(const TableRecording& recording) {
    TablePlan plan;
    std::unordered_map<std::string, std::size_t> byLabel;
    for (const RecordName& entry : recording.names) {
        auto [at, added] = byLabel.try_emplace(entry.name, plan.names.size());
        if (added) plan.names.push_back({entry.name, knownMetrics(entry), {}});
        plan.nameOfEntry.push_back(at->second);
    }
    return plan;
}

// Takes the instances of `row` into the plan, in the order first found; true when one was new.
class PlanGrowth {
  public:
    bool add(TablePlan& plan, const Row& row) {
        bool grew = false;
        for (std::size_t i = 0; i < row.names.size() && i < plan.nameOfEntry.size(); ++i) {
            const std::size_t name = plan.nameOfEntry[i];
            for (const InstanceFigures& instance : row.names[i]) {
                const InstanceKey key{name, instance.pid, instance.startTime};
                auto [at, added] =
                    plan.index.try_emplace(key, static_cast<std::uint32_t>(plan.instances.size()));
                if (!added) continue;
                grew = true;
                plan.instances.push_back({name, instance.pid, ++serials_[{name, instance.pid}]});
                plan.names[name].instances.push_back(at->second);
                plan.columns += plan.names[name].metrics.size();
            }
        }
        return grew;
    }

  private:
    std::map<std::pair<std::size_t, int>, int> serials_;
};

void appendCsvCell(std::string& out, std::string_view text) {
    out += csvCell(text);
}

std::string instanceHeading(const TableName& name, const TableInstance& instance) {
    std::string text = name.label + " [" + std::to_string(instance.pid);
    if (instance.serial > 1) text += " #" + std::to_string(instance.serial);
    return text + "] ";
}

// Two digits, or four, of a field of a clock time.
void appendDigits(char* at, unsigned value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// The civil date of a count of days since 1970-01-01 (H. Hinnant's algorithm).
void civilOfDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    month = shifted < 10 ? shifted + 3 : shifted - 9;
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
}

std::int64_t daysOfCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// The clock cells of a table's rows, as clockTimeAt writes them. clockTimeAt asks the C library
// for the local time, which looks at the zone's file again every time; a day at 1 s asks it the
// same 86,400 times. A row's cell is therefore worked out from an earlier row's, the anchor's,
// once the clock time a minute after the anchor has been found to be as far from it as its
// seconds are: within that minute the zone's offset did not change (no zone changes its offset
// twice within a minute) and no leap second was inserted.
class ClockCells {
  public:
    void append(std::string& out, std::int64_t when) {
        if (!anchored_ || when < anchor_ || when > anchor_ + kSpan) anchorAt(when);
        if (!anchored_ || when > verifiedEnd_) {
            out += clockTimeAt(static_cast<std::time_t>(when));
            return;
        }
        char text[kTextSize];
        format(text, localAnchor_ + (when - anchor_));
        out.append(text, kTextSize);
    }

  private:
    // "2026-12-22T06:55:00+01:00"
    static constexpr std::size_t kTextSize = 25;
    static constexpr std::int64_t kSpan = 59;

    void anchorAt(std::int64_t when) {
        anchored_ = false;
        const std::string text = clockTimeAt(static_cast<std::time_t>(when));
        if (!parse(text, localAnchor_)) return;
        anchored_ = true;
        anchor_ = when;
        offset_.assign(text, 19, 6);
        verifiedEnd_ = when;
        char derived[kTextSize];
        format(derived, localAnchor_ + kSpan);
        if (clockTimeAt(static_cast<std::time_t>(when + kSpan)) ==
            std::string_view(derived, kTextSize))
            verifiedEnd_ = when + kSpan;
    }

    // The local time of a clock time of years 0 to 9999 in seconds since 1970-01-01 local.
    static bool parse(std::string_view text, std::int64_t& local) {
        if (text.size() != kTextSize) return false;
        static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd?dd:dd";
        for (std::size_t i = 0; i < kTextSize; ++i) {
            const bool digit = text[i] >= '0' && text[i] <= '9';
            if (kShape[i] == 'd' ? !digit : kShape[i] != '?' && text[i] != kShape[i]) return false;
        }
        const auto number = [&](std::size_t at, std::size_t size) {
            unsigned value = 0;
            for (std::size_t i = at; i < at + size; ++i)
                value = value * 10 + static_cast<unsigned>(text[i] - '0');
            return value;
        };
        const unsigned month = number(5, 2);
        const unsigned day = number(8, 2);
        const unsigned hour = number(11, 2);
        const unsigned minute = number(14, 2);
        const unsigned second = number(17, 2);
        if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
            second > 59)
            return false;
        local = daysOfCivil(number(0, 4), month, day) * 86400 + hour * 3600 + minute * 60 + second;
        return true;
    }

    void format(char* text, std::int64_t local) const {
        std::int64_t days = local / 86400;
        std::int64_t second = local % 86400;
        if (second < 0) {
            second += 86400;
            --days;
        }
        std::int64_t year = 0;
        unsigned month = 0;
        unsigned day = 0;
        civilOfDays(days, year, month, day);
        // Within a minute of the anchor, whose year has four digits: the probe's text tells
        // when a year of five digits would be reached, and nothing derived is used then.
        appendDigits(text, static_cast<unsigned>(std::clamp<std::int64_t>(year, 0, 9999)), 4);
        text[4] = '-';
        appendDigits(text + 5, month, 2);
        text[7] = '-';
        appendDigits(text + 8, day, 2);
        text[10] = 'T';
        appendDigits(text + 11, static_cast<unsigned>(second / 3600), 2);
        text[13] = ':';
        appendDigits(text + 14, static_cast<unsigned>(second / 60 % 60), 2);
        text[16] = ':';
        appendDigits(text + 17, static_cast<unsigned>(second % 60), 2);
        std::copy(offset_.begin(), offset_.end(), text + 19);
    }

    bool anchored_ = false;
    std::int64_t anchor_ = 0;
    std::int64_t localAnchor_ = 0;
    std::int64_t verifiedEnd_ = 0;
    std::string offset_ = "+00:00";
};

void appendTimeCells(std::string& out, ClockCells& clock, int elapsedSeconds,
                     std::int64_t startedAt) {
    char digits[16];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, elapsedSeconds).ptr);
    out += ',';
    clock.append(out, startedAt + elapsedSeconds);
}

// Writes a wide table's header and then its rows, one at a time, as the plan places them.
class WideWriter {
  public:
    // Without `header`, the rows alone: a part of the table written on a core of its own.
    WideWriter(const TableRecording& recording, const TablePlan& plan, std::string& out,
               bool header = true)
        : recording_(recording), plan_(plan), out_(out) {
        out_.clear();
        if (header) {
            out_ = kTableBom;
            out_ += kTableElapsedCell;
            out_ += ',';
            out_ += kTableClockCell;
        }
        // The instances in the order of their columns.
        for (const TableName& name : plan.names) {
            for (std::uint32_t instance : name.instances) {
                order_.push_back(instance);
                if (!header) continue;
                const std::string who = instanceHeading(name, plan.instances[instance]);
                for (Metric metric : name.metrics) {
                    out_ += ',';
                    appendCsvCell(out_, who + metricHeading(metric));
                }
            }
        }
        if (header) out_ += kTableRowEnd;
        found_.assign(plan.instances.size(), nullptr);
        keys_.resize(plan.instances.size());
        for (const auto& [key, place] : plan.index) keys_[place] = key;
    }

    // Writes `row`; false when an instance of it is not in the plan (and has no cells).
    bool row(const Row& row) {
        bool known = true;
        std::fill(found_.begin(), found_.end(), nullptr);
        if (places_.size() < row.names.size()) places_.resize(row.names.size());
        for (std::size_t i = 0; i < row.names.size() && i < plan_.nameOfEntry.size(); ++i) {
            const std::size_t name = plan_.nameOfEntry[i];
            std::vector<std::uint32_t>& places = places_[i];
            const std::vector<InstanceFigures>& instances = row.names[i];
            if (places.size() < instances.size()) places.resize(instances.size(), kNone);
            for (std::size_t k = 0; k < instances.size(); ++k) {
                const InstanceFigures& instance = instances[k];
                const InstanceKey key{name, instance.pid, instance.startTime};
                // Most rows list the instances of the row before in the same order.
                std::uint32_t place = places[k];
                if (place == kNone || !(keys_[place] == key)) {
                    const auto at = plan_.index.find(key);
                    if (at == plan_.index.end()) {
                        known = false;
                        continue;
                    }
                    place = places[k] = at->second;
                }
                if (!found_[place]) found_[place] = &instance;
            }
        }
        appendTimeCells(out_, clock_, row.elapsedSeconds, recording_.startedAt);
        for (std::uint32_t instance : order_) {
            const std::vector<Metric>& metrics =
                plan_.names[plan_.instances[instance].name].metrics;
            const InstanceFigures* figures = found_[instance];
            for (Metric metric : metrics) {
                out_ += ',';
                if (figures) appendFigure(out_, metric, metricValue(*figures, metric));
            }
        }
        out_ += kTableRowEnd;
        return known;
    }

  private:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    const TableRecording& recording_;
    const TablePlan& plan_;
    std::string& out_;
    ClockCells clock_;
    std::vector<std::uint32_t> order_;
    std::vector<const InstanceFigures*> found_;
    std::vector<InstanceKey> keys_;  // of each instance of the plan
    // Per entry of the row, per place in it, the instance found there in an earlier row.
    std::vector<std::vector<std::uint32_t>> places_;
};

std::string wideTable(const TableRecording& recording, const TablePlan& plan) {
    std::string out;
    WideWriter writer(recording, plan, out);
    recording.rows([&](const Row& row) { writer.row(row); });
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
    ClockCells clock;
    std::string time;
    recording.rows([&](const Row& row) {
        ++rowNumber;
        time.clear();
        appendTimeCells(time, clock, row.elapsedSeconds, recording.startedAt);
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

namespace {

// A wide table of many rows, its rows written in parts on the cores, in order; none when the
// recording cannot give its rows in parts, or its table is not wide.
std::optional<std::vector<std::string>> tableInParts(const TableRecording& recording) {
    constexpr std::size_t kRowsPerPart = 2048;
    if (!recording.rowsIn || !recording.layouts || recording.rowCount < 2 * kRowsPerPart)
        return std::nullopt;
    TablePlan plan = namesPlan(recording);
    PlanGrowth growth;
    recording.layouts([&](const Row& row) { growth.add(plan, row); });
    if (tableLayout(plan.columns) != TableLayout::Wide) return std::nullopt;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t parts = std::min<std::size_t>(std::min<std::size_t>(2 * cores, 32),
                                                    recording.rowCount / kRowsPerPart);
    std::vector<std::string> pieces(parts + 1);
    WideWriter header(recording, plan, pieces[0]);
    const auto write = [&](std::size_t part) {
        const std::size_t first = recording.rowCount * part / parts;
        const std::size_t end = recording.rowCount * (part + 1) / parts;
        WideWriter writer(recording, plan, pieces[part + 1], false);
        recording.rowsIn(first, end, [&](const Row& row) { writer.row(row); });
    };
    // Every part's room is taken here, at the length of the first row and some more, before the
    // cores start: memory mapped while they write would hold up the faults of all of them.
    {
        std::string first;
        WideWriter writer(recording, plan, first, false);
        recording.rowsIn(0, 1, [&](const Row& row) { writer.row(row); });
        for (std::size_t part = 0; part < parts; ++part) {
            const std::size_t rows =
                recording.rowCount * (part + 1) / parts - recording.rowCount * part / parts;
            pieces[part + 1].reserve(rows * first.size() * 5 / 4);
        }
    }
    std::vector<std::future<void>> running;
    try {
        for (std::size_t part = 1; part < parts; ++part)
            running.push_back(std::async(std::launch::async, write, part));
    } catch (const std::system_error&) {
        // No thread to be had: the parts not started are written here.
        for (std::size_t part = running.size() + 1; part < parts; ++part) write(part);
    }
    write(0);
    for (std::future<void>& part : running) part.get();
    return pieces;
}

}  // namespace

std::vector<std::string> tablePieces(const TableRecording& recording) {
    if (std::optional<std::vector<std::string>> parts = tableInParts(recording))
        return std::move(*parts);
    std::vector<std::string> whole;
    whole.push_back(tableText(recording));
    return whole;
}

std::string tableText(const TableRecording& recording) {
    if (std::optional<std::vector<std::string>> parts = tableInParts(recording)) {
        std::size_t size = 0;
        for (const std::string& piece : *parts) size += piece.size();
        std::string out;
        out.reserve(size);
        for (const std::string& piece : *parts) out += piece;
        return out;
    }
    // The first pass finds the instances. In most recordings every one is in the first row: the
    // header is then known once that row is, and the rows are written in the same pass.
    TablePlan plan = namesPlan(recording);
    PlanGrowth growth;
    std::string out;
    std::optional<WideWriter> writer;
    bool writing = true;
    recording.rows([&](const Row& row) {
        if (writing && writer) {
            if (writer->row(row)) return;
            // An instance first found in this row: the rows are written in a second pass.
            writing = false;
        }
        growth.add(plan, row);
        if (writing && !writer) {
            writing = tableLayout(plan.columns) == TableLayout::Wide;
            if (writing) writer.emplace(recording, plan, out).row(row);
        }
    });
    if (writing) {
        if (!writer) writer.emplace(recording, plan, out);
        return out;
    }
    writer.reset();
    std::string().swap(out);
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
            // Looked for byte by byte: find_first_of searches the three for every byte.
            std::size_t end = 0;
            while (end < rest_.size() && rest_[end] != ',' && rest_[end] != '\r' &&
                   rest_[end] != '\n')
                ++end;
            cell = rest_.substr(0, end);
            rest_.remove_prefix(end);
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
    // Most cells are whole numbers, which need no rounding: of at most 15 digits, below 2^53,
    // they are read exactly as an integer, as from_chars would read them.
    if (text.size() <= 15) {
        std::uint64_t whole = 0;
        std::size_t i = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (i == text.size()) {
            value = static_cast<double>(whole);
            return isBytes(metric) || value <= kMostThreadCell;
        }
    }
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

// The clock cell of a row, as the writer writes it; the reason in `error` when it is none.
std::optional<std::int64_t> clockOfRow(std::string_view cell, std::size_t line,
                                       std::string& error) {
    const std::optional<std::int64_t> at = epochOfIso8601(cell);
    if (!at)
        error = tableProblem(line,
                             "第 2 列（" + std::string(kTableClockCell) + "）“" +
                                 std::string(cell.substr(0, 32)) +
                                 "”不是时刻，应是“2026-12-25T10:00:05+08:00”这样的 ISO 8601 时刻");
    return at;
}

std::string tooManyInstances(std::uint64_t limit) {
    return "表格里的实例超过 " + std::to_string(limit) +
           " 个，读不下（每个实例都要一行摘要、一条曲线）：请只选要看的进程名，或把记录分成几段";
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
    std::vector<char> filled(columns.cellMetrics.size());
    // Each instance's cells, and the metrics they hold: every instance of a name has its
    // name's, kept once per name, since a table may hold a million instances.
    std::vector<std::vector<Metric>> metricsOfName;
    for (const RecordName& name : columns.names) metricsOfName.push_back(knownMetrics(name));
    struct Span {
        std::size_t first;
        std::size_t end;
        const std::vector<Metric>* metrics;
    };
    std::vector<Span> spans;
    spans.reserve(columns.instances.size());
    for (std::size_t k = 0; k < columns.instances.size(); ++k) {
        const std::size_t first = columns.instances[k].firstCell;
        const std::size_t end =
            k + 1 < columns.instances.size() ? columns.instances[k + 1].firstCell : cells.size();
        spans.push_back({first, end, &metricsOfName[columns.instances[k].name]});
    }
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
        // The first row's clock tells the time of Start; the later ones are not read.
        if (table.rowCount == 0) {
            const std::optional<std::int64_t> clock = clockOfRow(cell, line, table.error);
            if (!clock) return;
            table.startedAt = *clock - elapsed;
        }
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
        for (std::size_t k = 0; k < spans.size(); ++k) {
            const Span& span = spans[k];
            std::size_t count = 0;
            for (std::size_t m = span.first; m < span.end; ++m) count += filled[m] != 0;
            if (count == 0) continue;
            if (count != span.end - span.first) {
                table.error = tableProblem(line, "里同一实例的格有的空着，有的有数值");
                return;
            }
            const WideColumns::Instance& instance = columns.instances[k];
            InstanceFigures& figures = row.names[instance.name].emplace_back();
            figures.pid = instance.pid;
            figures.startTime = static_cast<std::uint64_t>(instance.serial);
            setFigures(figures, *span.metrics, &cells[span.first]);
        }
        ++table.rowCount;
        if (sink) {
            sink->row(row);
            // The row is kept as the last; the next is read into the one kept before.
            std::swap(table.lastRow, passed);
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
    std::unordered_set<std::uint64_t> instances;  // name and pid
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
        if (lines.empty()) {
            const std::optional<std::int64_t> clock = clockOfRow(cell, line, table.error);
            if (!clock) return;
            table.startedAt = *clock - elapsed;
        }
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
        if (instances
                .insert(static_cast<std::uint64_t>(taken.name) << 32 |
                        static_cast<std::uint32_t>(taken.figures.pid))
                .second &&
            instances.size() > limits.mostInstances) {
            table.error = tableProblem(line, "：" + tooManyInstances(limits.mostInstances));
            return;
        }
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
    if (columns->instances.size() > limits.mostInstances) {
        table.error = tooManyInstances(limits.mostInstances);
        return table;
    }
    // The headings are done with, and as large as the rest of the header.
    std::vector<std::string>().swap(*headings);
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
    std::unordered_map<std::string_view, std::size_t> byName;
    for (std::size_t k = 0; k < table.names.size(); ++k) byName.try_emplace(table.names[k].name, k);
    for (const RecordName& entry : tail.names) {
        const auto found = byName.find(entry.name);
        if (found == byName.end()) continue;
        if (table.names[found->second].metrics != entry.metrics) return false;
        ++times[found->second];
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
