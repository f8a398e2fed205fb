#pragma once

#include <cstdint>
#include <vector>

#include "monitor/metric.h"

namespace monitor {

// The figures of one running instance at one tick.
struct InstanceFigures {
    int pid = 0;
    std::uint64_t startTime = 0;  // with the pid, tells this instance from a later one
    Figures figures;
};

// What one recorded tick found: the elapsed seconds and, for each chosen name in the order of
// the chosen list, the instances found, in the order the query gave them.
struct Row {
    int elapsedSeconds = 0;
    std::vector<std::vector<InstanceFigures>> names;
};

// The value a metric takes for an instance: bytes for the memory metrics, a count for threads.
inline std::uint64_t metricValue(const InstanceFigures& instance, Metric metric) {
    return instance.figures[metric];
}

}  // namespace monitor
