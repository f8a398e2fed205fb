#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace procinfo {

// What the query reads of each instance. A new metric is a value here, a row of the metric
// table (monitor/metric.h) and, in each back end, the line that reads its figure.
enum class Metric { Memory, PeakMemory, Threads };
inline constexpr std::size_t kMetricCount = 3;

// The figures of one instance at one moment, one per metric: bytes or a count.
struct Figures {
    std::array<std::uint64_t, kMetricCount> values{};
    std::uint64_t& operator[](Metric metric) { return values[static_cast<std::size_t>(metric)]; }
    std::uint64_t operator[](Metric metric) const {
        return values[static_cast<std::size_t>(metric)];
    }
    bool operator==(const Figures&) const = default;
};

}  // namespace procinfo
