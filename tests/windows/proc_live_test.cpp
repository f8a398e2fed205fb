// The Windows query against children the test starts itself, under names of its choosing.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/windows/wide_text.h"
#include "procinfo/process_query.h"
#include "tests/fixtures/temp_folder.h"
#include "tests/fixtures/windows/children.h"

namespace {

using testing_support::Child;

class LiveQueryTest : public testing::Test {
  protected:
    // Starts `count` children of `fileName`, child i with threads[i] threads.
    void start(const std::wstring& fileName, const std::vector<int>& threads) {
        // One program path serves all the children of a call, so they share a name and differ in
        // pid and thread count.
        const std::wstring program =
            testing_support::spinnerNamed(folder_.path().wstring(), fileName);
        for (int count : threads) children_.push_back(std::make_unique<Child>(program, count));
    }

    std::set<int> childPids() const {
        std::set<int> pids;
        for (const auto& child : children_) pids.insert(child->pid());
        return pids;
    }

    // May return null: an ASSERT cannot be used in a function that returns a value, so the failure
    // is only recorded here and callers assert on the result before using it.
    std::unique_ptr<procinfo::Connection> connect() {
        procinfo::ConnectResult connected = query_->connect();
        EXPECT_TRUE(connected.connection) << connected.error;
        return std::move(connected.connection);
    }

    // Declared before children_, so it is destroyed after them. The children's program lies in
    // this folder, and Windows does not delete the file of a running program.
    testing_support::TempFolder folder_;
    std::vector<std::unique_ptr<Child>> children_;
    std::unique_ptr<procinfo::ProcessQuery> query_ = procinfo::makeSystemProcessQuery();
};

TEST_F(LiveQueryTest, FindsEveryInstanceWithItsThreadsAndMemoryWhateverTheCase) {
    // Three different thread counts, so that a record with another child's figures would show.
    // They are compared as a multiset because the order of the records is not part of this test.
    start(L"TvLiveSpin.exe", {1, 3, 7});
    auto connection = connect();
    ASSERT_TRUE(connection);

    for (const char* asked : {"TvLiveSpin.exe", "tvlivespin.exe", "TVLIVESPIN.EXE"}) {
        SCOPED_TRACE(asked);
        const std::vector<procinfo::ProcessRecord> found = connection->instancesByName(asked);
        ASSERT_EQ(found.size(), 3u);
        std::multiset<std::uint32_t> threads;
        std::set<int> pids;
        for (const procinfo::ProcessRecord& r : found) {
            EXPECT_EQ(r.name, "TvLiveSpin.exe") << "the name as the system spells it";
            // Also pins the unit: a figure in KiB would stay far below 1048576 for a child this
            // small.
            EXPECT_GT(r.figures[procinfo::Metric::Memory], 1024u * 1024)
                << "each child touched a MiB";
            EXPECT_GE(r.figures[procinfo::Metric::PeakMemory], r.figures[procinfo::Metric::Memory]);
            EXPECT_NE(r.startTime, 0u);
            threads.insert(r.figures[procinfo::Metric::Threads]);
            pids.insert(r.pid);
        }
        EXPECT_EQ(threads, (std::multiset<std::uint32_t>{1, 3, 7}));
        EXPECT_EQ(pids, childPids());
    }
    EXPECT_TRUE(connection->instancesByName("TvLiveSpin").empty()) << "the whole name or none";
}

TEST_F(LiveQueryTest, ListsEveryInstanceInAStableOrder) {
    start(L"TvListSpin.exe", {1, 1});
    start(L"\u5f55\u97f3\u673a-\u00e9.exe", {2});
    // Two connections are opened over the same children, so that the order of one listing can be
    // held against the other.
    auto first = connect();
    auto second = connect();
    ASSERT_TRUE(first && second);
    const std::vector<std::string> names = first->listProcesses();
    EXPECT_EQ(std::count(names.begin(), names.end(), "TvListSpin.exe"), 2);
    const std::string chinese = app::wide::toUtf8(L"\u5f55\u97f3\u673a-\u00e9.exe");
    EXPECT_EQ(std::count(names.begin(), names.end(), chinese), 1)
        << "names are handed out as UTF-8";
    // Other tests may start programs meanwhile; the children of this one keep their places.
    const auto ours = [&](std::vector<std::string> listed) {
        // Keeps the order of what remains, which is the thing compared; sorting here would make
        // the check worthless.
        std::erase_if(listed,
                      [&](const std::string& n) { return n != "TvListSpin.exe" && n != chinese; });
        return listed;
    };
    EXPECT_EQ(ours(second->listProcesses()), ours(names));

    // Differs from the started name in the accented letter and in the extension, so folding ASCII
    // letters alone would not find it.
    const auto found = second->instancesByName(app::wide::toUtf8(L"\u5f55\u97f3\u673a-\u00c9.EXE"));
    ASSERT_EQ(found.size(), 1u) << "a non-ASCII name matches in another case too";
    EXPECT_EQ(found[0].figures[procinfo::Metric::Threads], 2u);
}

TEST_F(LiveQueryTest, AChildThatEndsAfterTheListingIsInNoLaterReading) {
    start(L"TvGoneSpin.exe", {2, 2});
    auto listing = connect();
    ASSERT_TRUE(listing);
    const auto names = listing->listProcesses();
    ASSERT_EQ(std::count(names.begin(), names.end(), "TvGoneSpin.exe"), 2);

    // Read before the child is ended, for comparison with the survivor's record.
    const int gone = children_[0]->pid();
    children_[0]->end();
    // A new connection, opened after the end, is the one that must miss the child. The listing
    // above was taken while both were running.
    auto tick = connect();
    ASSERT_TRUE(tick);
    const auto found = tick->instancesByName("TvGoneSpin.exe");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].pid, gone);
    EXPECT_EQ(found[0].pid, children_[1]->pid());

    children_[1]->end();
    // With the second child ended as well, the name gives an empty result and not an error.
    EXPECT_TRUE(connect()->instancesByName("TvGoneSpin.exe").empty());
}

TEST_F(LiveQueryTest, ANameWithNoInstanceGivesNoRecord) {
    auto connection = connect();
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->instancesByName("tessvane-no-such-program.exe").empty());
    // The idle process is listed by the system without a name, and an empty request must not match
    // it.
    EXPECT_TRUE(connection->instancesByName("").empty());
}

}  // namespace
