#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace monitor {

// What a recording can record of each instance.
enum class Metric { Memory, PeakMemory, Threads };

struct MetricName {
    Metric metric;
    std::string_view label;  // as the metric list and the record's header show it
    std::string_view alias;  // an ASCII name for the command line
};

inline constexpr std::array<MetricName, 3> kMetricNames{{
    {Metric::Memory, "内存使用", "rss"},
    {Metric::PeakMemory, "内存高峰", "peak"},
    {Metric::Threads, "线程计数", "threads"},
}};

// The metric a label names; none for any other text.
std::optional<Metric> metricFromLabel(std::string_view label);
// The metric a label or an ASCII alias names.
std::optional<Metric> metricFromName(std::string_view labelOrAlias);
std::string_view metricLabel(Metric metric);

}  // namespace monitor
