#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "monitor/journal_file.h"
#include "monitor/record_file.h"
#include "monitor/recording.h"

namespace monitor {

// A recording with its journal: every row is on disk before the next tick, and a save removes
// it. The window and the recorder without a display drive the same session.
class RecordingSession {
  public:
    // `journalFolder` empty: no journal is kept.
    explicit RecordingSession(std::string journalFolder);
    ~RecordingSession();

    // Starts over, as Recording::start does, with a new journal for `recordPath`; the journal of
    // a record started before is removed, as its record is. A journal that cannot be made leaves
    // the recording going in memory; journalProblem() then tells once.
    StartOutcome start(const StartRequest& request, const std::string& codeset,
                       const std::string& recordPath);
    // One timer tick; a row it adds is appended to the journal. Returns whether a row was added.
    bool tick(std::string_view unitText, procinfo::ProcessQuery& query);
    void stop() { recording_.stop(); }

    // Writes the record to `path` (the whole save: the bytes, the atomic write, the result). On
    // success the record counts as saved and the journal is removed; on failure both stay.
    SaveResult save(const std::string& path);
    // The user chose not to keep the record: its journal goes.
    void discard();

    // The first failure of the journal since Start, in Chinese, once; then empty.
    std::optional<std::string> takeJournalProblem();

    const Recording& recording() const { return recording_; }
    const std::string& journalFolder() const { return folder_; }
    // The journal being written, when there is one.
    std::string journalPath() const;

  private:
    void journalFailed(const std::string& path, const std::string& reason);

    std::string folder_;
    Recording recording_;
    std::unique_ptr<JournalWriter> journal_;
    bool journalBroken_ = false;  // an append failed: the journal takes no more rows
    std::size_t journaled_ = 0;   // the record's bytes the journal holds
    std::optional<std::string> problem_;
};

// What a journal left by a program that ended offers back.
struct RecoveryOffer {
    std::string recordPath;
    std::string startedAt;
    std::size_t rows = 0;
};

enum class RecoveryChoice { Save, Discard, Keep };

// Offers every dead journal in `folder` in turn, oldest first: Save writes its record to the path
// it was to be saved to (as a save does) and removes it, unless the write fails, which `failed`
// is told; Discard removes it; Keep leaves it for the next start. A journal that is not one of
// ours is neither offered nor removed.
void recoverJournals(const std::string& folder,
                     const std::function<RecoveryChoice(const RecoveryOffer&)>& ask,
                     const std::function<void(const RecoveryOffer&, const SaveResult&)>& failed);

// The message shown once when the journal cannot be written.
std::string journalProblemMessage(const std::string& path, const std::string& reason);

}  // namespace monitor
