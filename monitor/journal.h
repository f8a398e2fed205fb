#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace monitor {

// What a journal's first line says of the recording it keeps.
struct JournalHeader {
    std::string recordPath;          // the record file chosen at Start, as the file system's bytes
    std::string codeset;             // the record's character set
    std::string startedAt;           // local time of Start, ISO 8601 with the offset
    int intervalNumber = 0;          // the interval number of Start
    char unit = 's';                 // 's' seconds, 'm' minutes, '-' neither
    std::size_t headerRowBytes = 0;  // the record's header row, whose names may hold a CR
};

inline constexpr std::string_view kJournalMagic = "tessvane-journal";
inline constexpr int kJournalVersion = 1;
// A journal's file name ends so; anything else in the folder is left alone.
inline constexpr std::string_view kJournalSuffix = ".journal";

// The first line, newline included: the magic, the version, the path (percent-encoded, so that
// it is one field whatever it holds), the character set, the start time, the interval and the
// size of the record's header row.
std::string formatJournalLine(const JournalHeader& header);
// Null for a line that is not a journal's of this version.
std::optional<JournalHeader> parseJournalLine(std::string_view line);

// A journal read back: the record up to its last whole row, and how many data rows that holds.
struct JournalContent {
    JournalHeader header;
    std::string record;
    std::size_t rows = 0;
};

// Null for a file that is not one of ours, or that lacks even the record's header row.
std::optional<JournalContent> readJournal(std::string_view file);

// The local time now, ISO 8601 with the offset ("2026-12-22T06:55:00+0100"), and the same time
// compact, for file names ("20261222T065500").
std::string localTimeIso8601();
std::string localTimeCompact();

}  // namespace monitor
