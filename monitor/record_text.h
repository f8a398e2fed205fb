#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/metric.h"
#include "monitor/row.h"

namespace monitor {

// The comma-separated record of one recording, kept as the bytes of the record file: every cell
// is followed by ",", every row by a single carriage return. The header row is in the file's
// character set; data rows are ASCII, the same in every set, so they are appended as they are.
class RecordText {
  public:
    // Replaces the text with the header row: "时间", then one "P(M)" cell per chosen name P and
    // metric M, in `codeset` (UTF-8 text is kept as it is when iconv does not know the set).
    void startRecord(const std::vector<std::string>& names, const std::vector<Metric>& metrics,
                     const std::string& codeset = "UTF-8");
    // Appends one data row: the elapsed seconds, then one cell per instance and metric.
    void appendRow(const Row& row, const std::vector<Metric>& metrics);

    // The record file's bytes.
    const std::string& text() const { return text_; }
    std::size_t headerSize() const { return headerSize_; }
    std::size_t rowCount() const { return rows_; }

  private:
    std::string text_;
    std::size_t headerSize_ = 0;
    std::size_t rows_ = 0;
};

// A byte count divided by 1024, in the shortest plain decimal form with at most 15 significant
// digits and "." as the separator whatever the locale: 300, 1.5, 0.9765625.
std::string formatKilobytes(double bytes);

// Appends the cell text of one figure as the record writes it: KiB for the memory metrics, a
// whole count for threads (no comma after it).
void appendFigure(std::string& out, Metric metric, std::uint64_t value);

// A cell's text: written as it stands unless it holds a comma, a double quote, a carriage return
// or a line feed, in which case it is quoted with inner quotes doubled.
std::string csvCell(std::string_view text);

}  // namespace monitor
