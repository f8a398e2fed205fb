#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "procinfo/process_query.h"

namespace procinfo {

// Answers process queries from NtQuerySystemInformation(SystemProcessInformation), which names
// every process of every user with its threads and working sets, and needs no right to open any
// of them.
//
// A connection is one answer of the system, taken when it is made: its listing and its figures
// are all of that moment, so a process that ends later is still in it, and one that has ended
// is in no later connection. Names are compared as Windows compares file names, without regard
// to case. They are handed out in UTF-8, which holds every name, where the ANSI code page would
// turn a name it cannot hold into question marks that no longer match it; the names given to
// instancesByName() are read as UTF-8 too.
class WindowsProcessQuery : public ProcessQuery {
  public:
    // The system call: fills `buffer` of `size` bytes and sets `needed`; an NTSTATUS.
    using SystemCall = std::function<long(void* buffer, unsigned long size, unsigned long* needed)>;

    // The system's own call, from ntdll, found at run time as the SDK declares no import for it.
    WindowsProcessQuery();
    // Tests hand in their own answers.
    explicit WindowsProcessQuery(SystemCall call);
    ~WindowsProcessQuery() override;

    ConnectResult connect() override;

    // The buffer the answers are read into, which grows to fit and is kept for the next one.
    std::size_t bufferSize() const { return buffer_.size(); }

  private:
    SystemCall call_;
    std::string missing_;                // why there is no call, when ntdll lacks it
    std::vector<std::uint64_t> buffer_;  // 8-byte aligned, as the answer's fields are
};

}  // namespace procinfo
