#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "monitor/metric.h"
#include "monitor/row.h"
#include "monitor/trend.h"

namespace record {

// One instance and metric at the end of a recording: its figures and its trend.
struct SeriesSummary {
    std::string name;  // the chosen name's bytes
    int pid = 0;
    std::uint64_t startTime = 0;
    monitor::Metric metric = monitor::Metric::Memory;
    monitor::Trend trend;  // figures in trendUnit(metric): MiB or threads
    // An instance of a record read back alone has no pid: it is told by its place, from 0.
    std::size_t place = 0;
    // The how-many-th instance of its name with its pid, from 1: a pid that came back is a new
    // instance, "pid 4711 #2", as the table beside the record names it.
    int serial = 1;
    bool knownPid() const { return pid != 0 || startTime != 0; }
};

// The places of the names chosen before, in order: every place but the first of a name chosen
// more than once. Hashed, since a table read back may hold a million names; `equal` is a seam
// through which a test counts the comparisons.
template <class Name, class Hash = std::hash<Name>, class Equal = std::equal_to<Name>>
std::vector<std::size_t> repeatedChoices(const std::vector<Name>& names, Hash hash = {},
                                         Equal equal = {}) {
    const auto hashAt = [&](std::size_t i) { return hash(names[i]); };
    const auto equalAt = [&](std::size_t a, std::size_t b) { return equal(names[a], names[b]); };
    std::unordered_set<std::size_t, decltype(hashAt), decltype(equalAt)> seen(names.size(), hashAt,
                                                                              equalAt);
    std::vector<std::size_t> repeats;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!seen.insert(i).second) repeats.push_back(i);
    return repeats;
}

using DecodeName = std::function<std::string(std::string_view)>;
// When an instance started, as text; empty when it cannot be told.
using StartText = std::function<std::string(std::uint64_t)>;

class RecordSummary {
  public:
    RecordSummary(std::vector<std::string> names, std::vector<monitor::Metric> metrics);

    void add(const monitor::Row& row);

    std::size_t rows() const { return rows_; }

    // Per chosen name, in the order chosen, each instance in the order first seen and each
    // metric in the recording's order. Fits every series: asked for once, at the end.
    std::vector<SeriesSummary> series() const;

    // The status line after the last row: the elapsed time, the rows, and per chosen name the
    // instances found and their last figures.
    std::string statusLine(const DecodeName& decodeName) const;

  private:
    std::vector<std::string> names_;
    std::vector<std::size_t> repeats_;  // the places of names chosen before, in order
    std::vector<monitor::Metric> metrics_;
    monitor::RowSeries series_;
    monitor::Row last_;
    std::size_t rows_ = 0;
};

// One line per series, names decoded with `decodeName`, start times told by `startText` (empty:
// not shown): first, minimum, maximum and last value, the slope per hour with its 95 % interval,
// and the verdict.
std::vector<std::string> summaryLines(const std::vector<SeriesSummary>& series,
                                      const DecodeName& decodeName, const StartText& startText);

// The series as a JSON array of one object per series, for scripts that watch for growth.
std::string summaryJson(const std::vector<SeriesSummary>& series, const DecodeName& decodeName,
                        const StartText& startText);

// "growing", "steady", "uncertain" or "levelled".
std::string_view verdictCode(monitor::Verdict verdict);

// `text` as a quoted JSON string. Quotes, backslashes and control characters are escaped; a byte
// that is not part of well-formed UTF-8 becomes U+FFFD, so the result is always valid JSON.
std::string jsonString(std::string_view text);

// Seconds as "HH:MM:SS" (hours grow past 99 as needed).
std::string formatElapsed(std::int64_t seconds);
// The columns a UTF-8 text takes on a terminal: two for East Asian wide characters.
int displayWidth(std::string_view utf8);
// The longest start of `utf8` that takes at most `columns`, cut between characters.
std::string fitToWidth(std::string_view utf8, int columns);

}  // namespace record
