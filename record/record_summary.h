#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/metric.h"
#include "monitor/row.h"

namespace record {

// What one metric of one instance did over the recording, read from the rows as they come.
struct MetricTrend {
    std::uint64_t first = 0;
    std::uint64_t minimum = 0;
    std::uint64_t maximum = 0;
    std::uint64_t last = 0;
    // Least-squares sums over (seconds since the instance was first seen, value), so that the
    // growth is a slope through every row, not two end points that one spike could move.
    double n = 0, sumT = 0, sumV = 0, sumTT = 0, sumTV = 0;

    void add(double seconds, std::uint64_t value);
    // Units of the value per hour; none while fewer than two distinct times were seen.
    std::optional<double> growthPerHour() const;
};

// One instance of a chosen name: a pid with its start time, so a pid reused later is another.
struct InstanceTrend {
    std::string name;
    int pid = 0;
    std::uint64_t startTime = 0;
    int firstSeenSeconds = 0;
    std::vector<MetricTrend> metrics;  // in the order of the recording's metrics
};

class RecordSummary {
  public:
    RecordSummary(std::vector<std::string> names, std::vector<monitor::Metric> metrics);

    void add(const monitor::Row& row);

    std::size_t rows() const { return rows_; }
    const std::vector<InstanceTrend>& instances() const { return instances_; }

    // One line per instance and metric, names decoded with `decodeName`, start times told by
    // `startText` (empty: not shown): first, minimum, maximum and last value, and for memory
    // the growth in MiB per hour.
    std::vector<std::string> lines(
        const std::function<std::string(std::string_view)>& decodeName,
        const std::function<std::string(std::uint64_t)>& startText) const;

    // The status line after the last row: the elapsed time, the rows, and per chosen name the
    // instances found and their last figures.
    std::string statusLine(const std::function<std::string(std::string_view)>& decodeName) const;

  private:
    std::vector<std::string> names_;
    std::vector<monitor::Metric> metrics_;
    std::vector<InstanceTrend> instances_;
    monitor::Row last_;
    std::size_t rows_ = 0;
};

// Memory in MiB with one decimal ("12.3 MiB"); a count as it is.
std::string formatValue(monitor::Metric metric, std::uint64_t value);
// Seconds as "HH:MM:SS" (hours grow past 99 as needed).
std::string formatElapsed(std::int64_t seconds);
// The columns a UTF-8 text takes on a terminal: two for East Asian wide characters.
int displayWidth(std::string_view utf8);
// The longest start of `utf8` that takes at most `columns`, cut between characters.
std::string fitToWidth(std::string_view utf8, int columns);

}  // namespace record
