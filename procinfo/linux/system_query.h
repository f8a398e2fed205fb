#pragma once

#include <memory>
#include <string>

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
// `rereadEvery` above 1 trades exactness for speed: a pid's name is then read again only while
// the process is young (a fork is followed by its exec within moments) and otherwise at one
// listing in `rereadEvery`, in turn, which halves a tick; a process that takes a name late is
// found under it up to that many listings late. One that leaves a name is never reported under
// it, since the status read for every match tells its comm.
class LinuxProcessQuery : public ProcessQuery {
  public:
    static constexpr int kDefaultRereadEvery = 1;

    explicit LinuxProcessQuery(std::string procRoot = "/proc",
                               int rereadEvery = kDefaultRereadEvery);
    ~LinuxProcessQuery() override;

    ConnectResult connect() override;
    void setKeepFilesOpen(bool keep) override;

    // The descriptors held now, for tests.
    int heldFiles() const;

    struct Cache;

  private:
    std::string root_;
    std::shared_ptr<Cache> cache_;
};

}  // namespace procinfo
