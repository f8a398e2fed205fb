#include "monitor/recording_session.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "monitor/journal.h"

namespace monitor {
namespace {

char unitLetter(std::string_view unitText) {
    if (unitText == kUnitSeconds) return 's';
    if (unitText == kUnitMinutes) return 'm';
    return '-';
}

// Unique among the journals of this folder: the start time first, so that names sort by age.
std::string journalStem() {
    static std::atomic<unsigned> serial{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now).count() % 1000000;
    // Six digits always: "99999" would sort after "100000" of the same second.
    std::string digits = std::to_string(micros);
    digits.insert(0, 6 - digits.size(), '0');
    return localTimeCompact() + "-" + digits + "-" + std::to_string(serial++);
}

}  // namespace

RecordingSession::RecordingSession(std::string journalFolder) : folder_(std::move(journalFolder)) {}

RecordingSession::~RecordingSession() = default;

StartOutcome RecordingSession::start(const StartRequest& request, const std::string& codeset,
                                     const std::string& recordPath) {
    StartOutcome outcome = recording_.start(request, codeset);
    if (!outcome.started()) return outcome;
    if (journal_) journal_->remove();
    journal_.reset();
    journalBroken_ = false;
    problem_.reset();
    journaled_ = 0;
    if (folder_.empty()) return outcome;

    const RecordText& record = recording_.record();
    JournalHeader header;
    header.recordPath = recordPath;
    header.codeset = codeset;
    header.startedAt = localTimeIso8601();
    header.intervalNumber = recording_.intervalNumber();
    header.unit = unitLetter(request.unitText);
    header.headerRowBytes = record.headerSize();
    std::string error;
    journal_ =
        createJournal(folder_, journalStem(), formatJournalLine(header) + record.text(), error);
    if (!journal_) {
        journalFailed(folder_, error);
        return outcome;
    }
    journaled_ = record.text().size();
    return outcome;
}

bool RecordingSession::tick(std::string_view unitText, procinfo::ProcessQuery& query) {
    if (!recording_.tick(unitText, query)) return false;
    if (journal_ && !journalBroken_) {
        const std::string& bytes = recording_.record().text();
        std::string error;
        if (journal_->append(std::string_view(bytes).substr(journaled_), error)) {
            journaled_ = bytes.size();
        } else {
            // What it holds is a whole record up to the last row it took; it stays for a crash,
            // held open and locked, so that no other copy takes it for a dead one's while this
            // one lives, and a save or a discard still removes it.
            journalFailed(journal_->path(), error);
            journalBroken_ = true;
        }
    }
    return true;
}

SaveResult RecordingSession::save(const std::string& path) {
    SaveResult saved = writeRecordFile(path, recording_.record().text());
    if (!saved.ok) return saved;
    recording_.markSaved();
    if (journal_) journal_->remove();
    journal_.reset();
    journalBroken_ = false;
    return saved;
}

void RecordingSession::discard() {
    if (journal_) journal_->remove();
    journal_.reset();
    journalBroken_ = false;
}

std::optional<std::string> RecordingSession::takeJournalProblem() {
    return std::exchange(problem_, std::nullopt);
}

std::string RecordingSession::journalPath() const {
    return journal_ ? journal_->path() : std::string();
}

void RecordingSession::journalFailed(const std::string& path, const std::string& reason) {
    problem_ = journalProblemMessage(path, reason);
}

std::string journalProblemMessage(const std::string& path, const std::string& reason) {
    return "无法写入记录的恢复文件“" + path + "”：" + reason +
           "\n记录照常进行并保留在内存中，但程序意外退出时将无法恢复。";
}

void recoverJournals(const std::string& folder,
                     const std::function<RecoveryChoice(const RecoveryOffer&)>& ask,
                     const std::function<void(const RecoveryOffer&, const SaveResult&)>& failed) {
    for (const std::unique_ptr<DeadJournal>& journal : findDeadJournals(folder)) {
        std::optional<JournalContent> content = readJournal(journal->content());
        if (!content) continue;
        RecoveryOffer offer{content->header.recordPath, content->header.startedAt, content->rows};
        switch (ask(offer)) {
            case RecoveryChoice::Save: {
                SaveResult saved = writeRecordFile(offer.recordPath, content->record);
                if (saved.ok)
                    journal->remove();
                else
                    failed(offer, saved);
                break;
            }
            case RecoveryChoice::Discard:
                journal->remove();
                break;
            case RecoveryChoice::Keep:
                break;
        }
    }
}

}  // namespace monitor
