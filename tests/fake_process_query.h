#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "procinfo/process_query.h"

namespace testing_support {

// A process table the test sets; every connect() sees it as it is at that moment. Names list
// in the order they were inserted.
class FakeQuery : public procinfo::ProcessQuery {
  public:
    std::vector<procinfo::ProcessRecord> table;
    std::string failure;  // when set, connect() fails with this reason
    int connects = 0;
    bool keepFilesOpen = false;  // as the last setKeepFilesOpen() set it

    void add(const std::string& name, std::uint64_t kib, std::uint32_t threads) {
        table.push_back(
            {int(table.size()) + 100, name, kib * 1024, kib * 2048, threads, 5000 + table.size()});
    }

    procinfo::ConnectResult connect() override {
        ++connects;
        if (!failure.empty()) return {nullptr, failure};
        return {std::make_unique<Snapshot>(table), {}};
    }

    void setKeepFilesOpen(bool keep) override { keepFilesOpen = keep; }

  private:
    struct Snapshot : procinfo::Connection {
        explicit Snapshot(std::vector<procinfo::ProcessRecord> t) : table(std::move(t)) {}
        std::vector<std::string> listProcesses() override {
            std::vector<std::string> names;
            for (const auto& record : table) names.push_back(record.name);
            return names;
        }
        std::vector<procinfo::ProcessRecord> instancesByName(std::string_view name) override {
            std::vector<procinfo::ProcessRecord> found;
            for (const auto& record : table)
                if (record.name == name) found.push_back(record);
            return found;
        }
        std::vector<procinfo::ProcessRecord> table;
    };
};

}  // namespace testing_support
