#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/journal_file.h"
#include "monitor/record_file.h"
#include "monitor/record_table.h"
#include "monitor/recording.h"

namespace monitor {

// Turns bytes (names, paths) into UTF-8 for a message.
using DecodeText = std::function<std::string(std::string_view bytes)>;

// What became of the table beside a record at a save (see record_table.h).
struct TableSave {
    enum class Kind {
        Written,  // at `path`
        Failed,   // not written, for `error`: the record is saved all the same
        None,     // the record went to a pipe or a device, which has nothing beside it
        Unknown,  // the journal, of an earlier version, does not say which instance is which
    };
    Kind kind = Kind::None;
    std::string path;
    std::string error;  // in Chinese
    // Where the table would have gone, had a file the program did not write not been there:
    // that file is left as it was and the table goes to `path` beside it.
    std::string displaced;
};

// A save of a record (`ok`, `error`) and of its table.
struct RecordSave : SaveResult {
    TableSave table;
    // Where the record went, and the file it was meant for when that one changed after Start (a
    // later recording saved there): that file is left as it is and the record goes beside it.
    std::string path;
    std::string changedSinceStart;
    // The record and, where there is one to write, its table were saved.
    bool whole() const { return ok && table.kind != TableSave::Kind::Failed; }
};

// Writes the table of `recording` beside the record just written to `recordPath` as `record`
// says (none beside a pipe or a device), whole or not at all, through the record's writer.
// `rowsProblem`, asked once the rows are gone through, tells why they could not all be read.
// `made`, when given, is the table's bytes made already (`makeError`: why they could not be).
TableSave saveTable(const std::string& recordPath, const SaveResult& record,
                    const TableRecording& recording, Overwrite overwrite = Overwrite::Allowed,
                    const std::function<std::string()>& rowsProblem = {},
                    const std::vector<std::string>* made = nullptr,
                    const std::string& makeError = {});

// The word on a table that was not written, or that a journal could not give (empty when the
// table was written or none was to be).
std::string tableSaveProblem(const TableSave& table, const DecodeText& decode);

// The word on a record that went beside the file chosen, as that file changed after Start
// (empty when it went where it was meant to).
std::string recordPlaceNote(const RecordSave& saved, const DecodeText& decode);

// A recording with its journal: every row is on disk before the next tick, and a save removes
// it. The window and the recorder without a display drive the same session.
class RecordingSession {
  public:
    // `journalFolder` empty: no journal is kept. `query`, when given, holds its files open while
    // a recording runs (ticks read the same files again), and lets them go when it stops.
    explicit RecordingSession(std::string journalFolder, procinfo::ProcessQuery* query = nullptr);
    ~RecordingSession();

    // Starts over, as Recording::start does, with a new journal for `recordPath`; the journal of
    // a record started before is removed, as its record is. A journal that cannot be made leaves
    // the recording going in memory; journalProblem() then tells once.
    StartOutcome start(const StartRequest& request, const std::string& codeset,
                       const std::string& recordPath);
    // One timer tick; a row it adds is appended to the journal. Returns whether a row was added.
    bool tick(IntervalUnit unit, procinfo::ProcessQuery& query);
    // The recording stops and the query's held files go; the record stays in memory.
    void stop();

    // Writes the record to `path` (the whole save: the bytes, the atomic write, the result),
    // then its table beside it. Once the record is saved it counts as saved and the journal is
    // removed, whatever became of the table; on failure both stay.
    RecordSave save(const std::string& path);
    // The user chose not to keep the record: its journal goes.
    void discard();

    // The first failure of the journal since Start, in Chinese, once; then empty.
    std::optional<std::string> takeJournalProblem();

    const Recording& recording() const { return recording_; }
    const std::string& journalFolder() const { return folder_; }
    // The journal being written, when there is one.
    std::string journalPath() const;
    // The data rows the journal holds: all of the record's, unless an append failed.
    std::size_t journaledRows() const { return journaledRows_; }
    bool journalBroken() const { return journalBroken_; }

  private:
    // Whether the record file at `path` is the one named at Start and was written since.
    bool changedSinceStart(const std::string& path) const;
    // The first free name beside `path` for this recording.
    std::string freeBesideRecord(const std::string& path) const;

    void journalFailed(const std::string& path, const std::string& reason);

    std::string folder_;
    std::string codeset_;  // the record's
    Recording recording_;
    std::unique_ptr<JournalWriter> journal_;
    bool journalBroken_ = false;  // an append failed: the journal takes no more rows
    procinfo::ProcessQuery* query_ = nullptr;
    bool holdingFiles_ = false;
    // The record file named at Start, and what it was then.
    std::string startPath_;
    FileState startState_;
    std::size_t journaled_ = 0;  // the record's bytes the journal holds
    std::size_t journaledRows_ = 0;
    std::optional<std::string> problem_;
};

// What a journal left by a program that ended offers back.
struct RecoveryOffer {
    std::string recordPath;          // the record file chosen at Start
    std::string startedAt;           // ISO 8601 with the offset, as the journal has it
    std::size_t rows = 0;            // the data rows the journal holds
    std::vector<std::string> names;  // the names chosen (bytes); empty for an old journal
    bool stopped = false;            // the journal could take no more rows: the recording had more
    bool damaged = false;            // the journal is damaged after its `rows`: the rest is lost
    // Where Save writes: the record file, or, when that file changed after Start (another
    // recording saved there, say), a new file beside it, so that nothing newer is overwritten.
    std::string savePath;
    bool fileChanged = false;
};

enum class RecoveryChoice { Save, Discard, Keep };

// What became of one journal.
struct RecoveryOutcome {
    enum class Kind {
        Saved,      // written to `savedPath`, journal removed
        Failed,     // not written (`error`), journal kept
        Discarded,  // removed as the user chose
        Kept,       // left for the next start
        Empty,      // no data row: nothing to save, journal removed
    };
    Kind kind = Kind::Kept;
    std::string savedPath;
    std::string error;
    TableSave table;  // of a Saved record
};

// Offers every dead journal in `folder` in turn, oldest first, and tells `told` what became of
// each. Save writes its record (read from the journal piece by piece) to the offer's savePath
// and removes the journal once that is durable; a record file that changed since Start is never
// written over, nor is a file another recovery just wrote. Discard removes it; Keep leaves it for
// the next start. A journal without a data row is not offered but removed, unless `keepEmpty`.
// A journal that is not one of ours is neither offered nor removed.
void recoverJournals(const std::string& folder,
                     const std::function<RecoveryChoice(const RecoveryOffer&)>& ask,
                     const std::function<void(const RecoveryOffer&, const RecoveryOutcome&)>& told,
                     bool keepEmpty = false);

// A free name beside `recordPath` for a recovered record: "test.csv" started at
// 2026-12-24T23:22:12+0000 gives "test-recovered-20261224-232212.csv", then "-2", "-3" ...
// (`attempt` counts from 1).
std::string recoveredPath(const std::string& recordPath, const std::string& startedAt, int attempt);
// The same for a record saved beside a file written after its Start: "test-20261224-232212.csv".
std::string besideRecordPath(const std::string& recordPath, const std::string& startedAt,
                             int attempt);

// The question a recovery asks: what was recorded (names, start in local time, rows), where
// "保存" writes it and why there when it is not the record file.
std::string recoveryQuestion(const RecoveryOffer& offer, const DecodeText& decode);
// The word after a recovery saved: how many rows went where.
std::string recoverySavedText(const RecoveryOffer& offer, const RecoveryOutcome& outcome,
                              const DecodeText& decode);

// The message shown once when the journal cannot be written.
std::string journalProblemMessage(const std::string& path, const std::string& reason);

}  // namespace monitor
