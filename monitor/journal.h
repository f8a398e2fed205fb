#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/metric.h"
#include "monitor/record_file.h"
#include "monitor/row.h"

namespace monitor {

// What a journal's first line says of the recording it keeps.
struct JournalHeader {
    std::string recordPath;          // the record file chosen at Start, as the file system's bytes
    std::string codeset;             // the record's character set
    std::string startedAt;           // local time of Start, ISO 8601 with the offset
    int intervalNumber = 0;          // the interval number of Start
    char unit = 's';                 // 's' seconds, 'm' minutes, '-' neither
    std::size_t headerRowBytes = 0;  // the record's header row, whose names may hold a CR
    // The record file as it was at Start: a recovery writes over it only if it is so still.
    // Not known for a journal of the first version.
    FileState recordFileAtStart{.known = false};
    std::vector<std::string> names;  // the names chosen, as bytes
    // Its rows are led by layout lines that name their instances (from the third version on).
    bool knowsInstances = true;
};

inline constexpr std::string_view kJournalMagic = "tessvane-journal";
inline constexpr int kJournalVersion = 3;
// Written after the last row the journal could take when it could take no more, so that a
// recovery says the record goes on beyond it. A row never begins so.
inline constexpr std::string_view kJournalStoppedMark = "#stopped\n";
// Leads a data row whose instances differ from the row before's: "#=" and, per chosen name, its
// instances as "pid:start" joined by ",", the names joined by ";", then a line feed. A row never
// begins so, and the record leaves these lines out.
inline constexpr std::string_view kJournalLayoutMark = "#=";
// A journal's file name ends so; anything else in the folder is left alone.
inline constexpr std::string_view kJournalSuffix = ".journal";

// The first line, newline included: the magic, the version, the path (percent-encoded, so that
// it is one field whatever it holds), the character set, the start time, the interval, the
// size of the record's header row, the record file's state at Start and the names chosen.
std::string formatJournalLine(const JournalHeader& header);
// Null for a line that is not a journal's of this version or the first.
std::optional<JournalHeader> parseJournalLine(std::string_view line);

// The layout line of a row: the instances of each chosen name, in order.
std::string formatLayoutLine(const std::vector<std::vector<InstanceFigures>>& names);

// Where a journal's record lies in its file: from `offset`, `size` bytes up to its last whole
// row, which hold `rows` data rows; without the layout lines among them, the record has
// `recordSize` bytes.
struct JournalExtent {
    JournalHeader header;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t recordSize = 0;
    std::size_t rows = 0;
    bool stopped = false;  // the journal could take no more rows: the record went on beyond it
    // A NUL byte among the rows (a hole a crash left, a damaged disk): the record ends at the last
    // whole row before it, and what follows is not read.
    bool damaged = false;
};

// Reads up to `size` bytes at `offset` into `buffer`: how many (0 at the end), or -1 when the
// read failed, with `error` the system's code.
using JournalRead =
    std::function<std::int64_t(std::uint64_t offset, char* buffer, std::size_t size, int& error)>;

// Reads a journal through `read` piece by piece, holding none of its rows. Null for a file that
// is not one of ours, that lacks even the record's header row, or that cannot be read (`error`).
std::optional<JournalExtent> scanJournal(const JournalRead& read, int& error);

// Gives the record of a journal to `sink` piece by piece, its layout lines left out: 0, the
// first non-zero result of the sink, or the system's code of a read that failed or came short.
int streamJournalRecord(const JournalRead& read, const JournalExtent& extent,
                        const std::function<int(std::string_view)>& sink);

// Gives every data row of a journal that knows its instances to `onRow`, typed, with the pids
// and start times its layout lines give and the figures of `metrics`. 0, the system's code of a
// read that failed or came short, or -1 for a line that is not what the journal writes.
int forEachJournalRow(const JournalRead& read, const JournalExtent& extent,
                      const std::vector<Metric>& metrics,
                      const std::function<void(const Row&)>& onRow);

// A journal read back whole: the record up to its last whole row, and how many data rows.
struct JournalContent {
    JournalHeader header;
    std::string record;
    std::size_t rows = 0;
    bool stopped = false;
};

// Null for a file that is not one of ours, or that lacks even the record's header row.
std::optional<JournalContent> readJournal(std::string_view file);

// The start time of a journal ("2026-12-24T23:22:12+0000") in the local time of now, as people
// read it ("2026-12-25 00:22:12"); the text itself when it is not of that form.
std::string readableStartTime(std::string_view iso8601);

// The local time now, ISO 8601 with the offset ("2026-12-22T06:55:00+0100"), and the same time
// compact, for file names ("20261222T065500").
std::string localTimeIso8601();
// `when` in local time, ISO 8601 with the offset.
std::string iso8601At(std::time_t when);
// The same in the extended form throughout, as spreadsheets and pandas read a clock time:
// "2026-12-22T06:55:00+01:00".
std::string clockTimeAt(std::time_t when);
// The seconds since the epoch that an ISO 8601 time with an offset names, in either form; none
// for any other text.
std::optional<std::int64_t> epochOfIso8601(std::string_view iso);
std::string localTimeCompact();

}  // namespace monitor
