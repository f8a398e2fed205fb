#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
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
    // Why the rows cannot be split among several names (empty when they can): from that row on
    // every name's instances are left empty, and nothing is to be shown of the names.
    std::string unsettled;
};

// Takes a record's rows as they are read, instead of keeping them: `names` first, with the number
// of rows there are at most, then `row` for each.
struct RowSink {
    std::function<void(const std::vector<RecordName>& names, std::size_t rowsAtMost)> names;
    std::function<void(const Row& row)> row;
};

// How much of a record a reader takes in; a record past either bound is refused, as one that
// cannot be read, before it fills memory.
struct ReadLimits {
    std::uint64_t mostBytes = std::numeric_limits<std::uint64_t>::max();   // the file's size
    std::uint64_t mostValues = std::numeric_limits<std::uint64_t>::max();  // value cells, all rows
    // Instances of a table, each of which its readers keep a line and a summary of.
    std::uint64_t mostInstances = std::numeric_limits<std::uint64_t>::max();
};

// Reads the bytes of a record file whose header row is in `codeset`. With a sink the rows go to
// it and the result holds none.
//
// A cell is read only in a form the record writer writes: plain decimals without sign or
// exponent, KiB no greater than a 64-bit byte count, whole thread counts of 32 bits, whole
// elapsed seconds. Any other cell (nan, inf, -1, 1e5) makes the record malformed at its row; so
// does a last row cut short by anything but such cells.
//
// A data row does not say where one name's instances end and the next name's begin, and nothing
// is guessed: one name (or one name chosen several times) takes every cell; several names are
// split only in rows that hold no instance or one of each, and a record with any other row is
// `unsettled`.
ReadRecord readRecord(std::string_view bytes, const std::string& codeset,
                      const RowSink* sink = nullptr, ReadLimits limits = {});

// The names of the header row at the start of a record's `bytes`, and in `headerBytes` the size
// of that row with its end; none, with the reason in `error`, when it is no record's.
std::optional<std::vector<RecordName>> readRecordHeader(std::string_view bytes,
                                                        const std::string& codeset,
                                                        std::string& error,
                                                        std::size_t* headerBytes = nullptr);

// Reads the whole of the regular file at `path` into `bytes`, with the guards a record's reading
// has (see readRecordFile); false, with the reason in Chinese, when it cannot.
bool readFileBytes(const std::string& path, ReadLimits limits, std::string& bytes,
                   std::string& reason);

// Reads the record file at `path` (bytes of the file system's names); a file that cannot be read
// gives the reason in Chinese. Only a regular file is read: a pipe or a device is refused before
// it is opened, and a file larger than `limits.mostBytes` by its size. Memory that runs out while
// reading is told as a reason too.
ReadRecord readRecordFile(const std::string& path, const std::string& codeset,
                          const RowSink* sink = nullptr, ReadLimits limits = {});

// Where a data row is not one the writer writes: its cell counted from 1 (the elapsed seconds
// are cell 1), and the cell's text; cell 0 when the row as a whole has the wrong form.
struct RowFault {
    std::size_t cell = 0;
    std::string_view text;
};

// Splits the text of one data row (without its carriage return) into the elapsed seconds and the
// value cells; false when a cell is not a number in the writer's form (see readRecord).
bool parseDataRow(std::string_view text, int& elapsedSeconds, std::vector<double>& values,
                  RowFault* fault = nullptr);

// The greatest cells the writer writes: a byte count of 64 bits in KiB, rounded to the 15
// digits of the text, and a thread count of 32 bits.
inline constexpr double kMostKibCell = 18014398509482000.0;
inline constexpr double kMostThreadCell = 4294967295.0;

// Sets the figures of `instance` from `cells`, one per known metric of `metrics` in order, as the
// record writes them: KiB for the memory metrics, a count for threads.
void setFigures(InstanceFigures& instance, const std::vector<std::optional<Metric>>& metrics,
                const double* cells);
void setFigures(InstanceFigures& instance, const std::vector<Metric>& metrics, const double* cells);

}  // namespace monitor
