/*
 * Starts real tvspinner processes and shells, then checks that what a procinfo connection reports
 * about them matches the pids, names and thread counts the tests already know. The LiveTest
 * fixture owns a temporary folder of symlinks and the children started through them, while
 * ChangingChild supplies a process that takes a new name on demand. A test sets up its processes,
 * waits for them to say "ready", connects through a query object and asks that connection for
 * names or records. State that outlives a connection sits in the query, so several tests connect
 * repeatedly to one query. Tests that depend on process events skip themselves where the query
 * reports none.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "procinfo/linux/system_query.h"
#include "procinfo/process_query.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A tvspinner child started through `path`, which becomes its argv[0]; it is killed and reaped
// when this goes.
class Child {
  public:
    Child(const std::string& path, int threads) : threads_(threads) {
        int fds[2];
        // Both ends close on exec, so the child keeps only the copy that the dup2 action puts on
        // its standard output, and children started later inherit neither end.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::string count = std::to_string(threads);
        char* argv[] = {const_cast<char*>(path.c_str()), count.data(), nullptr};
        // posix_spawn returns an error number and may leave the pid unspecified on failure, so it
        // is put back to -1, the value that stop() treats as nothing to kill.
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The parent's write end is already closed here, so a child that dies before answering
        // gives end of file at once instead of using up the timeout.
        if (pid_ > 0) ready_ = waitForReady(fds[0]);
        ::close(fds[0]);
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int pid() const { return pid_; }
    int threads() const { return threads_; }
    bool ready() const { return ready_; }

    // Can be called repeatedly: the first call resets the pid to -1, so the destructor never
    // signals a pid the system may have given to another process. waitpid returns only after the
    // child is reaped, so not even a zombie is left in /proc.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    // Reads byte by byte up to the first newline: "ready\n" adds five characters and then compares
    // equal. The 10000 ms limit applies to each byte, not to the whole line. A timeout, end of
    // file, an error or 16 characters without a newline all give false.
    static bool waitForReady(int fd) {
        std::string line;
        char c = 0;
        pollfd p{fd, POLLIN, 0};
        while (line.size() < 16 && ::poll(&p, 1, 10000) == 1 && ::read(fd, &c, 1) == 1) {
            if (c == '\n') return line == "ready";
            line += c;
        }
        return false;
    }

    int pid_ = -1;
    int threads_;
    bool ready_ = false;
};

// Names of the children's own, so that tests running side by side never see each other's.
class LiveTest : public testing::Test {
  protected:
    void SetUp() override {
        // Under the test's own temporary folder ($TMPDIR), not the machine's.
        std::string pattern = (fs::temp_directory_path() / "proclive-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        // The pid keeps names unique among running test processes and short: with pid 12345,
        // "tvl12345" fits well within the 15 bytes of comm.
        tag_ = std::to_string(::getpid());
    }
    void TearDown() override {
        // Destroying the Child objects kills and reaps them before their symlinks are removed. The
        // error_code overload below keeps a failed removal from throwing out of the teardown.
        children_.clear();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // A symlink to tvspinner named `name`: an exec'd symlink takes its base name for comm.
    std::string link(const std::string& name) {
        fs::path path = fs::path(dir_) / name;
        // This throws if the name already exists, so a test may link each name only once and start
        // several children through the returned path.
        fs::create_symlink(TVSPINNER_PATH, path);
        return path.string();
    }

    // The reference stays valid when more children are started, because the vector holds pointers
    // and only those move when it grows. A child that isn't ready is recorded as a failure but
    // still returned, so callers check HasFailure() afterwards.
    Child& start(const std::string& path, int threads) {
        children_.push_back(std::make_unique<Child>(path, threads));
        Child& child = *children_.back();
        EXPECT_TRUE(child.ready()) << path;
        return child;
    }

    // ASSERT macros need a function returning void, so failures are only recorded here and the
    // result may be null; callers must test it before use.
    std::unique_ptr<procinfo::Connection> connect(procinfo::ProcessQuery& query) {
        procinfo::ConnectResult result = query.connect();
        EXPECT_TRUE(result.connection) << result.error;
        EXPECT_EQ(result.error, "");
        return std::move(result.connection);
    }

    std::string dir_;
    std::string tag_;
    std::vector<std::unique_ptr<Child>> children_;
};

// Keeps the order and any duplicates of the records, so comparing the result with a list of pids
// checks both.
std::vector<int> pidsOf(const std::vector<procinfo::ProcessRecord>& records) {
    std::vector<int> pids;
    for (const auto& r : records) pids.push_back(r.pid);
    return pids;
}

TEST_F(LiveTest, ListsAndQueriesEveryInstanceOfItsChildren) {
    const std::string common = "tvl" + tag_;
    // Quote, backslash, comma, space and longer than the 15 bytes comm keeps.
    const std::string odd = "tv it's a\\b, c (" + tag_ + ") long";
    // The fixed text before the tag is already 16 bytes, so comm alone can never hold this name.
    ASSERT_GT(odd.size(), 15u);

    std::string commonPath = link(common);
    // The map is ordered by pid, so the list built from it expects records in ascending pid order,
    // whatever order the children started in.
    std::map<int, int> wantThreads;
    for (int threads : {1, 3, 5}) {
        Child& c = start(commonPath, threads);
        wantThreads[c.pid()] = c.threads();
    }
    Child& oddChild = start(link(odd), 2);
    ASSERT_FALSE(HasFailure());

    auto query = procinfo::makeSystemProcessQuery();
    auto conn = connect(*query);
    ASSERT_TRUE(conn);

    std::vector<std::string> names = conn->listProcesses();
    // The listing has one entry per process, not per distinct name: three children sharing a name
    // give three entries.
    EXPECT_EQ(std::count(names.begin(), names.end(), common), 3);
    EXPECT_EQ(std::count(names.begin(), names.end(), odd), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), odd.substr(0, 15)), 0);

    std::vector<procinfo::ProcessRecord> records = conn->instancesByName(common);
    std::vector<int> want;
    for (auto [pid, threads] : wantThreads) want.push_back(pid);
    ASSERT_EQ(pidsOf(records), want);
    for (const auto& r : records) {
        EXPECT_EQ(r.name, common);
        EXPECT_GT(r.figures[procinfo::Metric::Memory], 0u) << r.pid;
        EXPECT_GE(r.figures[procinfo::Metric::PeakMemory], r.figures[procinfo::Metric::Memory])
            << r.pid;
        // The counts 1, 3 and 5 all differ, so figures attached to the wrong pid would show up
        // here.
        EXPECT_EQ(r.figures[procinfo::Metric::Threads],
                  static_cast<std::uint32_t>(wantThreads[r.pid]))
            << r.pid;
    }

    std::vector<procinfo::ProcessRecord> oddRecords = conn->instancesByName(odd);
    ASSERT_EQ(pidsOf(oddRecords), std::vector<int>{oddChild.pid()});
    EXPECT_EQ(oddRecords[0].name, odd);
    EXPECT_GT(oddRecords[0].figures[procinfo::Metric::Memory], 0u);
    EXPECT_EQ(oddRecords[0].figures[procinfo::Metric::Threads], 2u);
    EXPECT_TRUE(conn->instancesByName(odd.substr(0, 15)).empty());
}

// The child is killed and reaped at one of three moments: right after connect (the connection has
// not listed yet), after the listing, and after a previous connection read its status and kept the
// file open.
TEST_F(LiveTest, AChildKilledBeforeTheQueryGivesNoRecordAndNoError) {
    enum class Moment { AfterConnect, AfterListing, AfterEarlierQuery };
    for (Moment moment : {Moment::AfterConnect, Moment::AfterListing, Moment::AfterEarlierQuery}) {
        SCOPED_TRACE(static_cast<int>(moment));
        // Survivors of earlier rounds live until TearDown, so a shared name would add them to this
        // round's counts, and link() would throw on the second use.
        const std::string name = "tvk" + tag_ + "-" + std::to_string(static_cast<int>(moment));
        std::string path = link(name);
        Child& victim = start(path, 2);
        Child& survivor = start(path, 1);
        ASSERT_FALSE(HasFailure());

        procinfo::LinuxProcessQuery query;
        // The earlier connection ends with this block, so only what the query itself retains can
        // reach the next connection.
        if (moment == Moment::AfterEarlierQuery) {
            auto earlier = connect(query);
            ASSERT_TRUE(earlier);
            ASSERT_EQ(earlier->instancesByName(name).size(), 2u);
        }
        auto conn = connect(query);
        ASSERT_TRUE(conn);
        if (moment != Moment::AfterConnect) {
            std::vector<std::string> names = conn->listProcesses();
            ASSERT_EQ(std::count(names.begin(), names.end(), name), 2);
        }
        // Saved for the failure message, because stop() resets the pid to -1.
        const int victimPid = victim.pid();
        victim.stop();

        std::vector<procinfo::ProcessRecord> records = conn->instancesByName(name);
        ASSERT_EQ(pidsOf(records), std::vector<int>{survivor.pid()}) << "killed " << victimPid;
        EXPECT_GT(records[0].figures[procinfo::Metric::Memory], 0u);

        // A fresh connection from the same query must not bring the dead pid back from retained
        // state.
        auto after = connect(query);
        ASSERT_TRUE(after);
        EXPECT_EQ(pidsOf(after->instancesByName(name)), std::vector<int>{survivor.pid()});
    }
}

// A shell that waits for a line on its standard input, then execs `path` (a tvspinner) or writes
// `newName` to its own comm, as a rename by prctl would, and says "ready" once done.
class ChangingChild {
  public:
    enum class Change { Exec, Rename };

    // Doesn't wait for the shell to start: a line sent early stays in the pipe until the shell
    // reads it.
    ChangingChild(Change change, const std::string& target) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // The argument after the script becomes $0, here the target. In the exec case the process
        // keeps its pid and standard output, and the new program itself prints "ready". In the
        // rename case a built-in printf lets the shell open /proc/self/comm itself, so it renames
        // itself, and the last read keeps it alive.
        const std::string script = change == Change::Exec
                                       ? "read line; exec \"$0\" 1"
                                       : "read line; printf %s \"$0\" > /proc/self/comm; "
                                         "echo ready; read more";
        char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                        const_cast<char*>(script.c_str()), const_cast<char*>(target.c_str()),
                        nullptr};
        if (posix_spawn(&pid_, "/bin/sh", &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~ChangingChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (toChild_ >= 0) ::close(toChild_);
        if (fromChild_ >= 0) ::close(fromChild_);
    }
    ChangingChild(const ChangingChild&) = delete;
    ChangingChild& operator=(const ChangingChild&) = delete;

    int pid() const { return pid_; }

    // True once the child has changed its name.
    bool change() {
        // Meant for one call: in the rename script a second line would satisfy the last read and
        // let the shell exit. The reply is sent only after the exec or the write to comm, so true
        // means the new name is in place.
        if (::write(toChild_, "go\n", 3) != 3) return false;
        std::string line;
        char c = 0;
        pollfd p{fromChild_, POLLIN, 0};
        while (line.size() < 16 && ::poll(&p, 1, 10000) == 1 && ::read(fromChild_, &c, 1) == 1) {
            if (c == '\n') return line == "ready";
            line += c;
        }
        return false;
    }

  private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

struct NameChangeCase {
    const char* label;
    ChangingChild::Change change;
    procinfo::LinuxProcessQuery::NameEvents events;
    bool keepFiles;
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw bytes
// of the struct.
void PrintTo(const NameChangeCase& c, std::ostream* os) {
    *os << c.label;
}

class NameChangeTest : public LiveTest, public testing::WithParamInterface<NameChangeCase> {
  protected:
    // One tick is one short-lived connection, gone on return. A failed connect is already recorded
    // as a failure and gives an empty list.
    std::vector<int> tick(procinfo::ProcessQuery& query, const std::string& name) {
        auto conn = connect(query);
        return conn ? pidsOf(conn->instancesByName(name)) : std::vector<int>{};
    }
};

// The process is old to the query when it changes (several listings have read it under the
// shell's name), so only a fresh read of its name, or an event that names it, can find it.
TEST_P(NameChangeTest, APidThatTakesAWatchedNameIsFoundAtTheNextTick) {
    const NameChangeCase& c = GetParam();
    const std::string name = "tvx" + tag_ + (c.change == ChangingChild::Change::Exec ? "e" : "r");
    // Exec needs the path of a symlink whose base name is the watched name, while a rename writes
    // the bare name.
    const std::string target = c.change == ChangingChild::Change::Exec ? link(name) : name;
    ChangingChild child(c.change, target);
    ASSERT_GT(child.pid(), 0);

    procinfo::LinuxProcessQuery query("/proc", procinfo::LinuxProcessQuery::kDefaultRereadEvery,
                                      c.events);
    query.setKeepFilesOpen(c.keepFiles);
    // Only the cases that rely on events are skipped. The case that keeps no files runs
    // regardless.
    if (c.keepFiles && c.events == procinfo::LinuxProcessQuery::NameEvents::WhereAvailable &&
        !query.namesByEvents())
        GTEST_SKIP() << "no process events here: they need CAP_NET_ADMIN in the first namespaces";
    for (int round = 0; round < 4; ++round) EXPECT_EQ(tick(query, name), std::vector<int>{});

    ASSERT_TRUE(child.change());
    EXPECT_EQ(tick(query, name), std::vector<int>{child.pid()});
    // The second tick checks that the process stays found when nothing has changed since the
    // first.
    EXPECT_EQ(tick(query, name), std::vector<int>{child.pid()});
}

INSTANTIATE_TEST_SUITE_P(
    ReadOrEvents, NameChangeTest,
    testing::Values(NameChangeCase{"ExecByEvents", ChangingChild::Change::Exec,
                                   procinfo::LinuxProcessQuery::NameEvents::WhereAvailable, true},
                    NameChangeCase{"RenameByEvents", ChangingChild::Change::Rename,
                                   procinfo::LinuxProcessQuery::NameEvents::WhereAvailable, true},
                    NameChangeCase{"ExecReadingNamesFilesKept", ChangingChild::Change::Exec,
                                   procinfo::LinuxProcessQuery::NameEvents::Never, true},
                    NameChangeCase{"RenameReadingNamesFilesKept", ChangingChild::Change::Rename,
                                   procinfo::LinuxProcessQuery::NameEvents::Never, true},
                    NameChangeCase{"ExecReadingNamesNoFilesKept", ChangingChild::Change::Exec,
                                   procinfo::LinuxProcessQuery::NameEvents::WhereAvailable, false}),
    [](const testing::TestParamInfo<NameChangeCase>& info) { return info.param.label; });

// With the events a tick holds the status files of its matches and nothing for names; without
// them it holds a name file per process as the budget allows. Either way it finds the same.
TEST_F(LiveTest, WithProcessEventsATickHoldsOnlyItsMatchesStatus) {
    const std::string name = "tvh" + tag_;
    const std::string path = link(name);
    const int a = start(path, 1).pid();
    const int b = start(path, 2).pid();
    ASSERT_FALSE(HasFailure());

    procinfo::LinuxProcessQuery byEvents;
    byEvents.setKeepFilesOpen(true);
    if (!byEvents.namesByEvents())
        GTEST_SKIP() << "no process events here: they need CAP_NET_ADMIN in the first namespaces";
    procinfo::LinuxProcessQuery byReading("/proc", 1,
                                          procinfo::LinuxProcessQuery::NameEvents::Never);
    byReading.setKeepFilesOpen(true);
    EXPECT_FALSE(byReading.namesByEvents());
    for (int round = 0; round < 3; ++round) {
        for (procinfo::LinuxProcessQuery* query : {&byEvents, &byReading}) {
            auto conn = connect(*query);
            ASSERT_TRUE(conn);
            EXPECT_EQ(pidsOf(conn->instancesByName(name)), (std::vector<int>{a, b}));
        }
    }
    EXPECT_EQ(byEvents.heldFiles(), 2);
    // How many more files are held depends on the machine's processes and the budget, so only a
    // lower bound is checked.
    EXPECT_GT(byReading.heldFiles(), 2);
}

// TESSVANE_PROC_EVENTS=0 turns the events off for a whole program, as where they misbehave.
TEST(ProcessEvents, TheSettingTurnsThemOff) {
    // The probe shows that events work here, so their absence further down can only come from the
    // setting.
    procinfo::LinuxProcessQuery probe;
    probe.setKeepFilesOpen(true);
    if (!probe.namesByEvents())
        GTEST_SKIP() << "no process events here: they need CAP_NET_ADMIN in the first namespaces";
    ::setenv("TESSVANE_PROC_EVENTS", "0", 1);
    procinfo::LinuxProcessQuery query;
    query.setKeepFilesOpen(true);
    ::unsetenv("TESSVANE_PROC_EVENTS");
    // The variable is already unset, yet events stay off: the choice made when keeping files was
    // switched on holds until it is switched off and on again, as the next lines do.
    EXPECT_FALSE(query.namesByEvents());
    query.setKeepFilesOpen(false);
    query.setKeepFilesOpen(true);
    EXPECT_TRUE(query.namesByEvents());
}

}  // namespace
