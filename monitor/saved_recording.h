#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "monitor/record_reader.h"

namespace monitor {

// What a reader of saved recordings takes in at most (six days at 1 s of 20 instances with three
// metrics): a larger file is refused before it fills memory.
inline constexpr std::uint64_t kMostRecordBytes = std::uint64_t(256) << 20;
inline constexpr std::uint64_t kMostRecordValues = std::uint64_t(32) << 20;
// Every instance costs its readers some hundred bytes whatever its rows (a summary line, a chart
// line), where a table spends twenty on one: a table of more is refused by their count.
inline constexpr std::uint64_t kMostRecordInstances = 100'000;
inline constexpr ReadLimits kSavedRecordingLimits{kMostRecordBytes, kMostRecordValues,
                                                  kMostRecordInstances};

// A saved recording as every reader takes it: from its table (opened itself, or found beside the
// record and of the same recording), whose instances are exact, or else from the record alone.
struct SavedRecording {
    ReadRecord read;  // whether it could be read, why not, its names; `unsettled` for a record
    // The table the rows came from; empty for the record alone.
    std::string tablePath;
    std::optional<std::int64_t> startedAt;  // the time of Start, when the table tells it
    bool exact() const { return !tablePath.empty(); }
};

// Reads the recording at `path` (a record or a table) and gives its rows to `sink`. `exact` is
// set before the sink's names are given: whether the rows' instances carry their pids (from a
// table) or only their places (a record alone, whose rows are split as readRecord says).
SavedRecording readSavedRecording(const std::string& path, const std::string& codeset,
                                  const RowSink& sink, ReadLimits limits, bool& exact);

// The note a reader shows of where the rows came from: the table's name and the time of Start.
std::string tableNote(const std::string& tablePath, std::optional<std::int64_t> startedAt);

}  // namespace monitor
