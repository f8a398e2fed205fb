// Measures the trend verdict against a corpus of recordings whose series are labelled with what
// they truly are (a leak and its rate, steady, grew then levelled, filled to a bound, a saw).
// Every stopping point (the first 60, 120, ... 600 rows) is judged as a recording that stopped
// there would be, and the errors are counted: non-leaks called 持续增长, leaks not flagged.
//
//   trend_corpus [--json] LABELS
//
// LABELS is a CSV file (file,instance,metric,truth,rate_per_hour,until,note): `file` a table
// beside it, `instance` "name [pid]" as the table's headings give it, `metric` rss, peak or
// threads, `truth` one of steady, levelled, bounded, sawtooth, leak; `rate_per_hour` the leak's
// true rate in MiB or threads per hour; `until` the second the growth of a levelled or bounded
// series stopped, when known. Exit status 1 when a table cannot be read or a labelled series is
// not in it, 2 for wrong arguments.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "monitor/metric.h"
#include "monitor/record_reader.h"
#include "monitor/row.h"
#include "monitor/saved_recording.h"
#include "monitor/trend.h"
#include "record/record_summary.h"

namespace {

namespace fs = std::filesystem;

// Stopping points are multiples of kStopEvery up to and including kLastStop, so kLastStop has to
// stay a multiple of it. Otherwise no stop has exactly 600 rows, lastStop() finds nothing and the
// closing table of the text report is left out.
constexpr std::size_t kStopEvery = 60;
constexpr std::size_t kLastStop = 600;
// The leak rates the aims are set at, in MiB per hour.
constexpr double kSlowLeak = 4;
// A leak of 20 MiB/h passes both limits and so counts in both groups, one of 10 MiB/h only in the
// slow one. The headings of printText() and the keys of printJson() spell out 4 and 18 as text, so
// they have to change along with these constants.
constexpr double kFastLeak = 18;

// The numeric values index both kTruthNames and Stop::byTruth, so the order here must stay that of
// kTruthNames.
enum class Truth { Steady, Levelled, Bounded, Sawtooth, Leak };
// Kept by hand: a new truth needs this count, the enum and the name table changed together.
constexpr std::size_t kTruthCount = 5;

struct TruthName {
    Truth truth;
    std::string_view code;
};
constexpr std::array<TruthName, kTruthCount> kTruthNames{{
    {Truth::Steady, "steady"},
    {Truth::Levelled, "levelled"},
    {Truth::Bounded, "bounded"},
    {Truth::Sawtooth, "sawtooth"},
    {Truth::Leak, "leak"},
}};

// Looks the name up by position, not by searching, which holds only while the table's order
// matches the enum's.
std::string_view truthCode(Truth truth) {
    return kTruthNames[static_cast<std::size_t>(truth)].code;
}

// An exact, case-sensitive match; a code outside the table gives nullopt, which readLabels()
// reports as an error of that line.
std::optional<Truth> truthFromCode(std::string_view code) {
    for (const TruthName& name : kTruthNames)
        if (name.code == code) return name.truth;
    return std::nullopt;
}

// One line of the labels file. The evaluation keeps pointers to these objects instead of copies,
// so the vector holding them must neither move nor grow until the report has been printed.
struct Label {
    std::string file;  // the table, as the labels name it
    std::string name;
    int pid = 0;
    monitor::Metric metric = monitor::Metric::Memory;
    Truth truth = Truth::Steady;
    // Stays 0 for a series that is no leak, since readLabels() refuses a rate there.
    double ratePerHour = 0;    // a leak's, in the metric's unit
    // Shown in the text report only; it plays no part in how a verdict is counted.
    std::optional<int> until;  // when a levelled or bounded series stopped growing
    std::string note;
    // The line in the labels file, kept so that a series absent from its table can be reported
    // where it was labelled.
    std::size_t line = 0;

    // Names the series for messages and report rows as the instance heading followed by the
    // metric's alias.
    std::string series() const {
        return name + " [" + std::to_string(pid) + "] " +
               std::string(monitor::metricInfo(metric).alias);
    }
    // A leak the aims are set for: memory at `rate` MiB/h or more.
    bool memoryLeakOf(double rate) const {
        // The limit is inclusive. Thread leaks are shut out by the metric test, because their rate
        // is in threads per hour and cannot be compared with MiB.
        return truth == Truth::Leak && monitor::isBytes(metric) && ratePerHour >= rate;
    }
};

// Splits at the first cells - 1 commas and leaves the rest whole. With 7 cells, "a.csv,web
// [12],rss,leak,6,,slow, then fast" yields an empty sixth cell and the note "slow, then fast". A
// line with fewer commas gives fewer cells, which the caller has to check. The views point into
// the caller's line and are good only while that string is unchanged.
std::vector<std::string_view> splitCells(std::string_view line, std::size_t cells) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < cells) {
        const std::size_t comma = line.find(',');
        if (comma == std::string_view::npos) break;
        out.push_back(line.substr(0, comma));
        line.remove_prefix(comma + 1);
    }
    out.push_back(line);  // the note, which may hold commas
    return out;
}

// Accepts the text only when all of it is a number: "6.5" gives 6.5, while "6.5x" is refused
// because stod stops after three of its four characters. Empty text gives nullopt, and so does a
// number out of double's range, for which stod throws.
std::optional<double> parseNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    try {
        std::size_t used = 0;
        const double value = std::stod(std::string(text), &used);
        if (used != text.size()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// "name [pid]" into its two parts.
bool parseInstance(std::string_view text, std::string& name, int& pid) {
    // Searching from the right lets the name itself hold brackets: "web [a] [42]" splits into "web
    // [a]" and 42.
    const std::size_t open = text.rfind(" [");
    if (open == std::string_view::npos || !text.ends_with(']')) return false;
    // Skips the two characters of " [" and leaves off the closing bracket. For "web [42]", open is
    // 3 and the size 8, so 2 characters are taken from position 5. The length cannot go below
    // zero, as the final ']' lies after the " [" that was found.
    const std::optional<double> number = parseNumber(text.substr(open + 2, text.size() - open - 3));
    // A pid has to be a whole number of at least 1, so "[0]" and "[4.5]" are refused. The outputs
    // are written only after this test and keep their values on failure.
    if (!number || *number < 1 || *number != static_cast<int>(*number)) return false;
    name.assign(text.substr(0, open));
    pid = static_cast<int>(*number);
    return true;
}

// A non-empty error means the labels are not to be used, though those read before the bad line may
// still be in the vector.
struct Labels {
    std::vector<Label> labels;
    std::string error;
};

// Reads the whole labels file and stops at the first bad line, since figures counted against half
// a set of labels would mislead. The error carries the path and line number. Blank lines and lines
// starting with '#' are passed over.
Labels readLabels(const fs::path& path) {
    Labels result;
    std::ifstream in(path);
    if (!in) {
        result.error = "cannot open " + path.string();
        return result;
    }
    std::string line;
    std::size_t number = 0;
    // Returns a copy of the result with the error set, so that a check can report and leave in one
    // statement.
    const auto fail = [&](const std::string& why) {
        result.error = path.string() + ":" + std::to_string(number) + ": " + why;
        return result;
    };
    while (std::getline(in, line)) {
        // Counted before any line is skipped, so that the numbers in messages agree with what an
        // editor shows.
        ++number;
        // getline leaves the '\r' of a CRLF file in place; it would otherwise end up in the note
        // and make a blank line look filled.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.starts_with('#')) continue;
        const std::vector<std::string_view> cells = splitCells(line, 7);
        if (cells.size() != 7) return fail("expected 7 cells");
        // The heading is recognised only on the very first line; further down, a line starting
        // with "file" is read as a label.
        if (number == 1 && cells[0] == "file") continue;
        Label label;
        label.line = number;
        label.file.assign(cells[0]);
        if (!parseInstance(cells[1], label.name, label.pid))
            return fail("the instance is not \"name [pid]\": " + std::string(cells[1]));
        const std::optional<monitor::Metric> metric = monitor::metricFromName(cells[2]);
        if (!metric) return fail("unknown metric: " + std::string(cells[2]));
        label.metric = *metric;
        const std::optional<Truth> truth = truthFromCode(cells[3]);
        if (!truth) return fail("unknown truth: " + std::string(cells[3]));
        label.truth = *truth;
        const std::optional<double> rate = parseNumber(cells[4]);
        if (label.truth == Truth::Leak && (!rate || *rate <= 0))
            return fail("a leak needs its rate per hour");
        // Any text in the rate cell of a series that is no leak is an error, even a 0, so a wrong
        // truth beside a real rate does not slip through.
        if (label.truth != Truth::Leak && !cells[4].empty()) return fail("only a leak has a rate");
        label.ratePerHour = rate.value_or(0);
        if (!cells[5].empty()) {
            const std::optional<double> until = parseNumber(cells[5]);
            if (!until || *until < 0) return fail("until is not a second");
            label.until = static_cast<int>(*until);
        }
        label.note.assign(cells[6]);
        // Two labels for one series would share a key in evaluateTable(), where the later would
        // silently replace the earlier. The same instance and metric in another file is a
        // different series.
        for (const Label& other : result.labels)
            if (other.file == label.file && other.name == label.name && other.pid == label.pid &&
                other.metric == label.metric)
                return fail("labelled twice: " + label.series());
        result.labels.push_back(std::move(label));
    }
    if (result.labels.empty()) result.error = path.string() + ": no labels";
    return result;
}

// One recording in memory. A trend refers to its name by index, so names must keep the order in
// which the reader gave them.
struct Table {
    std::vector<std::string> names;
    std::vector<monitor::Metric> metrics;
    std::vector<monitor::Row> rows;
    std::string error;
};

// Reads a saved recording through callbacks that fill the table. They capture it by reference,
// which works because the reading ends before the table is returned. Failure is told through
// error, and rows read before it may remain.
Table readTable(const fs::path& path) {
    Table table;
    monitor::RowSink sink;
    sink.names = [&](const std::vector<monitor::RecordName>& names, std::size_t rowsAtMost) {
        for (const monitor::RecordName& name : names) table.names.push_back(name.name);
        // The metrics are taken from the first name alone and applied to the whole table; the
        // empty places in its list are columns without a metric.
        if (!names.empty())
            for (const std::optional<monitor::Metric>& metric : names.front().metrics)
                if (metric) table.metrics.push_back(*metric);
        table.rows.reserve(rowsAtMost);
    };
    sink.row = [&](const monitor::Row& row) { table.rows.push_back(row); };
    bool exact = false;
    const monitor::SavedRecording saved = monitor::readSavedRecording(
        path.string(), "UTF-8", sink, monitor::kSavedRecordingLimits, exact);
    if (!saved.read.ok)
        table.error = path.string() + ": " + saved.read.error;
    else if (!exact)
        table.error = path.string() + ": not a table of instances (their pids are needed)";
    return table;
}

// Counts of verdicts over a group of series.
struct Tally {
    int series = 0;
    int growing = 0;
    int steady = 0;
    int uncertain = 0;

    void add(monitor::Verdict verdict) {
        ++series;
        if (verdict == monitor::Verdict::Growing) ++growing;
        if (verdict == monitor::Verdict::Steady) ++steady;
        if (verdict == monitor::Verdict::Uncertain) ++uncertain;
    }
    int flagged() const { return growing; }
    // What was not called growing counts as not flagged, uncertain verdicts included: of 5 series
    // with 2 growing, 1 steady and 2 uncertain, 3 are not flagged.
    int notFlagged() const { return series - growing; }
};

// The label is borrowed from the vector that main() holds.
struct Outcome {
    const Label* label = nullptr;
    monitor::Trend trend;
};

// The results at one stopping point, summed over all tables that have at least this many rows. The
// groups overlap, so their counts must not be added together.
struct Stop {
    std::size_t rows = 0;
    std::array<Tally, kTruthCount> byTruth{};
    Tally nonLeaks;
    Tally slowLeaks;  // memory, at least kSlowLeak MiB/h
    Tally fastLeaks;  // memory, at least kFastLeak MiB/h
    Tally threadLeaks;
    std::vector<Outcome> outcomes;
};

// Gives 60, 120 and so on up to 600, ten stops in rising order. evaluateTable() relies on that
// order to end with the counts of the longest stretch.
std::vector<std::size_t> stopRows() {
    std::vector<std::size_t> rows;
    for (std::size_t n = kStopEvery; n <= kLastStop; n += kStopEvery) rows.push_back(n);
    return rows;
}

// Enters one verdict in every group its label belongs to. A memory leak of 20 MiB/h goes under its
// truth, the slow leaks and the fast leaks; one of 2 MiB/h only under its truth; a thread leak
// under its truth and the thread leaks.
void tally(Stop& stop, const Outcome& outcome) {
    const Label& label = *outcome.label;
    const monitor::Verdict verdict = outcome.trend.verdict;
    stop.byTruth[static_cast<std::size_t>(label.truth)].add(verdict);
    if (label.truth != Truth::Leak) stop.nonLeaks.add(verdict);
    if (label.memoryLeakOf(kSlowLeak)) stop.slowLeaks.add(verdict);
    if (label.memoryLeakOf(kFastLeak)) stop.fastLeaks.add(verdict);
    if (label.truth == Truth::Leak && !monitor::isBytes(label.metric))
        stop.threadLeaks.add(verdict);
    stop.outcomes.push_back(outcome);
}

// What both reports print from. The problems do not stop the evaluation, but one is enough to make
// the exit status 1.
struct Evaluation {
    std::vector<Stop> stops;
    std::vector<std::string> files;
    std::size_t unlabelled = 0;  // series of the tables that no label names
    std::vector<std::string> problems;
};

using SeriesKey = std::tuple<std::string, int, monitor::Metric>;

// Judges the labelled series of one table at every stopping point its rows reach.
void evaluateTable(const Table& table, const std::string& file, const fs::path& labelsPath,
                   const std::vector<const Label*>& labels, Evaluation& evaluation) {
    // Keyed by name, pid and metric, without the file, because the labels passed in all belong to
    // this table.
    std::map<SeriesKey, const Label*> wanted;
    for (const Label* label : labels) wanted[{label->name, label->pid, label->metric}] = label;
    std::map<SeriesKey, int> seen;  // at the last stopping point reached
    bool reached = false;
    for (Stop& stop : evaluation.stops) {
        if (stop.rows > table.rows.size()) {
            // Each stop the table falls short of is a problem of its own. A table of 250 rows is
            // judged at 60, 120, 180 and 240 and reported six times, for 300 to 600.
            evaluation.problems.push_back(file + ": " + std::to_string(table.rows.size()) +
                                          " rows, fewer than " + std::to_string(stop.rows));
            continue;
        }
        reached = true;
        // Counts start afresh at each stop. Carried over, a series would reach 2 at the second
        // stop, would no longer be tallied and would be reported as several instances.
        seen.clear();
        // Only the first rows are handed over, so the verdict cannot draw on anything recorded
        // after the stopping point.
        const std::vector<monitor::SeriesTrend> trends = monitor::computeTrends(
            std::span<const monitor::Row>(table.rows).first(stop.rows), table.metrics);
        for (const monitor::SeriesTrend& s : trends) {
            const SeriesKey key{table.names.at(s.nameIndex), s.pid, s.metric};
            const auto label = wanted.find(key);
            if (label == wanted.end()) {
                // Counted at the last stop alone, so that a series is not counted ten times; a
                // table shorter than 600 rows therefore adds nothing here.
                if (stop.rows == kLastStop) ++evaluation.unlabelled;
                continue;
            }
            // A pid that came back is a second instance under the label's heading.
            if (++seen[key] == 1) tally(stop, {label->second, s.trend});
        }
    }
    // With no stop reached, nothing was looked for, and every label would wrongly be reported as
    // absent. The shortage of rows has already been noted.
    if (!reached) return;
    for (const Label* label : labels) {
        // Looking up a key that was not seen inserts it with 0, which is the count wanted for an
        // absent series. Presence is judged at the longest stop reached, where a series that
        // started late has had the most rows to appear in.
        const int found = seen[{label->name, label->pid, label->metric}];
        const std::string where = labelsPath.string() + ":" + std::to_string(label->line) + ": ";
        if (found == 0)
            evaluation.problems.push_back(where + label->series() + " is not in " + file);
        if (found > 1)
            evaluation.problems.push_back(where + label->series() + " names several instances in " +
                                          file);
    }
}

// Sets up the stops first and then lets each table add to the same ones, so a tally spans the
// whole corpus.
Evaluation evaluate(const fs::path& labelsPath, const std::vector<Label>& labels) {
    Evaluation evaluation;
    for (std::size_t rows : stopRows()) {
        Stop stop;
        stop.rows = rows;
        evaluation.stops.push_back(std::move(stop));
    }
    // Grouping by file means each table is read once however many labels it has, and the map makes
    // the order of the files that of their names.
    std::map<std::string, std::vector<const Label*>> byFile;
    for (const Label& label : labels) byFile[label.file].push_back(&label);
    for (const auto& [file, fileLabels] : byFile) {
        // Table names are relative to the folder of the labels file, not to the working directory.
        // The table is dropped after each round, so one recording at a time is held in memory.
        const Table table = readTable(labelsPath.parent_path() / file);
        // Noted before the error check, so the number of tables in the report includes those that
        // could not be read.
        evaluation.files.push_back(file);
        if (!table.error.empty()) {
            evaluation.problems.push_back(table.error);
            continue;
        }
        evaluateTable(table, file, labelsPath, fileLabels, evaluation);
    }
    return evaluation;
}

// With sign set, a positive value gets its plus: 2.34 at one decimal becomes "+2.3".
std::string fixed(double value, int decimals, bool sign = false) {
    char text[64];
    std::snprintf(text, sizeof text, sign ? "%+.*f" : "%.*f", decimals, value);
    return text;
}

// Pads by the columns the text takes on screen. printf's own width counts bytes, and a Chinese
// verdict label has more bytes than columns, which would push the next column out of line. Text
// wider than the room is kept whole.
std::string padded(std::string_view text, int width, bool right = false) {
    const int shown = record::displayWidth(text);
    const std::string room(static_cast<std::size_t>(std::max(0, width - shown)), ' ');
    return right ? room + std::string(text) : std::string(text) + room;
}

std::string ratio(int part, int whole) {
    return std::to_string(part) + "/" + std::to_string(whole);
}

// The pointer leads into the evaluation, which has to outlive it.
const Stop* lastStop(const Evaluation& evaluation) {
    for (const Stop& stop : evaluation.stops)
        if (stop.rows == kLastStop) return &stop;
    return nullptr;
}

// Per series, the stopping points at which `wrong` held.
std::vector<std::pair<const Label*, std::vector<std::size_t>>> wrongStops(
    const Evaluation& evaluation, bool (*wrong)(const Outcome&)) {
    // A vector searched from the start instead of a map keeps the series in the order in which
    // they first went wrong. Labels are compared by address, which is enough since every outcome
    // of a series points to the same label. One wrong at the first two stops ends up with 60 and
    // 120.
    std::vector<std::pair<const Label*, std::vector<std::size_t>>> out;
    for (const Stop& stop : evaluation.stops)
        for (const Outcome& outcome : stop.outcomes) {
            if (!wrong(outcome)) continue;
            auto at = std::find_if(out.begin(), out.end(),
                                   [&](const auto& entry) { return entry.first == outcome.label; });
            if (at == out.end()) at = out.insert(out.end(), {outcome.label, {}});
            at->second.push_back(stop.rows);
        }
    return out;
}

// An uncertain verdict on a series that is no leak is not an error here.
bool falseAlarm(const Outcome& outcome) {
    return outcome.label->truth != Truth::Leak &&
           outcome.trend.verdict == monitor::Verdict::Growing;
}

// For a leak an uncertain verdict is a miss, just as a steady one is.
bool missedLeak(const Outcome& outcome) {
    return outcome.label->truth == Truth::Leak &&
           outcome.trend.verdict != monitor::Verdict::Growing;
}

std::string describe(const Label& label) {
    std::string text = label.series() + " " + std::string(truthCode(label.truth));
    const std::string unit = monitor::isBytes(label.metric) ? "MiB/h" : "threads/h";
    if (label.truth == Truth::Leak) text += " " + fixed(label.ratePerHour, 1) + " " + unit;
    if (label.until) text += " until " + std::to_string(*label.until) + " s";
    return text;
}

// Prints one line for each series that went wrong at least once, with the row counts at which it
// did.
void printStopList(const Evaluation& evaluation, bool (*wrong)(const Outcome&)) {
    const auto entries = wrongStops(evaluation, wrong);
    if (entries.empty()) std::printf("  none\n");
    for (const auto& [label, rows] : entries) {
        std::string at;
        for (std::size_t n : rows) at += " " + std::to_string(n);
        std::printf("  %s:%s\n", padded(describe(*label), 52).c_str(), at.c_str());
    }
}

// Goes from the counts at each stop, through the series behind them, to every labelled series at
// the last stop with its slope and interval.
void printText(const fs::path& labelsPath, const Evaluation& evaluation, std::size_t labelled) {
    std::printf("Trend verdicts against %s: %zu table(s), %zu labelled series (%zu unlabelled)\n",
                labelsPath.string().c_str(), evaluation.files.size(), labelled,
                evaluation.unlabelled);
    std::printf("\nNot leaks called 持续增长 (called / labelled)\n");
    std::printf("%6s", "rows");
    for (const TruthName& name : kTruthNames)
        if (name.truth != Truth::Leak) std::printf("%11s", std::string(name.code).c_str());
    std::printf("%11s\n", "all");
    for (const Stop& stop : evaluation.stops) {
        std::printf("%6zu", stop.rows);
        for (const TruthName& name : kTruthNames) {
            if (name.truth == Truth::Leak) continue;
            const Tally& t = stop.byTruth[static_cast<std::size_t>(name.truth)];
            // The plain printf width is enough in these two tables, as their cells are ASCII.
            std::printf("%11s", ratio(t.growing, t.series).c_str());
        }
        std::printf("%11s\n", ratio(stop.nonLeaks.growing, stop.nonLeaks.series).c_str());
    }
    std::printf("\nLeaks not flagged (missed / labelled)\n");
    std::printf("%6s%11s%13s%13s%11s\n", "rows", "all", ">=4 MiB/h", ">=18 MiB/h", "threads");
    for (const Stop& stop : evaluation.stops) {
        const Tally& leaks = stop.byTruth[static_cast<std::size_t>(Truth::Leak)];
        std::printf("%6zu%11s%13s%13s%11s\n", stop.rows,
                    ratio(leaks.notFlagged(), leaks.series).c_str(),
                    ratio(stop.slowLeaks.notFlagged(), stop.slowLeaks.series).c_str(),
                    ratio(stop.fastLeaks.notFlagged(), stop.fastLeaks.series).c_str(),
                    ratio(stop.threadLeaks.notFlagged(), stop.threadLeaks.series).c_str());
    }
    std::printf("\nNot leaks called 持续增长, at the stopping points\n");
    printStopList(evaluation, falseAlarm);
    std::printf("\nLeaks not flagged, at the stopping points\n");
    printStopList(evaluation, missedLeak);

    const Stop* last = lastStop(evaluation);
    if (!last) return;
    const Tally& leaks = last->byTruth[static_cast<std::size_t>(Truth::Leak)];
    std::printf("\nAt %zu rows: %d of %d non-leaks called 持续增长, %d of %d leaks not flagged\n",
                last->rows, last->nonLeaks.growing, last->nonLeaks.series, leaks.notFlagged(),
                leaks.series);
    // The widths must match those of the rows below: 11 for the verdict is the two spaces and 9
    // columns of a row, and "slope/h [95 %]" with its ten spaces fills the 24 columns of the
    // slope.
    std::printf("%s%s%s%s%s\n", padded("series", 34).c_str(), padded("truth", 10).c_str(),
                padded("rate/h", 9, true).c_str(), padded("  verdict", 11).c_str(),
                "slope/h [95 %]          growth");
    for (const Outcome& outcome : last->outcomes) {
        const Label& label = *outcome.label;
        const monitor::Trend& trend = outcome.trend;
        // Growth in threads is shown as a whole number, growth in memory with one decimal.
        const int decimals = monitor::isBytes(label.metric) ? 1 : 0;
        const std::string rate = label.truth == Truth::Leak ? fixed(label.ratePerHour, 1) : "";
        const std::string slope = fixed(trend.slopePerHour, 1, true) + " [" +
                                  fixed(trend.lowPerHour, 1, true) + ", " +
                                  fixed(trend.highPerHour, 1, true) + "]";
        std::printf("%s%s%s  %s%s%s\n", padded(label.series(), 34).c_str(),
                    padded(truthCode(label.truth), 10).c_str(), padded(rate, 9, true).c_str(),
                    padded(monitor::verdictLabel(trend.verdict), 9).c_str(),
                    padded(slope, 24).c_str(), fixed(trend.growth, decimals, true).c_str());
    }
}

std::string jsonTally(const Tally& t) {
    return "{\"series\":" + std::to_string(t.series) + ",\"growing\":" + std::to_string(t.growing) +
           ",\"steady\":" + std::to_string(t.steady) +
           ",\"uncertain\":" + std::to_string(t.uncertain) + "}";
}

// Six significant digits, so 1234567 is written as 1.23457e+06, which JSON allows.
std::string jsonNumber(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// Builds the whole document in one string and writes it once. Truths and verdicts are given as
// codes, not as the labels shown to people.
void printJson(const Evaluation& evaluation) {
    std::string out = "{\"files\":[";
    for (std::size_t i = 0; i < evaluation.files.size(); ++i)
        out += (i ? "," : "") + record::jsonString(evaluation.files[i]);
    out += "],\"unlabelled\":" + std::to_string(evaluation.unlabelled) + ",\"stops\":[";
    for (std::size_t s = 0; s < evaluation.stops.size(); ++s) {
        const Stop& stop = evaluation.stops[s];
        // The std::string makes this a joining of text; two string literals cannot be added with
        // +.
        out += (s ? "," : "") + std::string("{\"rows\":") + std::to_string(stop.rows) +
               ",\"truths\":{";
        for (std::size_t t = 0; t < kTruthCount; ++t)
            out += (t ? "," : "") + record::jsonString(kTruthNames[t].code) + ":" +
                   jsonTally(stop.byTruth[t]);
        out += "},\"nonLeaks\":" + jsonTally(stop.nonLeaks) +
               ",\"memoryLeaksAtLeast4MiBh\":" + jsonTally(stop.slowLeaks) +
               ",\"memoryLeaksAtLeast18MiBh\":" + jsonTally(stop.fastLeaks) +
               ",\"threadLeaks\":" + jsonTally(stop.threadLeaks) + ",\"series\":[";
        for (std::size_t o = 0; o < stop.outcomes.size(); ++o) {
            const Label& label = *stop.outcomes[o].label;
            const monitor::Trend& trend = stop.outcomes[o].trend;
            out += (o ? "," : "") + std::string("{\"file\":") + record::jsonString(label.file) +
                   ",\"name\":" + record::jsonString(label.name) +
                   ",\"pid\":" + std::to_string(label.pid) +
                   ",\"metric\":" + record::jsonString(monitor::metricInfo(label.metric).alias) +
                   ",\"truth\":" + record::jsonString(truthCode(label.truth)) +
                   ",\"ratePerHour\":" + jsonNumber(label.ratePerHour) +
                   ",\"verdict\":" + record::jsonString(record::verdictCode(trend.verdict)) +
                   ",\"slopePerHour\":" + jsonNumber(trend.slopePerHour) +
                   ",\"lowPerHour\":" + jsonNumber(trend.lowPerHour) +
                   ",\"highPerHour\":" + jsonNumber(trend.highPerHour) +
                   ",\"growth\":" + jsonNumber(trend.growth) + "}";
        }
        out += "]}";
    }
    out += "]}\n";
    std::fputs(out.c_str(), stdout);
}

}  // namespace

// The report goes to stdout and problems go to stderr after it, so the JSON stays readable by a
// program even when some tables failed. An error in the labels ends the run before any table is
// read.
int main(int argc, char** argv) {
    bool json = false;
    std::optional<fs::path> labelsPath;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if (!labelsPath && !arg.starts_with('-')) {
            labelsPath = fs::path(arg);
        } else {
            // An unknown option or a second path discards the path already taken, so that both end
            // in the usage message and status 2.
            labelsPath.reset();
            break;
        }
    }
    if (!labelsPath) {
        std::fprintf(stderr, "usage: trend_corpus [--json] LABELS.csv\n");
        return 2;
    }
    const Labels labels = readLabels(*labelsPath);
    if (!labels.error.empty()) {
        std::fprintf(stderr, "trend_corpus: %s\n", labels.error.c_str());
        return 1;
    }
    const Evaluation evaluation = evaluate(*labelsPath, labels.labels);
    if (json)
        printJson(evaluation);
    else
        printText(*labelsPath, evaluation, labels.labels.size());
    for (const std::string& problem : evaluation.problems)
        std::fprintf(stderr, "trend_corpus: %s\n", problem.c_str());
    // A table with too few rows for the last stop also counts as a problem and gives 1, although
    // its shorter stops were judged and reported.
    return evaluation.problems.empty() ? 0 : 1;
}
