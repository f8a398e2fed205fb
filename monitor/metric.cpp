#include "monitor/metric.h"

namespace monitor {

std::optional<Metric> metricFromLabel(std::string_view label) {
    for (const MetricName& name : kMetricNames) {
        if (name.label == label) return name.metric;
    }
    return std::nullopt;
}

std::optional<Metric> metricFromName(std::string_view labelOrAlias) {
    for (const MetricName& name : kMetricNames) {
        if (name.label == labelOrAlias || name.alias == labelOrAlias) return name.metric;
    }
    return std::nullopt;
}

std::string_view metricLabel(Metric metric) {
    for (const MetricName& name : kMetricNames) {
        if (name.metric == metric) return name.label;
    }
    return {};
}

}  // namespace monitor
