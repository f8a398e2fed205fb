#pragma once

#include <memory>
#include <string>
#include <thread>

#include "procinfo/process_query.h"

namespace procinfo {

// Answers process queries from a procfs tree.
//
// A connection takes its listing at its first query: the pids are those in the tree at that
// moment, each under the name it has then. Zombies are neither listed nor reported.
//
// While setKeepFilesOpen(true) holds, the files read are kept open from one connection to the
// next, so reading a name again costs one pread; connections of one query share them and must
// be used from one thread. They take at most what the open-file limit leaves after a reserve for
// the rest of the program, and are all dropped when an open fails for want of descriptors.
//
// While files are kept, and where the kernel's process events can be had (a process with
// CAP_NET_ADMIN, in the first namespaces, on the system's /proc), a name once read is read again
// only when the events say that its process exec'd or renamed itself, so a tick reads nothing
// but the listing, the new pids' names and the matches' status, and holds no file for names.
// Elsewhere, or with NameEvents::Never or TESSVANE_PROC_EVENTS=0, every name is read at every
// listing, as follows.
//
// `rereadEvery` above 1 trades exactness for speed: a pid's name is then read again only while
// the process is young (a fork is followed by its exec within moments) and otherwise at one
// listing in `rereadEvery`, in turn, which halves a tick; a process that takes a name late is
// found under it up to that many listings late. One that leaves a name is never reported under
// it, since the status read for every match tells its comm.
class LinuxProcessQuery : public ProcessQuery {
  public:
    static constexpr int kDefaultRereadEvery = 1;
    enum class NameEvents { WhereAvailable, Never };

    explicit LinuxProcessQuery(std::string procRoot = "/proc",
                               int rereadEvery = kDefaultRereadEvery,
                               NameEvents events = NameEvents::WhereAvailable);
    ~LinuxProcessQuery() override;
    LinuxProcessQuery(const LinuxProcessQuery&) = delete;
    LinuxProcessQuery& operator=(const LinuxProcessQuery&) = delete;

    ConnectResult connect() override;
    void setKeepFilesOpen(bool keep) override;
    bool startListing(std::function<void()> ready = {}) override;
    bool listingPending() const override;

    // The descriptors held now, for tests.
    int heldFiles() const;
    // Whether names are read again only as the kernel's process events say, for tests and the
    // benchmark.
    bool namesByEvents() const;

    struct Cache;

  private:
    ConnectResult connectNow();
    // Waits for a listing started and drops it unused.
    void settle();

    std::string root_;
    std::shared_ptr<Cache> cache_;
    std::thread listing_;    // taking the listing that the next connect() answers with
    ConnectResult started_;  // what that listing gave
};

}  // namespace procinfo
