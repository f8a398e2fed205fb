#pragma once

#include <memory>
#include <string>

#include "procinfo/process_query.h"

namespace procinfo {

// Answers process queries from a procfs tree. The files it reads are kept open from one connection
// to the next, so a tick pays one read per process instead of an open, a read and a close; its
// connections share them and must be used from one thread.
class LinuxProcessQuery : public ProcessQuery {
  public:
    explicit LinuxProcessQuery(std::string procRoot = "/proc");
    ~LinuxProcessQuery() override;

    ConnectResult connect() override;

    struct Cache;

  private:
    std::string root_;
    std::shared_ptr<Cache> cache_;
};

}  // namespace procinfo
