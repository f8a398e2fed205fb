#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "procinfo/figures.h"

namespace procinfo {

// The figures of one running instance of a process.
struct ProcessRecord {
    int pid = 0;
    std::string name;
    // One figure per metric: memory in use (the resident set), the highest
    // resident set the system saw, the thread count.
    Figures figures;
    // When the process started, in the system's own units (clock ticks after boot on Linux): with
    // the pid it tells one instance from a later one that reuses the pid. 0 when unknown.
    std::uint64_t startTime = 0;
};

// When an instance started, as local time ("2026-12-22 06:55:00"), from the start time the query
// gives; empty when it cannot be told. Implemented by platforms.
std::string startTimeText(std::uint64_t startTime);

// One view of the running processes, taken at one moment. Implemented by platforms.
class Connection {
  public:
    virtual ~Connection() = default;

    // The names of all running processes, one per process, duplicates kept, in a stable order.
    virtual std::vector<std::string> listProcesses() = 0;

    // Every running instance whose name equals `name` byte for byte, in listing order.
    virtual std::vector<ProcessRecord> instancesByName(std::string_view name) = 0;
};

struct ConnectResult {
    std::unique_ptr<Connection> connection;  // null when the connection failed
    std::string error;                       // the system's reason when it failed
};

// The source of connections. Implemented by platforms.
class ProcessQuery {
  public:
    virtual ~ProcessQuery() = default;
    virtual ConnectResult connect() = 0;

    // While a recording runs, a back end may keep the files it reads open from one connection to
    // the next, which makes each tick cheaper; otherwise it holds none. Off at first.
    virtual void setKeepFilesOpen(bool keep) { (void)keep; }

    // Starts taking, on a thread of its own, the listing that the next connect() answers with,
    // so that the caller can do other work meanwhile (a window builds its widgets and shows).
    // `ready`, when given, is called on that thread once the listing is taken. Anything else
    // asked of the query first waits for it. False when none was started (a back end without
    // threads, no thread to spare): the caller then lists as ever.
    virtual bool startListing(std::function<void()> ready = {}) {
        (void)ready;
        return false;
    }

    // Whether a listing started is under way or waits for its connect().
    virtual bool listingPending() const { return false; }
};

// The back end of the platform this program was built for.
std::unique_ptr<ProcessQuery> makeSystemProcessQuery();

}  // namespace procinfo
