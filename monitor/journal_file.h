#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace monitor {

// The folder journals are kept in: $XDG_STATE_HOME/tessvane, else ~/.local/state/tessvane; empty
// (no journal) for a user without a home folder. Implemented by platforms, as is everything in
// this file.
std::string journalFolder();

// A journal being written by this program: a file of its own, locked while the writer lives so
// that another copy of the program never takes it for a dead one's. Every append is durable
// before it returns.
class JournalWriter {
  public:
    virtual ~JournalWriter() = default;
    // Writes the bytes at the end and syncs them; on a failure the file is cut back to what it
    // held before, and `error` says why, in Chinese.
    virtual bool append(std::string_view bytes, std::string& error) = 0;
    // After a failed append: puts `mark` after the last whole append, where the room kept for it
    // still holds it, so that a reader knows the journal stopped there. Best effort.
    virtual void endWith(std::string_view mark) = 0;
    // Deletes the file; the lock goes with it.
    virtual void remove() = 0;
    virtual const std::string& path() const = 0;
};

// Makes the folder if it is missing and a new journal in it named after `stem` and this
// program's process (two programs may start in the same instant), which holds
// `first` once this returns. Null, with `error` in Chinese, when it cannot be written.
std::unique_ptr<JournalWriter> createJournal(const std::string& folder, const std::string& stem,
                                             std::string_view first, std::string& error);

// A journal no running program holds: held locked by this object until it goes, so that two
// copies starting at once do not both offer it.
class DeadJournal {
  public:
    virtual ~DeadJournal() = default;
    virtual const std::string& path() const = 0;
    // Reads up to `size` bytes at `offset`: how many (0 at the end), or -1 with `error` the
    // system's code. A journal is read in pieces, never held whole: it may be larger than memory.
    virtual std::int64_t read(std::uint64_t offset, char* buffer, std::size_t size,
                              int& error) const = 0;
    virtual bool remove() = 0;
};

// The system's code for a journal that ends before the record it was read to hold.
int journalCutError();

// Every journal in `folder` that is not locked by a running program, oldest first. A file that
// is not a journal is not opened.
std::vector<std::unique_ptr<DeadJournal>> findDeadJournals(const std::string& folder);

}  // namespace monitor
