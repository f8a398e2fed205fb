#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "procinfo/figures.h"

namespace monitor {

// What a recording can record of each instance, as the process query reads it. A new metric
// is a value there, a row of kMetrics here and, in each back end, the line that reads it.
using procinfo::Figures;
using procinfo::kMetricCount;
using procinfo::Metric;

// What a metric's figure counts: bytes (written to the record in KiB, shown in MiB) or things
// (written and shown as whole numbers).
enum class MetricKind { Bytes, Count };

// Everything that is decided per metric.
struct MetricInfo {
    Metric metric;
    std::string_view label;  // as the metric list and the record's header show it
    std::string_view alias;  // an ASCII name for the command line
    MetricKind kind;
    double shownUnit;           // figures per shown unit: bytes in a MiB, or 1
    std::string_view unitText;  // the shown unit, in the chart and the summary
    std::string_view jsonUnit;  // the unit the JSON summary names
    int decimals;               // of a shown figure
    // Growth from the first fifth of a series to the last that counts, in figures (bytes or
    // things) and as a share of where it began; both must be reached.
    double minGrowth;
    double minGrowthShare;
    // Growth that counts as growing: at least this rate (figures an hour) at the interval's
    // lower bound, adding up to at least this much over the rows.
    double leastRatePerHour;
    double leastGrowth;
};

inline constexpr double kBytesPerMiB = 1024.0 * 1024.0;

inline constexpr std::array<MetricInfo, kMetricCount> kMetrics{{
    {Metric::Memory, "内存使用", "rss", MetricKind::Bytes, kBytesPerMiB, "MiB", "MiB", 1,
     kBytesPerMiB, 0.05, 2 * kBytesPerMiB, kBytesPerMiB / 4},
    {Metric::PeakMemory, "内存高峰", "peak", MetricKind::Bytes, kBytesPerMiB, "MiB", "MiB", 1,
     kBytesPerMiB, 0.05, 2 * kBytesPerMiB, kBytesPerMiB / 4},
    {Metric::Threads, "线程计数", "threads", MetricKind::Count, 1, "线程", "threads", 0, 2, 0, 2,
     2},
}};

constexpr const MetricInfo& metricInfo(Metric metric) {
    return kMetrics[static_cast<std::size_t>(metric)];
}
constexpr bool isBytes(Metric metric) {
    return metricInfo(metric).kind == MetricKind::Bytes;
}

// The metric a label names; none for any other text.
std::optional<Metric> metricFromLabel(std::string_view label);
// The metric a label or an ASCII alias names.
std::optional<Metric> metricFromName(std::string_view labelOrAlias);
std::string_view metricLabel(Metric metric);

}  // namespace monitor
