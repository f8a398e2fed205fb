#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/record_reader.h"
#include "monitor/row.h"

namespace monitor {

// The table beside a record: the same recording with every instance in columns of its own, for
// spreadsheets and pandas, which read it right with their defaults. UTF-8 with a byte-order mark,
// cells quoted as RFC 4180 says, rows ended by CR LF. The first columns are the elapsed seconds
// and the clock time of each row (the time of Start and the elapsed seconds, ISO 8601 with the
// offset); then, per chosen name (a name chosen twice once), per instance in the order first
// found, one column per metric, headed "worker [4711] 内存使用 (KiB)". A cell is empty where the
// instance was not running. A pid that comes back as a new instance of the same name is told
// apart by a number: "worker [4711 #2] ...".
//
// A table of more columns than a spreadsheet opens (instances that come and go by the thousand)
// is written long instead: one line per running instance and row, with the name and the pid in
// columns of their own and one column per metric.
inline constexpr std::string_view kTableBom = "\xEF\xBB\xBF";
inline constexpr std::string_view kTableElapsedCell = "经过秒数";
inline constexpr std::string_view kTableClockCell = "时刻";
inline constexpr std::string_view kTableNameCell = "进程";
inline constexpr std::string_view kTablePidCell = "PID";
// LibreOffice Calc and Excel open at most so many columns.
inline constexpr std::size_t kMostTableColumns = 16384;

// The table's path beside a record's: "test.csv" gives "test.instances.csv", and a name that
// does not end in ".csv" keeps its whole name before the suffix ("log.txt.instances.csv").
std::string tablePathFor(const std::string& recordPath);

// Gives every row of a recording to `onRow`, in order, each time it is called.
using RowSource = std::function<void(const std::function<void(const Row&)>& onRow)>;

// What a table is made of: the record's names and metrics as its header row gives them (UTF-8),
// the time of Start, and the typed rows, whose instances carry their pids and start times.
struct TableRecording {
    std::vector<RecordName> names;
    std::int64_t startedAt = 0;  // seconds since the epoch
    RowSource rows;
    // A source that can also give a part of its rows and, without their figures, the instances
    // of every row whose instances changed: its table is written part by part on the cores.
    std::size_t rowCount = 0;
    std::function<void(std::size_t first, std::size_t end,
                       const std::function<void(const Row&)>& onRow)>
        rowsIn;
    RowSource layouts;
};

enum class TableLayout { Wide, Long };

// The table's bytes.
std::string tableText(const TableRecording& recording);
// The same bytes in pieces, in order, as they were made (part by part on the cores, for a
// recording that gives its rows in parts), so that they are written without being joined.
std::vector<std::string> tablePieces(const TableRecording& recording);
// The layout tableText chooses: wide while its columns fit a spreadsheet.
TableLayout tableLayout(std::size_t instanceColumns);

// Whether `bytes` begin as a table does: the mark, then the first cell.
bool looksLikeTable(std::string_view bytes);

// A table read back: its names (each with the metrics of its columns), and its rows, whose
// instances carry their pids and, for start time, the number that tells a pid that came back
// apart (1 for the first). The time of Start, from the first row. Rows go to `sink` when given;
// the last is kept all the same, to be matched with a record.
struct ReadTable {
    bool ok = false;
    std::string error;  // in Chinese
    TableLayout layout = TableLayout::Wide;
    std::vector<RecordName> names;
    std::vector<Row> rows;
    std::optional<std::int64_t> startedAt;
    std::size_t rowCount = 0;
    Row lastRow;
};
ReadTable readTable(std::string_view bytes, const RowSink* sink = nullptr, ReadLimits limits = {});

// What a record's header and last row say, to tell whether a table is of the same recording.
struct RecordTail {
    std::vector<RecordName> names;  // the header's, a name chosen twice twice
    bool hasRow = false;
    int elapsedSeconds = 0;
    std::size_t cells = 0;
    // Per metric (in the order of kMetrics) the sum of the last row's figures: bytes or counts.
    std::array<std::uint64_t, kMetricCount> sums{};
};
// Reads the header row and the last whole data row of a record from its first and last bytes
// (`head` holds the header row, `tail` the end of the file); none when they are no record's.
std::optional<RecordTail> recordTail(std::string_view head, std::string_view tail,
                                     const std::string& codeset);
// Whether `table` holds the recording whose record ends as `tail` says: the same names and
// metrics, and a last row of the same time, cells and sums.
bool tableMatchesRecord(const ReadTable& table, const RecordTail& tail);

}  // namespace monitor
