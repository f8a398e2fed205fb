/*
 * Checks that a program can be started detached from the raw bytes of its path, and that a failed
 * start comes back as an error code. Scripts in a temporary folder report through a marker file,
 * which the tests poll for, since the program outlives the call that started it. The tests also
 * ask the kernel whether this process has any children, so nothing else in the test program may
 * leave one behind.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "about/program_start.h"

namespace {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string; afterwards it holds the real folder name.
        std::string pattern = (fs::temp_directory_path() / "tessvane-start-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code error;
        fs::remove_all(path_, error);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

void writeFile(const fs::path& path, const std::string& text, fs::perms perms) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // and no longer open for writing before it is run.
    std::ofstream(path) << text;
    fs::permissions(path, perms);
}

// A script that writes its parent's pid, its argument count and its arguments, one a line, into
// `marker`, which appears whole or not at all.
void writeReportingScript(const fs::path& path, const fs::path& marker) {
    std::string part = marker.string() + ".part";
    writeFile(path,
              "#!/bin/sh\nprintf '%s\\n' \"$PPID\" \"$#\" \"$@\" > '" + part + "' && mv '" + part +
                  "' '" + marker.string() + "'\n",
              fs::perms::owner_all);
}

// The marker's text once the detached program has written it, or "" after some seconds.
std::string awaitText(const fs::path& marker) {
    // 500 rounds of 10 ms give about five seconds. If the marker never comes, the stream below
    // fails to open and the result is "".
    for (int i = 0; i < 500 && !fs::exists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream file(marker);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// True when this process has no child at all, running or waiting to be reaped.
bool hasNoChildren() {
    errno = 0;
    // With WNOHANG, waitpid returns 0 while a child still runs and a pid when it reaps a finished
    // one. Only -1 with ECHILD means there is no child.
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST(ProgramStartTest, StartsProgramByRawPathBytesWithNoArguments) {
    TempDir dir;
    fs::path marker = dir.path() / "started";
    // The folder name mixes bytes that are not UTF-8, a plain space and an ideographic space, so
    // decoding or splitting the path would miss the program.
    fs::path program = dir.path() / "\xff\xfe tools\u3000x" / "hardinfo2";
    writeReportingScript(program, marker);

    std::error_code error;
    ASSERT_TRUE(about::startProgramDetached(program.string(), error)) << error.message();
    EXPECT_FALSE(error);
    std::string text = awaitText(marker);
    ASSERT_FALSE(text.empty()) << "the program did not run";
    // Skips the first line, the parent's pid: "812\n0\n" leaves "0\n".
    EXPECT_EQ(text.substr(text.find('\n') + 1), "0\n") << "no arguments";
}

TEST(ProgramStartTest, StartedProgramIsNoChildOfOurs) {
    TempDir dir;
    fs::path marker = dir.path() / "started";
    writeReportingScript(dir.path() / "hardinfo2", marker);

    std::error_code error;
    ASSERT_TRUE(about::startProgramDetached((dir.path() / "hardinfo2").string(), error));
    // Asked right after the call, so a helper process used for the start must already have been
    // reaped by then.
    EXPECT_TRUE(hasNoChildren()) << "a child is left running or unreaped";
    std::string text = awaitText(marker);
    ASSERT_FALSE(text.empty()) << "the program did not run";
    // stol stops at the first line break and so reads the parent's pid, which must not be ours.
    EXPECT_NE(std::stol(text), static_cast<long>(::getpid()));
    EXPECT_TRUE(hasNoChildren()) << "the program became a zombie of ours";
}

// make runs inside the test, because the temporary folder does not exist yet when the table is
// built. It creates what the case needs and returns the path to start.
struct FailureCase {
    const char* name;
    std::function<fs::path(const fs::path& dir)> make;
    std::errc reason;
};

// googletest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgramStartFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(ProgramStartFailureTest, ReportsTheExecFailure) {
    TempDir dir;
    fs::path path = GetParam().make(dir.path());

    std::error_code error;
    EXPECT_FALSE(about::startProgramDetached(path.string(), error));
    EXPECT_EQ(error, GetParam().reason) << error.message();
    // A failed start must not leave a child behind either.
    EXPECT_TRUE(hasNoChildren());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgramStartFailureTest,
    testing::Values(FailureCase{"MissingFile", [](const fs::path& dir) { return dir / "gone"; },
                                std::errc::no_such_file_or_directory},
                    FailureCase{"Folder", [](const fs::path& dir) { return dir; },
                                std::errc::permission_denied},
                    FailureCase{"NotExecutable",
                                [](const fs::path& dir) {
                                    // Readable but without an execute bit, which exec refuses with
                                    // a permission error.
                                    writeFile(dir / "tool", "#!/bin/sh\n", fs::perms::owner_read);
                                    return dir / "tool";
                                },
                                std::errc::permission_denied},
                    FailureCase{"MissingInterpreter",
                                [](const fs::path& dir) {
                                    // The script exists and is executable, but its interpreter
                                    // does not exist. exec then reports "no such file", the same
                                    // reason as for a missing script.
                                    writeFile(dir / "tool", "#!/nonexistent/sh\n",
                                              fs::perms::owner_all);
                                    return dir / "tool";
                                },
                                std::errc::no_such_file_or_directory}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
