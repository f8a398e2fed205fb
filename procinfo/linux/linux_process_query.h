#pragma once

#include <memory>
#include <string>

#include "procinfo/process_query.h"

namespace procinfo {

// Answers process queries from a procfs tree.
//
// A connection takes its listing at its first query: the pids are those in the tree at that
// moment. Reading every process's name at every listing costs one system call per process, which
// is most of a tick, so the query keeps what it read from one connection to the next: the name of
// a pid it has already seen is read again while the process is young (a fork is followed by its
// exec within moments) and otherwise at one listing in `rereadEvery`, in turn. A process that
// renames itself later is found under its new name within that many listings; one that leaves a
// name is no longer reported under it, since the status read for every match tells its comm.
// `rereadEvery` 1 reads every name at every listing. The files read are kept open, so a re-read
// costs one pread; connections of one query share them and must be used from one thread.
class LinuxProcessQuery : public ProcessQuery {
  public:
    static constexpr int kDefaultRereadEvery = 16;

    explicit LinuxProcessQuery(std::string procRoot = "/proc",
                               int rereadEvery = kDefaultRereadEvery);
    ~LinuxProcessQuery() override;

    ConnectResult connect() override;

    struct Cache;

  private:
    std::string root_;
    std::shared_ptr<Cache> cache_;
};

}  // namespace procinfo
