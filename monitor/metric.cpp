#include "monitor/metric.h"

namespace monitor {

std::optional<Metric> metricFromLabel(std::string_view label) {
    for (const MetricInfo& name : kMetrics) {
        if (name.label == label) return name.metric;
    }
    return std::nullopt;
}

std::optional<Metric> metricFromName(std::string_view labelOrAlias) {
    for (const MetricInfo& name : kMetrics) {
        if (name.label == labelOrAlias || name.alias == labelOrAlias) return name.metric;
    }
    return std::nullopt;
}

std::string_view metricLabel(Metric metric) {
    return metricInfo(metric).label;
}

// The table is in the enum's order, so that metricInfo() is an index.
static_assert([] {
    for (std::size_t i = 0; i < kMetricCount; ++i)
        if (static_cast<std::size_t>(kMetrics[i].metric) != i) return false;
    return true;
}());

}  // namespace monitor
