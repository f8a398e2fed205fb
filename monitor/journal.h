#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/record_file.h"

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
};

inline constexpr std::string_view kJournalMagic = "tessvane-journal";
inline constexpr int kJournalVersion = 2;
// Written after the last row the journal could take when it could take no more, so that a
// recovery says the record goes on beyond it. A row never begins so.
inline constexpr std::string_view kJournalStoppedMark = "#stopped\n";
// A journal's file name ends so; anything else in the folder is left alone.
inline constexpr std::string_view kJournalSuffix = ".journal";

// The first line, newline included: the magic, the version, the path (percent-encoded, so that
// it is one field whatever it holds), the character set, the start time, the interval, the
// size of the record's header row, the record file's state at Start and the names chosen.
std::string formatJournalLine(const JournalHeader& header);
// Null for a line that is not a journal's of this version or the first.
std::optional<JournalHeader> parseJournalLine(std::string_view line);

// Where a journal's record lies in its file: from `offset`, `size` bytes up to its last whole
// row, which hold `rows` data rows.
struct JournalExtent {
    JournalHeader header;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::size_t rows = 0;
    bool stopped = false;  // the journal could take no more rows: the record went on beyond it
};

// Reads up to `size` bytes at `offset` into `buffer`: how many (0 at the end), or -1 when the
// read failed, with `error` the system's code.
using JournalRead =
    std::function<std::int64_t(std::uint64_t offset, char* buffer, std::size_t size, int& error)>;

// Reads a journal through `read` piece by piece, holding none of its rows. Null for a file that
// is not one of ours, that lacks even the record's header row, or that cannot be read (`error`).
std::optional<JournalExtent> scanJournal(const JournalRead& read, int& error);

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
std::string localTimeCompact();

}  // namespace monitor
