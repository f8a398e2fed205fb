/*
 * Checks text and byte parsers for Linux process data with literal input, then runs a process
 * query against a made-up procfs tree in a temporary folder. The parser tests pin down names,
 * states, memory figures and process events on their own. The query tests build a tree, connect,
 * ask for names or instances, then change the tree and connect again to see what an old and a new
 * connection report. The last tests measure process-wide state, the open descriptors and the soft
 * file limit, so there the order of setting the limit, creating the query and counting matters.
 */
#include "procinfo/linux/proc_parsers.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "procinfo/linux/system_query.h"

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using procinfo::procfs::parseComm;
using procinfo::procfs::parsePidList;
using procinfo::procfs::parseProcEvents;
using procinfo::procfs::parseStat;
using procinfo::procfs::parseStatus;
using procinfo::procfs::processName;

// A status file as a 6.x kernel writes it, with the name and the memory lines to fill in.
std::string statusText(const std::string& escapedName, const std::string& state,
                       const std::string& vmLines, int threads, int kthread = 0, int ppid = 1) {
    // The Tgid and Pid lines read 4242 whatever folder the text is written to, so a test that
    // needs them to agree with a pid has to extend this builder. An empty vmLines leaves the
    // memory lines out altogether, which is how a zombie or a kernel thread is written.
    return "Name:\t" + escapedName + "\nUmask:\t0022\nState:\t" + state +
           "\nTgid:\t4242\nNgid:\t0\nPid:\t4242\nPPid:\t" + std::to_string(ppid) +
           "\nTracerPid:\t0\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nFDSize:\t64\nGroups:\t \n"
           "Kthread:\t" +
           std::to_string(kthread) + "\n" + vmLines + "Threads:\t" + std::to_string(threads) +
           "\nSigQ:\t0/96344\nSigPnd:\t0000000000000000\nCpus_allowed_list:\t0-14\n"
           "voluntary_ctxt_switches:\t3\nnonvoluntary_ctxt_switches:\t0\n";
}

// 15 bytes, as the kernel cuts a comm, and the longer name it was cut from.
const std::string kOddComm = "it's a\\b, c (xy";
// The full name is the 15 bytes of the comm plus 8 more, 23 in all, and begins with the comm,
// which is what lets processName accept it. The quote, backslash, comma, spaces and unbalanced
// parenthesis take awkward bytes through stat, status and cmdline alike.
const std::string kOddName = kOddComm + ") longer";

// VmRSS is deliberately not the sum of its parts: RssAnon 112 + RssFile 1520 gives 1632, which is
// the VmHWM figure, while VmRSS says 1500. A parser that added the parts or mixed up the two lines
// would therefore miss the expected resident size.
const std::string kVmLines =
    "VmPeak:\t    3056 kB\nVmSize:\t    3056 kB\nVmLck:\t       0 kB\nVmPin:\t       0 kB\n"
    "VmHWM:\t    1632 kB\nVmRSS:\t    1500 kB\nRssAnon:\t     112 kB\nRssFile:\t    1520 kB\n"
    "VmData:\t     360 kB\nVmSwap:\t       0 kB\n";

// The kB figures have to come out multiplied by 1024, so 1500 kB is 1536000 bytes. A thread count
// of 7 and a parent of 321 differ from the other numbers in the text, so a value taken from the
// wrong line shows up.
TEST(ParseStatus, ReadsMemoryInBytesThreadsAndParent) {
    auto info = parseStatus(statusText("cat", "S (sleeping)", kVmLines, 7, 0, 321));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "cat");
    EXPECT_EQ(info->residentBytes, 1500u * 1024);
    EXPECT_EQ(info->peakResidentBytes, 1632u * 1024);
    EXPECT_EQ(info->threads, 7u);
    EXPECT_EQ(info->ppid, 321);
    EXPECT_EQ(info->kthread, false);
}

TEST(ParseStatus, UndoesTheKernelsEscapesInTheName) {
    struct Case {
        std::string escaped;
        std::string name;
    };
    // The fourth case fixes the order of decoding: the file holds two backslashes and an n, the
    // pair becomes one backslash and the n stays a letter. Replacing backslash-n first would
    // wrongly produce a newline. Tabs and outer spaces are not escaped and must survive, so the
    // value cannot be trimmed.
    for (const Case& c : std::initializer_list<Case>{
             {"my (odd) prog", "my (odd) prog"},
             {"back\\\\slash", "back\\slash"},
             {"two\\nlines", "two\nlines"},
             {"\\\\n", "\\n"},
             {" lead\ttab ", " lead\ttab "},
             {"it's, a", "it's, a"},
         }) {
        auto info = parseStatus(statusText(c.escaped, "S (sleeping)", kVmLines, 1));
        ASSERT_TRUE(info) << c.escaped;
        EXPECT_EQ(info->name, c.name) << c.escaped;
    }
}

// Missing Vm lines are valid input and mean zero bytes, not a parse failure. The Threads line is
// still there and still counts.
TEST(ParseStatus, ZombieAndKernelThreadHaveNoMemory) {
    auto zombie = parseStatus(statusText("gone", "Z (zombie)", "", 1));
    ASSERT_TRUE(zombie);
    EXPECT_TRUE(procinfo::procfs::hasEnded(zombie->state));
    EXPECT_EQ(zombie->residentBytes, 0u);
    EXPECT_EQ(zombie->peakResidentBytes, 0u);
    EXPECT_EQ(zombie->threads, 1u);

    auto kernel = parseStatus(statusText("kworker/0:1", "I (idle)", "", 1, 1, 2));
    ASSERT_TRUE(kernel);
    EXPECT_EQ(kernel->kthread, true);
    EXPECT_EQ(kernel->residentBytes, 0u);
    EXPECT_EQ(kernel->ppid, 2);
}

// A missing Kthread line leaves the field without a value, which is different from false: the
// caller can tell "not a kernel thread" from "the kernel did not say" and look elsewhere, as in
// the flags that parseStat reads.
TEST(ParseStatus, OlderKernelsWithoutKthreadLine) {
    auto info = parseStatus("Name:\tbash\nPPid:\t1\nVmRSS:\t  4 kB\nThreads:\t1\n");
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->kthread.has_value());
    EXPECT_EQ(info->residentBytes, 4096u);
}

// Name and Threads are both required, and each of the last two texts lacks just one of them. A
// text cut before Threads is thus refused instead of giving a record with a thread count of zero.
TEST(ParseStatus, RejectsTextWithoutNameOrThreads) {
    EXPECT_FALSE(parseStatus(""));
    EXPECT_FALSE(parseStatus("Name:\tx\nVmRSS:\t 4 kB\n"));
    EXPECT_FALSE(parseStatus("Threads:\t1\n"));
}

// The comm may hold parentheses and spaces itself, so the fields can be counted only after the
// last closing one. Here that leaves R as state, 13514 as parent, then group, session, terminal
// and terminal group, and 4194304 as flags. Stopping at the first parenthesis would give "a" and
// shift the rest.
TEST(ParseStat, CommRunsToTheLastParenthesis) {
    auto info = parseStat(
        "13519 (a) b (c) d) R 13514 13514 5035 0 -1 4194304 100 0 0 0 0 0 0 0 20 0 1 0 91522 "
        "3129344 398 18446744073709551615 0 0\n");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->comm, "a) b (c) d");
    EXPECT_EQ(info->state, 'R');
    EXPECT_EQ(info->ppid, 13514);
    EXPECT_EQ(info->flags, 4194304u);
    EXPECT_FALSE(info->isKernelThread());
}

// The decision rests on the flag bit 0x200000, Linux's PF_KTHREAD: 2129984 is 0x208040 and has it,
// while 4227084 is 0x40800C and does not. The zombie's comm also holds a newline, so stat cannot
// be read line by line.
TEST(ParseStat, KernelThreadFlagAndZombie) {
    auto kernel = parseStat(
        "2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 1 0 0 0 20 0 1 0 15 0 0 18446744073709551615");
    ASSERT_TRUE(kernel);
    EXPECT_TRUE(kernel->isKernelThread());

    auto zombie = parseStat("77 (x\ny) Z 5 77 77 0 -1 4227084 0 0 0 0 0 0 0 0 20 0 1 0 9 0 0");
    ASSERT_TRUE(zombie);
    EXPECT_EQ(zombie->comm, "x\ny");
    EXPECT_EQ(zombie->state, 'Z');
    EXPECT_FALSE(zombie->isKernelThread());
}

// The third text has its parentheses but stops before the flags field. It must fail as a whole,
// since a record with default flags would pass for a user process.
TEST(ParseStat, RejectsBrokenText) {
    EXPECT_FALSE(parseStat(""));
    EXPECT_FALSE(parseStat("12 no parens S 1 1 1 0 -1 0"));
    EXPECT_FALSE(parseStat("12 (cut) S 1 1"));
}

// One newline at the end belongs to the file format; newlines and spaces before it are part of the
// name.
TEST(ParseComm, DropsOnlyTheTrailingNewline) {
    EXPECT_EQ(parseComm("bash\n"), "bash");
    EXPECT_EQ(parseComm("a\nb\n"), "a\nb");
    EXPECT_EQ(parseComm(" sp \n"), " sp ");
}

TEST(ProcessName, LongerArgv0ReplacesACutComm) {
    struct Case {
        std::string comm;
        std::string cmdline;
        std::string name;
    };
    // The s suffix keeps the embedded NUL bytes that separate arguments; a plain literal converted
    // to std::string would stop at the first. The longer name is taken when comm has the full 15
    // bytes and the last path part of argv[0] begins with it. In the second case "gnome-session-b"
    // is 15 bytes and a prefix of "gnome-session-binary", so the latter wins; "short-name-14c" has
    // 14 and stays.
    for (const Case& c : std::initializer_list<Case>{
             {"bash", "/bin/bash\0-l\0"s, "bash"},
             // Cut at 15: the longer base name of argv[0] is the real name.
             {"gnome-session-b", "/usr/libexec/gnome-session-binary\0--x\0"s,
              "gnome-session-binary"},
             {"gnome-session-b", "gnome-session-binary"s, "gnome-session-binary"},
             // Renamed through prctl: argv[0] no longer begins with comm.
             {"worker-thread-1", "/usr/bin/python3\0w.py\0"s, "worker-thread-1"},
             {"worker-thread-1", "/usr/bin/python3-with-a-long-name\0"s, "worker-thread-1"},
             // A shorter comm is never cut, whatever argv[0] holds.
             {"short-name-14c", "/opt/short-name-14char\0"s, "short-name-14c"},
             {"exactly15chars!", "/opt/exactly15chars!\0"s, "exactly15chars!"},
             // Zombies and kernel threads have an empty cmdline.
             {"ended-long-name", ""s, "ended-long-name"},
             {kOddComm, "/tmp/"s + kOddName + "\0"s, kOddName},
         }) {
        EXPECT_EQ(processName(c.comm, c.cmdline), c.name) << c.comm;
    }
}

// The trailing space and newline must not produce an extra entry, and an empty file is an empty
// list, not an error.
TEST(ParsePidList, ReadsChildrenFile) {
    EXPECT_EQ(parsePidList("3 4 5 6 \n"), (std::vector<int>{3, 4, 5, 6}));
    EXPECT_TRUE(parsePidList("").empty());
}

// A procfs tree in a temporary folder, with the files the query reads.
// One netlink message of the process connector, as the kernel sends it: the netlink header, the
// connector header and the event, which sits at an offset that is not 8-aligned.
std::string procEventMessage(const proc_event& event, std::uint32_t seq = 0,
                             std::uint32_t ack = 0) {
    nlmsghdr header{};
    // The length counts the two headers and the event but not the padding after them. A reader
    // walks to the next message by rounding this length up, so it has to be exact.
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + sizeof(cn_msg) + sizeof event);
    header.nlmsg_type = NLMSG_DONE;
    cn_msg connector{};
    connector.id = {CN_IDX_PROC, CN_VAL_PROC};
    connector.seq = seq;
    connector.ack = ack;
    connector.len = sizeof event;
    // The buffer is padded to the netlink alignment, so messages can be joined with + and the next
    // one starts where a reader looks for it. Zero filling also gives the padding bytes a known
    // value.
    std::string bytes(NLMSG_ALIGN(header.nlmsg_len), '\0');
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + NLMSG_HDRLEN, &connector, sizeof connector);
    // The event starts at 16 + 20 = 36, which does not suit its 8-byte timestamp. Copying bytes
    // avoids writing through a misaligned proc_event pointer, and the parser meets the same
    // offset.
    std::memcpy(bytes.data() + NLMSG_HDRLEN + sizeof connector, &event, sizeof event);
    return bytes;
}

// With pid and tgid equal the main thread made the call; with different numbers another thread
// did, and the parser is expected to report the tgid.
proc_event execEvent(int pid, int tgid) {
    proc_event e{};
    e.what = proc_event::PROC_EVENT_EXEC;
    e.event_data.exec.process_pid = pid;
    e.event_data.exec.process_tgid = tgid;
    return e;
}

proc_event commEvent(int pid, int tgid) {
    proc_event e{};
    e.what = proc_event::PROC_EVENT_COMM;
    e.event_data.comm.process_pid = pid;
    e.event_data.comm.process_tgid = tgid;
    // Seven bytes are the six letters and their NUL; the rest of the field is zero from the
    // initialisation above.
    std::memcpy(e.event_data.comm.comm, "worker", 7);
    return e;
}

// The child gets the same number as pid and tgid, so the event describes a new process and not a
// new thread.
proc_event forkEvent(int child) {
    proc_event e{};
    e.what = proc_event::PROC_EVENT_FORK;
    e.event_data.fork.parent_pid = 1;
    e.event_data.fork.parent_tgid = 1;
    e.event_data.fork.child_pid = child;
    e.event_data.fork.child_tgid = child;
    return e;
}

// An answer to a listen request travels as an event of kind NONE. Its error is 0 on success or a
// positive errno value such as EPERM, and the parser passes it on unchanged.
proc_event ackEvent(std::uint32_t error) {
    proc_event e{};
    e.what = proc_event::PROC_EVENT_NONE;
    e.event_data.ack.err = error;
    return e;
}

struct ProcEventsCase {
    const char* label;
    std::string bytes;
    // The number of our own listen request. The matching answer carries this number plus one in
    // its ack field: with 77 here an ack of 78 is ours, and 77 belongs to somebody else.
    std::uint32_t listenAck;
    std::vector<int> renamed;
    bool acked;
    std::uint32_t ackError;
};

TEST(ParseProcEvents, NamesTheProcessesThatExecOrRenameAndTellsTheAnswer) {
    const std::string exec = procEventMessage(execEvent(4711, 4711));
    // The damaged inputs show that a message is taken whole or not at all. Thirty bytes of a
    // second message end inside its connector header, so 4711 from the first is kept and 9 is not
    // reported. Dropping the last 8 bytes of a single message leaves its stated length larger than
    // the data, so nothing is reported.
    const std::vector<ProcEventsCase> cases = {
        {"exec", exec, 0, {4711}, false, 0},
        // A thread that execs takes its process's pid; a thread's rename is its process's.
        {"exec by a thread", procEventMessage(execEvent(4712, 4711)), 0, {4711}, false, 0},
        {"rename by a thread", procEventMessage(commEvent(4713, 4711)), 0, {4711}, false, 0},
        {"fork and exit change no name", procEventMessage(forkEvent(4800)), 0, {}, false, 0},
        {"several messages in one datagram",
         exec + procEventMessage(forkEvent(4800)) + procEventMessage(commEvent(9, 9)),
         0,
         {4711, 9},
         false,
         0},
        {"our answer", procEventMessage(ackEvent(0), 77, 78), 77, {}, true, 0},
        {"our answer, refused", procEventMessage(ackEvent(EPERM), 77, 78), 77, {}, true, EPERM},
        // The kernel's sequence number is its own; only the ack number tells whose answer it is.
        {"our answer, any sequence number",
         procEventMessage(ackEvent(0), 1422, 78),
         77,
         {},
         true,
         0},
        {"another listener's answer", procEventMessage(ackEvent(0), 77, 77), 77, {}, false, 0},
        {"cut short after the first message",
         exec + procEventMessage(commEvent(9, 9)).substr(0, 30),
         0,
         {4711},
         false,
         0},
        {"a length past the end", exec.substr(0, exec.size() - 8), 0, {}, false, 0},
        {"empty", "", 0, {}, false, 0},
    };
    for (const ProcEventsCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh result for each case, so that pids or an answer found in one case cannot satisfy
        // the next.
        procinfo::procfs::ProcEvents events;
        parseProcEvents(c.bytes, c.listenAck, events);
        EXPECT_EQ(events.renamed, c.renamed);
        EXPECT_EQ(events.acked, c.acked);
        EXPECT_EQ(events.ackError, c.ackError);
    }
}

// Only the id is overwritten, at the very start of the connector header; lengths and payload
// remain those of a valid exec of 4711. The empty result therefore comes from the id check and not
// from a malformed message.
TEST(ParseProcEvents, AnotherConnectorsMessageIsNotAProcessEvent) {
    std::string bytes = procEventMessage(execEvent(4711, 4711));
    cn_msg other{};
    other.id = {CN_IDX_PROC + 1, CN_VAL_PROC};
    std::memcpy(bytes.data() + NLMSG_HDRLEN, &other.id, sizeof other.id);
    procinfo::procfs::ProcEvents events;
    parseProcEvents(bytes, 0, events);
    EXPECT_TRUE(events.renamed.empty());
}

// Owns a temporary folder laid out like /proc, with one numbered folder per process, and deletes
// it when destroyed. The adding methods keep stat, status, comm and cmdline consistent with one
// another, so a query may combine them freely. Tests change the tree between queries to play the
// part of the running system.
class FakeProc {
  public:
    FakeProc() {
        // Under the test's own temporary folder ($TMPDIR), not the machine's.
        std::string pattern = (fs::temp_directory_path() / "fakeproc-XXXXXX").string();
        // mkdtemp writes the final name over the X characters in place, which is why pattern is a
        // writable string and not a constant.
        root_ = ::mkdtemp(pattern.data());
    }
    ~FakeProc() {
        std::error_code ec;
        // The error_code form is used because a destructor must not throw; a folder that cannot be
        // removed does not end the test run.
        fs::remove_all(root_, ec);
    }

    const std::string& root() const { return root_; }

    // The comm is written as given and not cut, so callers pass at most 15 bytes as the kernel
    // would. It goes raw into comm and stat but escaped into status. A zombie gets an empty
    // cmdline, state Z, no memory lines and one thread; a live process has three threads.
    void addProcess(int pid, const std::string& comm, const std::string& cmdline = {},
                    bool zombie = false) {
        fs::path dir = fs::path(root_) / std::to_string(pid);
        fs::create_directories(dir);
        write(dir / "comm", comm + "\n");
        write(dir / "cmdline", zombie ? "" : cmdline);
        write(dir / "stat", std::to_string(pid) + " (" + comm + ") " + (zombie ? "Z" : "S") +
                                " 1 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 100 0 0\n");
        write(dir / "status", statusText(escape(comm), zombie ? "Z (zombie)" : "S (sleeping)",
                                         zombie ? "" : kVmLines, zombie ? 1 : 3));
    }

    // A kernel thread can be recognised in three ways here: the flags in stat, the Kthread line in
    // status, and its parent 2. Pid 2 itself has parent 0 and does not appear among its own
    // children.
    void addKernelThread(int pid, const std::string& comm) {
        fs::path dir = fs::path(root_) / std::to_string(pid);
        fs::create_directories(dir);
        write(dir / "comm", comm + "\n");
        write(dir / "cmdline", "");
        write(dir / "stat", std::to_string(pid) + " (" + comm + ") S " + (pid == 2 ? "0" : "2") +
                                " 0 0 0 -1 2129984 0 0 0 0 0 0 0 0 20 0 1 0 15 0 0\n");
        write(dir / "status", statusText(comm, "S (sleeping)", "", 1, 1, pid == 2 ? 0 : 2));
    }

    // This is the children file of thread 2 in process 2. Whether it exists decides which source
    // of kernel threads a test exercises, so leave it out to exercise the stat flags. The text has
    // to be kept in step by hand when a kernel thread's pid changes owner.
    void setKthreaddChildren(const std::string& text) {
        fs::create_directories(fs::path(root_) / "2/task/2");
        write(fs::path(root_) / "2/task/2/children", text);
    }

    // A new process under an old pid: its folder is made before the old one goes, so that it
    // cannot get the old inode back.
    void replaceProcess(int pid, const std::string& comm) {
        fs::path dir = fs::path(root_) / std::to_string(pid);
        fs::path staged = fs::path(root_) / "staged";
        // The process must have been added before, since fs::rename throws when the folder is
        // missing.
        fs::rename(dir, staged);
        addProcess(pid, comm);
        fs::remove_all(staged);
    }

    // The same process under a new name, as after an exec or a prctl: the folder stays.
    void rename(int pid, const std::string& comm) {
        fs::path dir = fs::path(root_) / std::to_string(pid);
        // The files are truncated and rewritten, not replaced, so a descriptor already open on one
        // of them sees the new text. The cmdline is left alone, which has no effect on names
        // shorter than 15 bytes.
        write(dir / "comm", comm + "\n");
        write(dir / "stat", std::to_string(pid) + " (" + comm +
                                ") S 1 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 100 0 0\n");
        write(dir / "status", statusText(escape(comm), "S (sleeping)", kVmLines, 3));
    }

    void remove(int pid) { fs::remove_all(fs::path(root_) / std::to_string(pid)); }

  private:
    // The reverse of what parseStatus undoes: a backslash is doubled and a newline becomes
    // backslash and n. Thus a\b is stored as a\\b in status, while comm and stat receive the bytes
    // unchanged.
    static std::string escape(const std::string& comm) {
        std::string out;
        for (char c : comm) {
            if (c == '\\')
                out += "\\\\";
            else if (c == '\n')
                out += "\\n";
            else
                out += c;
        }
        return out;
    }

    static void write(const fs::path& path, const std::string& text) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the text is in place before a query can read it.
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string root_;
};

// Keeps the order of the records, so comparing with a pid list also checks that instances come in
// ascending pid order.
std::vector<int> pidsOf(const std::vector<procinfo::ProcessRecord>& records) {
    std::vector<int> pids;
    for (const auto& r : records) pids.push_back(r.pid);
    return pids;
}

// The same tree is read with kernel threads found through kthreadd's children and, where that
// file is missing, through each process's stat flags.
class LinuxProcessQueryTest : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        // Folders are made out of pid order so that the listing has to sort.
        proc.addProcess(4100, "dup", "/usr/bin/dup\0"s);
        // Four entries share the name "dup": two live processes, this tree's kernel thread 57 and
        // the zombie 999, and only 4000 and 4100 may be reported. Pids 300 and 301 share a
        // full-length comm but differ in argv[0]: the first gets the longer name, the second keeps
        // its comm because its argv[0] does not begin with it.
        proc.addKernelThread(2, "kthreadd");
        proc.addProcess(1, "init", "/sbin/init\0"s);
        proc.addProcess(4000, "dup", "dup\0-x\0"s);
        proc.addKernelThread(3, "kworker/0:0");
        proc.addKernelThread(57, "dup");
        proc.addProcess(300, kOddComm, "/tmp/"s + kOddName + "\0"s);
        proc.addProcess(301, kOddComm, "/usr/bin/elsewhere-longer-than-comm\0"s);
        proc.addProcess(999, "dup", {}, true);
        if (GetParam()) proc.setKthreaddChildren("3 57 ");
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. Callers
    // therefore have to check the pointer themselves before using it.
    std::unique_ptr<procinfo::Connection> connect(procinfo::LinuxProcessQuery& query) {
        procinfo::ConnectResult result = query.connect();
        EXPECT_TRUE(result.connection) << result.error;
        EXPECT_EQ(result.error, "");
        return std::move(result.connection);
    }

    FakeProc proc;
};

TEST_P(LinuxProcessQueryTest, ListsUserProcessesInPidOrderWithDuplicates) {
    procinfo::LinuxProcessQuery query(proc.root());
    auto conn = connect(query);
    ASSERT_TRUE(conn);
    // The zombie 999 is not running, so not listed.
    EXPECT_EQ(conn->listProcesses(),
              (std::vector<std::string>{"init", kOddName, kOddComm, "dup", "dup"}));
}

TEST_P(LinuxProcessQueryTest, InstancesByNameMatchExactlyAndSkipKernelThreads) {
    procinfo::LinuxProcessQuery query(proc.root());
    auto conn = connect(query);
    ASSERT_TRUE(conn);

    // The zombie 999 has ended: it is no instance.
    auto dups = conn->instancesByName("dup");
    // An assertion and not an expectation, because the lines after it index into the result.
    ASSERT_EQ(pidsOf(dups), (std::vector<int>{4000, 4100}));
    EXPECT_EQ(dups[0].name, "dup");
    EXPECT_EQ(dups[0].figures[procinfo::Metric::Memory], 1500u * 1024);
    EXPECT_EQ(dups[0].figures[procinfo::Metric::PeakMemory], 1632u * 1024);
    EXPECT_EQ(dups[0].figures[procinfo::Metric::Threads], 3u);

    // Lookup goes by the resolved name: 300 is found under its long name and not under the comm
    // that it shares with 301.
    EXPECT_EQ(pidsOf(conn->instancesByName(kOddName)), std::vector<int>{300});
    EXPECT_EQ(pidsOf(conn->instancesByName(kOddComm)), std::vector<int>{301});
    EXPECT_TRUE(conn->instancesByName("kworker/0:0").empty());
    EXPECT_TRUE(conn->instancesByName("kthreadd").empty());
    EXPECT_TRUE(conn->instancesByName("Dup").empty());
    EXPECT_TRUE(conn->instancesByName("dup ").empty());
    EXPECT_TRUE(conn->instancesByName("").empty());
}

TEST_P(LinuxProcessQueryTest, AConnectionListsOnceAtItsFirstQuery) {
    procinfo::LinuxProcessQuery query(proc.root());
    auto conn = connect(query);
    ASSERT_TRUE(conn);
    proc.addProcess(5000, "late");  // after connect, before the first query: seen
    EXPECT_EQ(pidsOf(conn->instancesByName("late")), std::vector<int>{5000});
    proc.addProcess(5001, "late");  // after the listing: only a new connection sees it
    EXPECT_EQ(pidsOf(conn->instancesByName("late")), std::vector<int>{5000});
    std::vector<std::string> names = conn->listProcesses();
    // Two folders named "late" exist by now, but the listing and the instance lookup answer from
    // the same stored view, so one is counted.
    EXPECT_EQ(std::count(names.begin(), names.end(), "late"), 1);

    auto next = connect(query);
    ASSERT_TRUE(next);
    EXPECT_EQ(pidsOf(next->instancesByName("late")), (std::vector<int>{5000, 5001}));
}

TEST_P(LinuxProcessQueryTest, AProcessGoneAfterTheListingGivesNoRecord) {
    procinfo::LinuxProcessQuery query(proc.root());
    auto conn = connect(query);
    ASSERT_TRUE(conn);
    ASSERT_EQ(conn->listProcesses().size(), 5u);
    proc.remove(4000);
    // The pid is still in the connection's view, but its figures are read when asked for. A folder
    // that has vanished by then is left out of the answer and does not turn into an error or a
    // record of zeros.
    EXPECT_EQ(pidsOf(conn->instancesByName("dup")), (std::vector<int>{4100}));
}

TEST_P(LinuxProcessQueryTest, APidFolderWithoutFilesIsSkipped) {
    fs::create_directories(fs::path(proc.root()) / "4500");
    procinfo::LinuxProcessQuery query(proc.root());
    auto conn = connect(query);
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->listProcesses().size(), 5u);
}

TEST_P(LinuxProcessQueryTest, AReusedPidIsReadAsTheNewProcess) {
    procinfo::LinuxProcessQuery query(proc.root());
    auto first = connect(query);
    ASSERT_TRUE(first);
    // This first question fixes the view of the older connection before the pids change hands.
    // Without it that connection would list only at the end of the test and see the new tree.
    ASSERT_EQ(first->instancesByName("dup").size(), 2u);

    proc.replaceProcess(4000, "newcomer");
    proc.replaceProcess(3, "was-kernel");  // a kernel thread's pid taken by a user process
    // With the children file in use, 3 has to leave it too, or the new user process would still be
    // taken for a kernel thread. In the other mode its rewritten stat flags suffice.
    if (GetParam()) proc.setKthreaddChildren("57 ");
    auto second = connect(query);
    ASSERT_TRUE(second);
    EXPECT_EQ(pidsOf(second->instancesByName("dup")), std::vector<int>{4100});
    EXPECT_EQ(pidsOf(second->instancesByName("newcomer")), std::vector<int>{4000});
    EXPECT_EQ(pidsOf(second->instancesByName("was-kernel")), std::vector<int>{3});
    // The older connection still stands for its own moment, whose process has ended.
    EXPECT_EQ(pidsOf(first->instancesByName("dup")), std::vector<int>{4100});
}

// A person's listing reads one file per process: the name and whether it has ended both come
// from stat, so a pid folder with a stat and nothing else is listed, and a zombie is not.
TEST_P(LinuxProcessQueryTest, AListingTakesNameAndStateFromStatAlone) {
    // What remains for 4000 is stat and cmdline, and for 999 its stat still says Z. The long name
    // of 300 is also expected, and that one can come only from its cmdline, which stays in place.
    fs::remove(fs::path(proc.root()) / "4000" / "comm");
    fs::remove(fs::path(proc.root()) / "4000" / "status");
    fs::remove(fs::path(proc.root()) / "999" / "status");
    procinfo::LinuxProcessQuery query(proc.root());
    auto conn = connect(query);
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->listProcesses(),
              (std::vector<std::string>{"init", kOddName, kOddComm, "dup", "dup"}));
}

TEST_P(LinuxProcessQueryTest, AStartedListingIsTheNextConnectionsAndTheOneAfterListsAnew) {
    procinfo::LinuxProcessQuery query(proc.root());
    EXPECT_FALSE(query.listingPending());
    // Atomic so that the callback can count from whichever thread runs it. By the time connect has
    // handed over the started listing, the count must be exactly one.
    std::atomic<int> readyCalls{0};
    ASSERT_TRUE(query.startListing([&] { ++readyCalls; }));
    EXPECT_TRUE(query.listingPending());
    auto first = connect(query);
    EXPECT_EQ(readyCalls, 1) << "told once, before its connection is taken";
    EXPECT_FALSE(query.listingPending());
    ASSERT_TRUE(first);
    const std::vector<std::string> want = {"init", kOddName, kOddComm, "dup", "dup"};
    EXPECT_EQ(first->listProcesses(), want);
    EXPECT_EQ(first->listProcesses(), want) << "one connection, one view";
    EXPECT_EQ(pidsOf(first->instancesByName("dup")), (std::vector<int>{4000, 4100}));

    proc.addProcess(5000, "late");
    auto second = connect(query);
    ASSERT_TRUE(second);
    // Pid 5000 is the highest in the tree, so a fresh listing puts it last. Reusing the already
    // taken listing would end in "dup".
    EXPECT_EQ(second->listProcesses().back(), "late");
}

// Whatever is asked while a started listing runs waits for it, and one never taken is dropped.
TEST_P(LinuxProcessQueryTest, AStartedListingNeverTakenIsDroppedSafely) {
    {
        procinfo::LinuxProcessQuery query(proc.root());
        query.startListing();
        query.setKeepFilesOpen(true);
        auto conn = connect(query);
        ASSERT_TRUE(conn);
        EXPECT_EQ(pidsOf(conn->instancesByName("dup")), (std::vector<int>{4000, 4100}));
        // Two starts in a row with no connect between them, and then the query goes out of scope.
        // The tree belongs to the fixture and outlives the query, so a listing still under way has
        // its folders until the destructor is done.
        query.startListing();
        query.startListing();
    }
    procinfo::LinuxProcessQuery unused(proc.root());
    unused.startListing();
}

// Runs each test of the suite twice: with true the children file is written, with false kernel
// threads have to be told by their stat flags. The names make a failure show which source was in
// use.
INSTANTIATE_TEST_SUITE_P(KernelThreadSource, LinuxProcessQueryTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "KthreaddChildren" : "StatFlags";
                         });

// Each call makes a new connection and asks it once, so a call stands for one listing; the
// freshness tests count listings this way. A failed connect is recorded as a test failure and
// yields an empty list.
std::vector<int> pidsNamed(procinfo::ProcessQuery& query, const std::string& name) {
    procinfo::ConnectResult result = query.connect();
    if (!result.connection) {
        ADD_FAILURE() << result.error;
        return {};
    }
    return pidsOf(result.connection->instancesByName(name));
}

// An old process is one that has been listed more often than a young one is re-read.
constexpr int kOldAfterListings = 4;

TEST(NameFreshness, AForkThatExecsIsFoundUnderItsNewNameAtTheNextListing) {
    FakeProc proc;
    proc.addProcess(6000, "bash");
    // Old processes are re-read only once in 1000 listings here, so finding the new name at the
    // second listing must come from the process still being young.
    procinfo::LinuxProcessQuery query(proc.root(), 1000);
    EXPECT_EQ(pidsNamed(query, "bash"), std::vector<int>{6000});
    proc.rename(6000, "target");
    EXPECT_EQ(pidsNamed(query, "target"), std::vector<int>{6000});
    EXPECT_TRUE(pidsNamed(query, "bash").empty());
}

TEST(NameFreshness, AnOldProcessThatLeavesANameIsNoLongerReportedUnderIt) {
    FakeProc proc;
    proc.addProcess(6000, "dup");
    proc.addProcess(6001, "dup");
    procinfo::LinuxProcessQuery query(proc.root(), 1000);
    for (int i = 0; i < kOldAfterListings; ++i)
        EXPECT_EQ(pidsNamed(query, "dup"), (std::vector<int>{6000, 6001}));
    proc.rename(6001, "other");
    EXPECT_EQ(pidsNamed(query, "dup"), std::vector<int>{6000});
    // This is the sixth listing of the query, far short of 1000, so the periodic re-read does not
    // explain why 6001 turns up under its new name.
    EXPECT_EQ(pidsNamed(query, "other"), std::vector<int>{6001});
}

TEST(NameFreshness, AnOldProcessRenamedIsFoundWithinRereadEveryListings) {
    for (int rereadEvery : {1, 4, 7}) {
        SCOPED_TRACE(rereadEvery);
        FakeProc proc;
        for (int pid = 7000; pid < 7010; ++pid) proc.addProcess(pid, "old");
        procinfo::LinuxProcessQuery query(proc.root(), rereadEvery);
        for (int i = 0; i < kOldAfterListings; ++i) ASSERT_EQ(pidsNamed(query, "old").size(), 10u);

        for (int pid = 7000; pid < 7010; ++pid) proc.rename(pid, "renamed");
        std::vector<int> found;
        // The re-reads may be spread over the listings, so no single one has to show all ten. With
        // an interval of 4, some pids may turn up at the first listing and others by the fourth,
        // but together the four must have found them all.
        for (int i = 0; i < rereadEvery; ++i) {
            std::vector<int> now = pidsNamed(query, "renamed");
            found.insert(found.end(), now.begin(), now.end());
        }
        // A pid found early is found again at later listings, so repeats are expected. They have
        // to be sorted first because unique removes only neighbouring duplicates.
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        EXPECT_EQ(found.size(), 10u);
        EXPECT_EQ(pidsNamed(query, "renamed").size(), 10u);
        EXPECT_TRUE(pidsNamed(query, "old").empty());
    }
}

TEST(NameFreshness, ByDefaultAnOldProcessRenamedIsFoundAtTheNextListing) {
    FakeProc proc;
    for (int pid = 7000; pid < 7010; ++pid) proc.addProcess(pid, "old");
    procinfo::LinuxProcessQuery query(proc.root());
    // Seven listings, so the processes are well past being young when they are renamed; the
    // default interval must still show all ten at the very next listing.
    for (int i = 0; i < kOldAfterListings + 3; ++i) ASSERT_EQ(pidsNamed(query, "old").size(), 10u);
    for (int pid = 7000; pid < 7010; ++pid) proc.rename(pid, "renamed");
    EXPECT_EQ(pidsNamed(query, "renamed").size(), 10u);
    EXPECT_TRUE(pidsNamed(query, "old").empty());
}

// Enough processes that their names are read by several threads at the first listing.
TEST(LargeTree, ListsAndQueriesEveryProcess) {
    FakeProc proc;
    std::vector<std::string> want;
    // Pids 10 to 609 are 600 processes, of which 200 are divisible by 3. The names are collected
    // in pid order, so the comparison fails if results of parallel reads are joined in the wrong
    // order. The second round repeats this with a query that has already listed the tree.
    for (int pid = 10; pid < 610; ++pid) {
        std::string name = pid % 3 == 0 ? "three" : "p" + std::to_string(pid);
        proc.addProcess(pid, name);
        want.push_back(name);
    }
    procinfo::LinuxProcessQuery query(proc.root());
    for (int round = 0; round < 2; ++round) {
        auto result = query.connect();
        ASSERT_TRUE(result.connection) << result.error;
        EXPECT_EQ(result.connection->listProcesses(), want);
        EXPECT_EQ(result.connection->instancesByName("three").size(), 200u);
        EXPECT_EQ(pidsOf(result.connection->instancesByName("p11")), std::vector<int>{11});
    }
}

TEST(LinuxProcessQueryConnect, FailsWithTheSystemsReasonWhenTheRootCannotBeRead) {
    FakeProc proc;
    std::string file = proc.root() + "/plain-file";
    std::ofstream(file) << "x";
    struct Case {
        std::string root;
        int err;
    };
    // The failure has to appear at connect and not at the first question, with the plain strerror
    // text: a missing folder gives ENOENT, a regular file in its place ENOTDIR.
    for (const Case& c :
         std::initializer_list<Case>{{proc.root() + "/missing", ENOENT}, {file, ENOTDIR}}) {
        procinfo::LinuxProcessQuery query(c.root);
        procinfo::ConnectResult result = query.connect();
        EXPECT_FALSE(result.connection) << c.root;
        EXPECT_EQ(result.error, std::strerror(c.err)) << c.root;
    }
}

// kthreadd's children file outgrows one page on a machine with many kernel threads; a kernel
// thread named past its first 4 KiB must still be known as one.
TEST(LargeTree, AChildrenFileOverFourKiBIsReadWhole) {
    FakeProc proc;
    proc.addKernelThread(2, "kthreadd");
    proc.addKernelThread(2999, "dup");
    proc.addProcess(3100, "dup");
    std::string children;
    // Each entry is four digits and a space, so the 2000 entries take 10000 bytes. Pid 2999 is the
    // last, starting at byte 9995, and would be lost by a reader that stopped after one or even
    // two pages.
    for (int pid = 1000; pid < 3000; ++pid) children += std::to_string(pid) + " ";
    ASSERT_GT(children.size(), 4096u * 2);
    proc.setKthreaddChildren(children);
    procinfo::LinuxProcessQuery query(proc.root());
    auto result = query.connect();
    ASSERT_TRUE(result.connection) << result.error;
    EXPECT_EQ(result.connection->listProcesses(), std::vector<std::string>{"dup"});
    EXPECT_EQ(pidsOf(result.connection->instancesByName("dup")), std::vector<int>{3100});
}

int openDescriptorCount() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* d = ::readdir(dir)) count += d->d_name[0] != '.' ? 1 : 0;
        ::closedir(dir);
    }
    // Reading the folder takes a descriptor of its own, which shows up in the listing and is
    // subtracted. With 0, 1 and 2 open the folder shows four entries and the result is 3.
    return count - 1;
}

// Sets the soft open-file limit for the length of a test; the hard one is left alone.
class SoftFileLimit {
  public:
    explicit SoftFileLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // Starting from the saved values keeps the hard limit as it was. The soft one can later be
        // put back without privileges, and asking for more than the hard limit makes setrlimit
        // fail, which ok() reports.
        rlimit limit = saved_;
        limit.rlim_cur = soft;
        ok_ = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }
    ~SoftFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    bool ok() const { return ok_; }

  private:
    rlimit saved_{};
    bool ok_ = false;
};

class OpenFilesTest : public testing::Test {
  protected:
    static constexpr int kProcesses = 600;
    void SetUp() override {
        for (int pid = 10; pid < 10 + kProcesses; ++pid)
            proc.addProcess(pid, pid % 3 == 0 ? "three" : "p" + std::to_string(pid));
    }
    // One tick's queries: every "three" and one other.
    void tick(procinfo::LinuxProcessQuery& query) {
        auto result = query.connect();
        ASSERT_TRUE(result.connection) << result.error;
        EXPECT_EQ(result.connection->instancesByName("three").size(), std::size_t{kProcesses / 3});
        EXPECT_EQ(pidsOf(result.connection->instancesByName("p11")), std::vector<int>{11});
    }
    FakeProc proc;
};

TEST_F(OpenFilesTest, NothingIsHeldUntilARecordingAsksAndAllIsGivenBackAfter) {
    // Counted after the tree is built and before the query exists, so any difference later on is
    // due to the query.
    const int before = openDescriptorCount();
    procinfo::LinuxProcessQuery query(proc.root());
    auto listing = query.connect();
    ASSERT_TRUE(listing.connection);
    EXPECT_EQ(listing.connection->listProcesses().size(), std::size_t{kProcesses});
    listing.connection.reset();
    tick(query);
    EXPECT_EQ(query.heldFiles(), 0);
    EXPECT_EQ(openDescriptorCount(), before);

    query.setKeepFilesOpen(true);
    tick(query);
    tick(query);
    // A tick asks about 201 processes, yet at least 600 files are held, so holding is not limited
    // to the processes asked for. The run needs a file limit with room for that many.
    EXPECT_GE(query.heldFiles(), kProcesses);
    // An exact match: the query accounts for each descriptor it keeps, and none is left open
    // beside the held ones.
    EXPECT_EQ(openDescriptorCount(), before + query.heldFiles());

    query.setKeepFilesOpen(false);
    // Files are given back by the call itself, without waiting for another query or for the
    // destructor.
    EXPECT_EQ(query.heldFiles(), 0);
    EXPECT_EQ(openDescriptorCount(), before);
    tick(query);
    EXPECT_EQ(openDescriptorCount(), before);
}

// Under a limit of 200, a quarter is 50, so the reserve is 64.
TEST_F(OpenFilesTest, HeldFilesLeaveTheReserveFree) {
    // Declared before the query, so the limit is in force while the query works and is restored
    // only after the query has been destroyed.
    SoftFileLimit limit(200);
    ASSERT_TRUE(limit.ok());
    procinfo::LinuxProcessQuery query(proc.root());
    query.setKeepFilesOpen(true);
    tick(query);
    tick(query);
    EXPECT_GT(query.heldFiles(), 0);
    // This counts the descriptors of the whole process and not just the held files: at most 136
    // may be open, which leaves 64 for the rest of the program.
    EXPECT_LE(openDescriptorCount(), 200 - 64);
}

TEST_F(OpenFilesTest, UnderAVeryLowLimitNothingIsHeldAndEveryQueryIsAnswered) {
    // A limit of 32 is smaller than the reserve of 64, so there is no budget for held files. The
    // ticks must then open and close files as they go and still find their 200 instances.
    SoftFileLimit limit(32);
    ASSERT_TRUE(limit.ok());
    procinfo::LinuxProcessQuery query(proc.root());
    query.setKeepFilesOpen(true);
    tick(query);
    tick(query);
    EXPECT_EQ(query.heldFiles(), 0);
}

// The rest of the program took what the reserve left: the held files are dropped, the tick is
// answered whole, and the budget shrinks so that the next ticks leave room.
TEST_F(OpenFilesTest, WhenDescriptorsRunOutTheHeldFilesAreDroppedAndTheTickGoesOn) {
    SoftFileLimit limit(300);
    ASSERT_TRUE(limit.ok());
    procinfo::LinuxProcessQuery query(proc.root());
    query.setKeepFilesOpen(true);
    tick(query);
    const int heldBefore = query.heldFiles();
    ASSERT_GT(heldBefore, 100);

    proc.addProcess(5000, "three");  // a new pid needs opens that find the table full
    std::vector<int> taken;
    // Opens until the table is full. The failing open ends the loop before push_back runs, so
    // errno still holds its reason; EMFILE means this process's own limit was reached and not the
    // system's.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    {
        auto result = query.connect();
        ASSERT_TRUE(result.connection) << result.error;
        EXPECT_EQ(result.connection->instancesByName("three").size(),
                  std::size_t{kProcesses / 3 + 1});
    }
    EXPECT_LT(query.heldFiles(), heldBefore);
    // The descriptors are released before the next tick, so a smaller number of held files
    // afterwards shows a reduced budget and not a table that is still full.
    for (int fd : taken) ::close(fd);
    proc.remove(5000);
    tick(query);
    // The budget is expected to fall to about half: if 200 files were held before, at most 101 may
    // be held now.
    EXPECT_LE(query.heldFiles(), heldBefore / 2 + 1);
}

// However high the limit, the held files stay within a fixed number, as each pins kernel memory.
TEST(OpenFilesCap, NoMoreThanAThousandOrSoFilesAreHeld) {
    FakeProc proc;
    for (int pid = 10; pid < 1310; ++pid) proc.addProcess(pid, pid % 2 == 0 ? "even" : "odd");
    SoftFileLimit limit(20000);
    procinfo::LinuxProcessQuery query(proc.root());
    query.setKeepFilesOpen(true);
    for (int round = 0; round < 2; ++round) {
        auto result = query.connect();
        ASSERT_TRUE(result.connection) << result.error;
        EXPECT_EQ(result.connection->instancesByName("even").size(), 650u);
    }
    EXPECT_GT(query.heldFiles(), 900);
    // There are 1300 processes, so even one file for each would pass 1024 and run into the cap.
    // The lower bound of 900 guards against passing simply because little was held.
    EXPECT_LE(query.heldFiles(), 1024);
}

}  // namespace
