#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/metric.h"
#include "monitor/row.h"

namespace monitor {

// One chosen name of a record's header, with the metrics its cells name, in order.
struct RecordName {
    std::string name;                            // UTF-8
    std::vector<std::optional<Metric>> metrics;  // none for a label that names no metric
    // The value cells one instance of this name fills: one per known metric.
    std::size_t cellsPerInstance() const;
};

// A record file as read back: its names and its typed rows. Instances carry no pid or start
// time (the file has none), and the figures of metrics the file does not hold are 0.
struct ReadRecord {
    bool ok = false;
    std::string error;  // why the bytes are not a record, in Chinese
    std::vector<RecordName> names;
    std::vector<Row> rows;
    bool cut = false;  // the file ended inside a row, which is left out
};

// Takes a record's rows as they are read, instead of keeping them: `names` first, with the number
// of rows there are at most, then `row` for each.
struct RowSink {
    std::function<void(const std::vector<RecordName>& names, std::size_t rowsAtMost)> names;
    std::function<void(const Row& row)> row;
};

// Reads the bytes of a record file whose header row is in `codeset`. With a sink the rows go to
// it and the result holds none.
//
// A data row does not say where one name's instances end and the next name's begin. Every name
// but the last keeps the number of instances it had in the last row that reached it (one at
// first) as far as the cells reach, and the last name takes the rest: exact for a single name and
// for steady instances, which is what a trend is read from.
ReadRecord readRecord(std::string_view bytes, const std::string& codeset,
                      const RowSink* sink = nullptr);

// Reads the record file at `path` (bytes of the file system's names); a file that cannot be read
// gives the reason in Chinese.
ReadRecord readRecordFile(const std::string& path, const std::string& codeset,
                          const RowSink* sink = nullptr);

// Splits the text of one data row (without its carriage return) into the elapsed seconds and the
// value cells; false when a cell is not a number.
bool parseDataRow(std::string_view text, int& elapsedSeconds, std::vector<double>& values);

// Sets the figures of `instance` from `cells`, one per known metric of `metrics` in order, as the
// record writes them: KiB for the memory metrics, a count for threads.
void setFigures(InstanceFigures& instance, const std::vector<std::optional<Metric>>& metrics,
                const double* cells);

}  // namespace monitor
