#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "monitor/chart_lines.h"

namespace monitor {

// The clock a chart reads its times on: the time of Start, in seconds since the epoch, and the
// local offset from UTC then.
struct ChartClock {
    std::int64_t startedAt = 0;
    std::int64_t utcOffset = 0;  // seconds east of UTC
};
ChartClock chartClock(std::int64_t startedAt);

// The local clock time `elapsed` seconds after the start, "10:00:05"; with `withDate` the day
// before it, "12-25 10:00:05".
std::string clockText(const ChartClock& clock, double elapsed, bool withDate);

// Where to label a time axis from `first` to `last` elapsed seconds on the clock: at round clock
// times (10:05, 10:10, ... rather than 5 minutes after the start), at most `most` of them, with
// the steps of timeTicksBetween.
std::vector<double> clockTicksBetween(const ChartClock& clock, double first, double last, int most);

// What a read-out shows at one moment: the time of a sample, and the value each line shown has
// there.
struct ReadOutEntry {
    std::size_t line = 0;
    double value = 0;
};
struct ReadOut {
    double seconds = 0;
    std::vector<ReadOutEntry> entries;
};

// The read-out nearest `time`: the sample time closest to it of the lines `shown` (indices into
// `lines`), and every one of them that has a sample at that time. `first` (the line picked out)
// comes first, then `next` (the one under the pointer), then the rest by value, greatest first,
// memory before threads. None when no line shown has a sample.
std::optional<ReadOut> readOutAt(const ChartLines& lines, std::span<const std::size_t> shown,
                                 double time, std::optional<std::size_t> first = std::nullopt,
                                 std::optional<std::size_t> next = std::nullopt);

// Of the lines `shown` whose metric is counted in bytes (or, with `bytes` false, is not), the one
// whose value at the sample time `seconds` is nearest `value`: the line under the pointer.
std::optional<std::size_t> nearestLine(const ChartLines& lines, std::span<const std::size_t> shown,
                                       double seconds, double value, bool bytes);

}  // namespace monitor
