#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "procinfo/process_query.h"

namespace monitor {

// Metric names as the metric list shows them.
inline constexpr std::string_view kMetricMemory = "内存使用";
inline constexpr std::string_view kMetricPeakMemory = "内存高峰";
inline constexpr std::string_view kMetricThreads = "线程计数";

// The comma-separated record of one recording, built in memory (UTF-8): every cell is followed
// by ",", every row by a single carriage return.
class RecordText {
  public:
    // Replaces the text with the header row: "时间", then one "P(M)" cell per chosen name P and
    // metric M.
    void startRecord(const std::vector<std::string>& names,
                     const std::vector<std::string>& metrics);
    // Appends the elapsed-seconds cell that opens a data row.
    void beginRow(int elapsedSeconds);
    // Appends one value cell per metric of the list that it knows, read from the instance.
    void addInstance(const std::vector<std::string>& metrics,
                     const procinfo::ProcessRecord& instance);
    // Ends the row.
    void endRow();

    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

// A byte count divided by 1024, in the shortest plain decimal form with at most 15 significant
// digits and "." as the separator whatever the locale: 300, 1.5, 0.9765625.
std::string formatKilobytes(double bytes);

// A cell's text: written as it stands unless it holds a comma, a double quote, a carriage return
// or a line feed, in which case it is quoted with inner quotes doubled.
std::string csvCell(std::string_view text);

}  // namespace monitor
