/*
 * Tests the system information lookup on Linux with real files, permissions and child processes.
 * StartSysInfo reads a program path from a registry and hands it to a runner, and a message
 * callback reports failure. The registry is either a fake filled by the test or a MachineRegistry,
 * which answers from the programs found on a search path. Scripts that create a marker file prove
 * that a program really ran.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "about/linux/machine_registry.h"
#include "about/registry.h"
#include "about/sys_info.h"
#include "tests/fixtures/fake_registry.h"
#include "tests/fixtures/temp_folder.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the child the
// test's own environment.
extern char** environ;

// Linux's view of the registry, and the lookup starting real programs through it.
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

class TempDir : public TempFolder {
  public:
    // Hides the base class's write, hence the qualified call inside. Permissions are set after the
    // file exists and replace whatever the umask left, so a test gets exactly the bits it asks
    // for.
    fs::path write(const fs::path& name, const std::string& text, fs::perms perms) const {
        fs::path file = TempFolder::write(name, text);
        fs::permissions(file, perms);
        return file;
    }
    // A script that records its start by creating `marker`.
    fs::path writeMarkerScript(const fs::path& name, const fs::path& marker) const {
        // The single quotes let the marker path contain spaces, but a single quote in the path
        // itself would break the script. The execute bit in owner_all is needed for it to be
        // spawned directly.
        return write(name, "#!/bin/sh\necho started > '" + marker.string() + "'\n",
                     fs::perms::owner_all);
    }
};

// Runs a program path without a shell and waits for it, so its effects are visible on return.
bool spawnAndWait(const std::string& commandLine) {
    if (commandLine.empty()) return false;
    // The whole string becomes argv[0] with no splitting at spaces, so a path with spaces still
    // names one file, and arguments cannot be passed this way.
    std::vector<char*> argv{const_cast<char*>(commandLine.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, commandLine.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    // Without this wait a test could look for the marker before the script has written it. The
    // exit status is ignored: true means only that the child was started.
    waitpid(pid, &status, 0);
    return true;
}

TEST(StartSysInfoTest, FirstValueStartsTheProgramItNames) {
    TempDir dir;
    fs::path marker = dir.path() / "started";
    fs::path script = dir.writeMarkerScript("sysinfo.sh", marker);

    SysInfoHarness h;
    // The appended zero makes the terminator part of the stored data, as is usual for Windows
    // string values.
    h.registry.set(kMsinfoKey, "PATH", {about::kRegSz, script.string() + '\0'});
    // Present so that the test can show it goes unused: a single open means this second key was
    // not consulted.
    h.registry.set(kLocationKey, "MSINFO", {about::kRegSz, "C:\\Tools"});
    h.run = spawnAndWait;
    h.start();

    EXPECT_TRUE(fs::exists(marker));
    EXPECT_TRUE(h.messages.empty());
    ASSERT_EQ(h.registry.opens.size(), 1u) << "the second value is read only as a fallback";
    h.registry.expectEachOpenClosedOnce();
}

TEST(StartSysInfoTest, SpawnedEmptyCommandLineShowsMessage) {
    SysInfoHarness h;
    // The value exists but is binary instead of a string, and no fallback is set. Should an empty
    // command line reach spawnAndWait, it returns false before spawning anything.
    h.registry.set(kMsinfoKey, "PATH", {kRegBinary, bytes({1, 2})});
    h.run = spawnAndWait;
    h.start();
    h.expectUnavailableOnce();
}

TEST(SysInfoProgramSearchTest, TakesFirstPreferredExecutableOnSearchPath) {
    TempDir dir;
    // Folder a holds a hardinfo that is not executable, b a directory of that name beside a
    // runnable kinfocenter, and c a runnable hardinfo.
    fs::path a = dir.path() / "a", b = dir.path() / "b", c = dir.path() / "c";
    dir.write("a/hardinfo", "", fs::perms::owner_read | fs::perms::owner_write);
    // Directories usually carry execute bits too, so checking permissions alone would take this
    // for a program.
    fs::create_directories(b / "hardinfo");
    dir.write("b/kinfocenter", "", fs::perms::owner_all);
    dir.write("c/hardinfo", "", fs::perms::owner_all);

    std::string searchPath = a.string() + ":" + b.string() + ":" + c.string();
    // Preference between names outranks the order of folders: c/hardinfo wins although b, with
    // kinfocenter, comes earlier on the path.
    EXPECT_EQ(about::findSysInfoProgram(searchPath), (c / "hardinfo").string())
        << "a preferred program anywhere on the path wins over a later one";
    EXPECT_EQ(about::findSysInfoProgram(a.string() + ":" + b.string()),
              (b / "kinfocenter").string())
        << "non-executable files and directories are skipped";
    EXPECT_EQ(about::findSysInfoProgram(a.string()), std::nullopt);
    EXPECT_EQ(about::findSysInfoProgram(""), std::nullopt);
    // The leading colon makes an empty entry, which must not stop the search, and the trailing
    // slash must not be doubled in the result.
    EXPECT_EQ(about::findSysInfoProgram(":" + c.string() + "/"), (c / "hardinfo").string());

    // Names the same folder c as seen from the working directory. It holds a runnable program, yet
    // a relative entry must yield nothing, since its meaning changes with the working directory.
    fs::path relative = fs::relative(c);
    ASSERT_FALSE(relative.is_absolute());
    EXPECT_EQ(about::findSysInfoProgram(relative.string()), std::nullopt);
}

TEST(MachineRegistryTest, PresentsOnlyTheProgramPathValue) {
    TempDir dir;
    fs::path program = dir.write("bin/lshw-gtk", "", fs::perms::owner_all);
    about::MachineRegistry registry((dir.path() / "bin").string());

    std::string KeyVal;
    EXPECT_TRUE(about::GetKeyValue(registry, about::kHKeyLocalMachine, kMsinfoKey, "PATH", KeyVal));
    EXPECT_EQ(KeyVal, program.string());
    EXPECT_TRUE(about::GetKeyValue(registry, about::kHKeyLocalMachine,
                                   "software\\microsoft\\shared tools\\msinfo", "Path", KeyVal))
        << "key and value names ignore case";

    EXPECT_FALSE(
        about::GetKeyValue(registry, about::kHKeyLocalMachine, kLocationKey, "MSINFO", KeyVal));
    // The earlier lookups left a path in KeyVal. A failed lookup must clear it, or a caller could
    // start a stale program.
    EXPECT_EQ(KeyVal, "");
    EXPECT_FALSE(
        about::GetKeyValue(registry, about::kHKeyLocalMachine, kMsinfoKey, "MSINFO", KeyVal));
    EXPECT_FALSE(about::GetKeyValue(registry, 0x80000001, kMsinfoKey, "PATH", KeyVal));

    // The folder does not exist, so no program is found and the value is absent rather than an
    // empty string.
    about::MachineRegistry empty((dir.path() / "nothing").string());
    EXPECT_FALSE(about::GetKeyValue(empty, about::kHKeyLocalMachine, kMsinfoKey, "PATH", KeyVal));
}

TEST(MachineRegistryTest, FollowsWindowsBufferAndHandleRules) {
    TempDir dir;
    fs::path program = dir.write("hardinfo", "", fs::perms::owner_all);
    about::MachineRegistry registry(dir.path().string());
    // Sizes count the terminating zero: a path of 20 bytes needs 21.
    const auto needed = static_cast<std::uint32_t>(program.string().size() + 1);

    RegHandle key = 0;
    ASSERT_EQ(registry.openKey(about::kHKeyLocalMachine, kMsinfoKey, 0, about::kKeyAccess, key),
              about::kErrorSuccess);
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // A null buffer asks only for type and size, and succeeds even though size came in as 0.
    EXPECT_EQ(registry.queryValue(key, "PATH", type, nullptr, size), about::kErrorSuccess);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(type, about::kRegSz);

    // The filler byte makes any write visible. Four bytes are always too few, as "/hardinfo" alone
    // takes nine, and the call must report the needed size without copying a part.
    std::vector<unsigned char> small(4, 0xAA);
    size = 4;
    EXPECT_EQ(registry.queryValue(key, "PATH", type, small.data(), size), about::kErrorMoreData);
    EXPECT_EQ(size, needed);
    EXPECT_THAT(small, testing::Each(0xAA));

    std::vector<unsigned char> buffer(needed);
    // size is both input and output: the room in the buffer going in, the length of the value
    // coming back.
    size = needed;
    EXPECT_EQ(registry.queryValue(key, "PATH", type, buffer.data(), size), about::kErrorSuccess);
    EXPECT_EQ(buffer.back(), 0) << "a string value carries its terminating zero";

    // Closing ends the handle's life, so a second close and a query through it must both be
    // refused, as must the handle 0.
    EXPECT_EQ(registry.closeKey(key), about::kErrorSuccess);
    EXPECT_EQ(registry.closeKey(key), about::kErrorInvalidHandle);
    EXPECT_EQ(registry.queryValue(key, "PATH", type, buffer.data(), size),
              about::kErrorInvalidHandle);
    EXPECT_EQ(registry.closeKey(0), about::kErrorInvalidHandle);
}

// The value is the path itself, so the launcher can start it as one file, whatever its folder's
// name holds.
TEST(MachineRegistryTest, ProgramPathComesBackByteForByte) {
    // Linux allows any byte in a file name except the slash and zero. The last name is not valid
    // UTF-8, so converting the path between encodings could alter it.
    for (const char* folder :
         {"sys info", "a\"b c", "evil\u3000x", "tab\tand\rreturn", "\xff\xfe"}) {
        // PrintToString escapes unprintable bytes, which keeps the failure message readable.
        SCOPED_TRACE(testing::PrintToString(std::string(folder)));
        TempDir dir;
        fs::path program = dir.write(fs::path(folder) / "hardinfo2", "", fs::perms::owner_all);
        about::MachineRegistry registry(program.parent_path().string());

        std::string KeyVal;
        EXPECT_TRUE(
            about::GetKeyValue(registry, about::kHKeyLocalMachine, kMsinfoKey, "PATH", KeyVal));
        EXPECT_EQ(KeyVal, program.string());
    }
}

TEST(MachineRegistryTest, StartSysInfoStartsProgramFoundOnSearchPath) {
    TempDir dir;
    fs::path marker = dir.path() / "started";
    dir.writeMarkerScript("bin/hardinfo", marker);
    about::MachineRegistry registry((dir.path() / "bin").string());

    // Both runs below share this list. It must be empty after the first, so that one entry at the
    // end proves the second run reported exactly once.
    std::vector<Message> messages;
    // Here the real parts work together: the registry finds the script on the search path,
    // StartSysInfo reads its path as the PATH value, and spawnAndWait runs it before the marker is
    // checked.
    about::StartSysInfo({registry, spawnAndWait, about::fileExists,
                         [&](const std::string& text, const std::string& caption) {
                             messages.push_back({text, caption});
                         }});
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_TRUE(messages.empty());

    about::MachineRegistry empty((dir.path() / "nothing").string());
    about::StartSysInfo({empty, spawnAndWait, about::fileExists,
                         [&](const std::string& text, const std::string& caption) {
                             messages.push_back({text, caption});
                         }});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, about::kSysInfoUnavailable);
}

}  // namespace
