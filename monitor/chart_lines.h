#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "monitor/metric.h"
#include "monitor/row.h"
#include "monitor/trend.h"

namespace monitor {

// One line of the chart: one metric of one instance, over the rows it ran in.
struct ChartLine {
    std::string label;  // "name [pid] 内存使用", or "name #k 内存使用" where there is no pid
    Metric metric = Metric::Memory;
    std::vector<double> seconds;  // elapsed, ascending
    std::vector<double> values;   // MiB for the memory metrics, a count for threads
    double maxValue = 0;
    double minValue = 0;  // the least value; 0 before the first
};

// The lines of one chosen name, grown a row at a time. An instance is its pid and start time
// (or, read from a file that has neither, its place in the row): one that ends leaves its lines
// where it ended, one that starts, or comes back after a row without it, begins new ones.
class ChartLines {
  public:
    enum class Identity { Process, Place };

    ChartLines() = default;
    // `name` as it is shown (UTF-8); one line per instance and metric of `metrics`.
    ChartLines(std::string name, std::vector<Metric> metrics, Identity identity);

    // Adds the instances one row found of this name.
    void add(int elapsedSeconds, const std::vector<InstanceFigures>& instances);
    // How many rows there will be, when that is known (a file): a new line takes room for the
    // rows still to come at once, as long as the lines' room stays within kReservedLines lines
    // of every row; past that (instances that come and go) lines grow as they are drawn.
    void expectRows(std::size_t rows) { expectedRows_ = rows; }
    static constexpr std::size_t kReservedLines = 64;

    const std::vector<ChartLine>& lines() const { return lines_; }
    const std::vector<Metric>& metrics() const { return metrics_; }
    const std::string& name() const { return name_; }
    std::size_t rows() const { return rows_; }
    // The elapsed seconds of the first and the last row added.
    double firstSeconds() const { return first_; }
    double lastSeconds() const { return last_; }

  private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    struct Open {
        std::size_t firstLine;  // its lines are metrics_.size() from here on
        std::size_t lastRow;
    };

    std::string name_;
    std::vector<Metric> metrics_;
    Identity identity_ = Identity::Process;
    std::vector<ChartLine> lines_;
    std::size_t reservedRows_ = 0;  // the room taken for rows to come, over all lines
    std::map<Key, Open> open_;
    // Where the instance at each place of the row before is in open_: most rows list the same
    // instances in the same order, which then need no search.
    std::vector<std::map<Key, Open>::iterator> atPlace_;
    std::size_t expectedRows_ = 0;
    std::size_t rows_ = 0;
    double first_ = 0;
    double last_ = 0;
};

// The value a line shows for a metric of an instance: memory in MiB, threads as a count.
double chartValue(const InstanceFigures& instance, Metric metric);

// The figures of lines put back in bytes and counts (MiB are bytes over a power of two, exact as
// doubles, so nothing is lost on the way), held apart from the lines, so that their trends can
// be computed on another thread while the lines go on.
class LineTrendInputs {
  public:
    explicit LineTrendInputs(const ChartLines& lines);
    // The trend of every line, in order, spread over the cores.
    std::vector<Trend> compute() const;

  private:
    struct Series {
        explicit Series(const ChartLine& line);
        std::vector<int> seconds;
        std::vector<std::int64_t> values;
        Metric metric;
    };
    std::vector<Series> series_;
};

// The legend's name of a line: its label, and for one that keeps growing its verdict and slope
// ("a [7] 内存使用 · 持续增长 +12.3 MiB/h"); `trend` is none while it has not been computed.
std::string legendName(const ChartLine& line, const Trend* trend);

// Elapsed seconds as h:mm:ss (hours grow past 24).
std::string elapsedText(double seconds);

// Where to label a time axis from 0 to `last` seconds with at most `most` labels: at multiples of
// a step people read easily (1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10, 15, 30 min, 1, 2, 3, 6, 12 h,
// then whole days).
std::vector<double> timeTicks(double last, int most);
// The same for a span from `first` to `last`, as a zoomed axis shows it: multiples of the step
// the span's width wants, inside the span.
std::vector<double> timeTicksBetween(double first, double last, int most);

}  // namespace monitor
