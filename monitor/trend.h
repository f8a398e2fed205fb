#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "monitor/metric.h"
#include "monitor/row.h"

namespace monitor {

// Whether an instance's figure keeps growing over its rows.
// Levelled: it grew, by as much as counts, and then stopped (a warm-up, a cache filled to its
// limit).
enum class Verdict { Growing, Steady, Uncertain, Levelled };

struct VerdictName {
    Verdict verdict;
    std::string_view label;
};

inline constexpr std::array<VerdictName, 4> kVerdictNames{{
    {Verdict::Growing, "持续增长"},
    {Verdict::Steady, "平稳"},
    {Verdict::Uncertain, "不确定"},
    {Verdict::Levelled, "增长后平稳"},
}};

std::string_view verdictLabel(Verdict verdict);

// The rules of the verdict.
struct TrendRules {
    // Fewer rows than this are never called growing.
    static constexpr std::size_t minRows = 10;
    // A long series is reduced to the medians of this many equal time buckets at most, so that
    // a day at one row a second costs what half an hour does.
    static constexpr std::size_t maxPoints = 2000;
    // z(0.975): the interval holds 95 %.
    static constexpr double z = 1.959963984540054;
    // The interval is taken over the medians of equal time blocks of about this many rows, at
    // least and at most so many blocks.
    static constexpr std::size_t rowsPerBlock = 10;
    static constexpr std::size_t minBlocks = 6;
    static constexpr std::size_t maxBlocks = 24;
    // Growth that slowed to less than this share of its rate over the last half, or the last
    // fifth, is no longer called growing.
    static constexpr double slowedShare = 0.25;
    // Growth that stopped: no new high for longer than this many times any pause while it grew,
    // and for at least this share of the rows' span.
    static constexpr std::int64_t pauseFactor = 2;
    static constexpr double pauseShare = 0.05;
    // Growth is called growing once it went on for this many seconds: before, a warm-up or a
    // cache filling looks the same.
    static constexpr double minSeconds = 300;
    // The span the metric's least rate of growth is given for (MetricInfo::leastRatePerHour).
    static constexpr double rateSeconds = 600;
    // A series that falls back is judged by its lows once it has fallen back this often less one.
    static constexpr std::size_t minLows = 3;
    // The growth from the first fifth of the rows to the last that counts is the metric's own
    // (MetricInfo::minGrowth and minGrowthShare in monitor/metric.h).
};

// One instance's figure of one metric over its rows, in the order recorded. Values are bytes
// for the memory metrics and a count for threads; values beyond ±2^52 (4 PiB) are held there, so
// that differences of values stay exact as doubles. Only the shorter span's length is used.
struct TrendInput {
    std::span<const int> seconds;
    std::span<const std::int64_t> values;
};

// Figures are in the metric's unit (trendUnit): MiB for memory, threads for the thread count.
struct Trend {
    Verdict verdict = Verdict::Uncertain;
    std::size_t rows = 0;
    // The points the slope is taken over: the rows, or the medians of time buckets.
    std::size_t points = 0;
    // Theil-Sen slope (the median of the pairwise slopes) with its 95 % interval (Sen); all 0
    // when fewer than two distinct times were seen.
    double slopePerHour = 0;
    double lowPerHour = 0;
    double highPerHour = 0;
    // The interval's lower bound over the last half of the points alone; computed only when
    // everything else says growing, since it costs a second slope.
    std::optional<double> lastHalfLowPerHour;
    double first = 0;
    double min = 0;
    double max = 0;
    double last = 0;
    // The median of the last fifth of the rows less the median of the first fifth.
    double growth = 0;
};

// "MiB" for the memory metrics, "线程" for the thread count.
std::string_view trendUnit(Metric metric);

// Growing: at least TrendRules::minRows rows, the interval's lower bound above zero over all the
// points and over their last half (so growth while caches warm up is not called growing), and
// growth that counts. Steady: the interval holds zero and the growth, up or down, does not
// count. Uncertain otherwise, and whenever fewer than two distinct times were seen.
Trend computeTrend(TrendInput series, Metric metric);

// The trends of several series, each with its metric (the shorter list's length is used); the
// fits are spread over the cores.
std::vector<Trend> computeTrends(std::span<const TrendInput> series,
                                 std::span<const Metric> metrics);

// The chart legend's suffix: the verdict and the slope with one decimal, "持续增长 +12.3 MiB/h",
// "平稳 +0.0 线程/h".
std::string trendLegend(const Trend& trend, Metric metric);

// One instance and metric of a recording.
struct SeriesTrend {
    std::size_t nameIndex = 0;  // the chosen name the instance was found under
    int pid = 0;
    std::uint64_t startTime = 0;
    Metric metric = Metric::Memory;
    Trend trend;
    // For an instance without a pid or start time (a record read back alone): its place among
    // its name's instances, from 0.
    std::size_t place = 0;
};

// Gathers the series of a recording's rows, one at a time (as Recording::forEachRow gives them),
// and gives the trend of each instance and metric. It holds every value until asked: 8 bytes
// per value and 8 per instance and row.
class RowSeries {
  public:
    explicit RowSeries(std::vector<Metric> metrics);

    void add(const Row& row);

    // One result per instance, in the order first seen, and per metric of the list, in order.
    // Instances a row does not tell apart (a record file read back gives no pid) are told apart
    // by their place among their name's instances. The fits are spread over the cores.
    std::vector<SeriesTrend> trends() const;

  private:
    struct Key {
        std::size_t nameIndex = 0;
        int pid = 0;
        std::uint64_t startTime = 0;
        std::size_t place = 0;  // for instances without a pid: their place in the name's list
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    // Rows are kept in chunks, so that a long series grows without being copied. The first
    // grows by doubling: a table may hold a million instances of a row or two each.
    static constexpr std::size_t kChunkRows = 1024;
    static constexpr std::size_t kFirstRows = 2;
    struct Series {
        Key key;
        std::size_t rows = 0;
        std::size_t firstRows = 0;  // the room of the first chunk, in rows
        // Per row the seconds, then a value per metric of the list.
        std::vector<std::unique_ptr<std::int64_t[]>> chunks;
    };
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    std::vector<Metric> metrics_;
    std::vector<Series> series_;
    std::unordered_map<Key, std::size_t, KeyHash> index_;
    // Per chosen name, the series of each place in the last row: an instance is looked up only
    // when the list of instances changed.
    std::vector<std::vector<std::size_t>> lastPlaces_;
};

// The trends of the rows of a recording, as RowSeries gives them.
std::vector<SeriesTrend> computeTrends(std::span<const Row> rows, std::vector<Metric> metrics);

}  // namespace monitor
