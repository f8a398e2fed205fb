#pragma once

#include <cstdint>
#include <vector>

#include "monitor/metric.h"

namespace monitor {

// The figures of one running instance at one tick.
struct InstanceFigures {
    int pid = 0;
    std::uint64_t startTime = 0;  // with the pid, tells this instance from a later one
    std::uint64_t workingSetBytes = 0;
    std::uint64_t peakWorkingSetBytes = 0;
    std::uint32_t threadCount = 0;
};

// What one recorded tick found: the elapsed seconds and, for each chosen name in the order of
// the chosen list, the instances found, in the order the query gave them.
struct Row {
    int elapsedSeconds = 0;
    std::vector<std::vector<InstanceFigures>> names;
};

// The value a metric takes for an instance: bytes for the memory metrics, a count for threads.
inline std::uint64_t metricValue(const InstanceFigures& instance, Metric metric) {
    switch (metric) {
        case Metric::Memory:
            return instance.workingSetBytes;
        case Metric::PeakMemory:
            return instance.peakWorkingSetBytes;
        case Metric::Threads:
            return instance.threadCount;
    }
    return 0;
}

}  // namespace monitor
