#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "about/linux/machine_registry.h"
#include "about/registry.h"
#include "about/sys_info.h"
#include "app/app_info.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using about::RegHandle;

constexpr const char* kMsinfoKey = "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO";
constexpr const char* kLocationKey = "SOFTWARE\\Microsoft\\Shared Tools Location";
constexpr std::uint32_t kRegBinary = 3;

struct Value {
    std::uint32_t type;
    std::string bytes;
};

// A registry held in a table, which records every call made to it.
class FakeRegistry : public about::Registry {
  public:
    struct Open {
        RegHandle root;
        std::string subKey;
        std::uint32_t options;
        std::uint32_t access;
    };

    void set(const std::string& key, const std::string& name, Value value) {
        keys_[key][name] = std::move(value);
    }
    void addKey(const std::string& key) { keys_[key]; }

    long openKey(RegHandle root, const std::string& subKey, std::uint32_t options,
                 std::uint32_t access, RegHandle& key) override {
        opens.push_back({root, subKey, options, access});
        if (root != about::kHKeyLocalMachine || !keys_.contains(subKey)) {
            key = 0xBAD;  // what a careless caller would then close
            return about::kErrorFileNotFound;
        }
        key = 100 + opens.size();
        openKeys_[key] = subKey;
        return about::kErrorSuccess;
    }

    long queryValue(RegHandle key, const std::string& name, std::uint32_t& type,
                    unsigned char* data, std::uint32_t& size) override {
        capacities.push_back(size);
        auto open = openKeys_.find(key);
        if (open == openKeys_.end()) return about::kErrorInvalidHandle;
        const auto& values = keys_[open->second];
        auto value = values.find(name);
        if (value == values.end()) return about::kErrorFileNotFound;
        std::uint32_t capacity = size;
        type = value->second.type;
        size = static_cast<std::uint32_t>(value->second.bytes.size());
        if (!data) return about::kErrorSuccess;
        if (capacity < size) return about::kErrorMoreData;
        std::copy(value->second.bytes.begin(), value->second.bytes.end(), data);
        return about::kErrorSuccess;
    }

    long closeKey(RegHandle key) override {
        closes.push_back(key);
        return openKeys_.erase(key) ? about::kErrorSuccess : about::kErrorInvalidHandle;
    }

    // Every handle handed out, or 0 for a failed open, closed exactly once.
    void expectEachOpenClosedOnce() const {
        std::vector<RegHandle> expected;
        for (std::size_t i = 0; i < opens.size(); ++i) {
            expected.push_back(keys_.contains(opens[i].subKey) ? 100 + i + 1 : 0);
        }
        EXPECT_THAT(closes, testing::UnorderedElementsAreArray(expected));
    }

    std::vector<Open> opens;
    std::vector<RegHandle> closes;
    std::vector<std::uint32_t> capacities;

  private:
    std::map<std::string, std::map<std::string, Value>> keys_;
    std::map<RegHandle, std::string> openKeys_;
};

std::string bytes(std::initializer_list<unsigned char> list) {
    return std::string(list.begin(), list.end());
}

struct LookupCase {
    const char* name;
    std::optional<Value> value;  // stored as "PATH" under the MSINFO key
    bool keyExists;
    bool result;
    std::string keyVal;
    bool throws = false;
};

void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name;
}

class GetKeyValueTest : public testing::TestWithParam<LookupCase> {};

TEST_P(GetKeyValueTest, ReadsValueAndClosesKeyOnce) {
    const LookupCase& c = GetParam();
    FakeRegistry registry;
    if (c.keyExists) registry.addKey(kMsinfoKey);
    if (c.value) registry.set(kMsinfoKey, "PATH", *c.value);

    std::string KeyVal = "on entry";
    bool result = false;
    if (c.throws) {
        EXPECT_THROW(
            about::GetKeyValue(registry, about::kHKeyLocalMachine, kMsinfoKey, "PATH", KeyVal),
            about::RegistryValueError);
    } else {
        result = about::GetKeyValue(registry, about::kHKeyLocalMachine, kMsinfoKey, "PATH", KeyVal);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(KeyVal, c.keyVal);
    }

    ASSERT_EQ(registry.opens.size(), 1u);
    EXPECT_EQ(registry.opens[0].root, about::kHKeyLocalMachine);
    EXPECT_EQ(registry.opens[0].subKey, kMsinfoKey);
    EXPECT_EQ(registry.opens[0].options, 0u);
    EXPECT_EQ(registry.opens[0].access, 0x2003Fu);
    if (c.keyExists) {
        EXPECT_THAT(registry.capacities, testing::ElementsAre(1024u));
    }
    registry.expectEachOpenClosedOnce();
}

INSTANTIATE_TEST_SUITE_P(
    Table, GetKeyValueTest,
    testing::Values(
        LookupCase{"SzWithTrailingZero",
                   Value{about::kRegSz, std::string("C:\\msinfo32.exe\0", 16)}, true, true,
                   "C:\\msinfo32.exe"},
        LookupCase{"SzWithoutTrailingZero", Value{about::kRegSz, "hardinfo"}, true, true,
                   "hardinfo"},
        LookupCase{"OnlyOneTrailingZeroTrimmed", Value{about::kRegSz, std::string("ab\0\0", 4)},
                   true, true, std::string("ab\0", 3)},
        LookupCase{"SzOfOneZeroByte", Value{about::kRegSz, std::string(1, '\0')}, true, true, ""},
        LookupCase{"SzOfExactly1024Bytes", Value{about::kRegSz, std::string(1023, 'x') + '\0'},
                   true, true, std::string(1023, 'x')},
        LookupCase{"LongerThan1024Bytes", Value{about::kRegSz, std::string(1025, 'x')}, true, false,
                   ""},
        LookupCase{"DwordLittleEndian", Value{about::kRegDword, bytes({0x87, 0xD6, 0x12, 0x00})},
                   true, true, "1234567"},
        LookupCase{"DwordLowByteZero", Value{about::kRegDword, bytes({0x00, 0x01, 0x00, 0x00})},
                   true, true, "256"},
        LookupCase{"DwordAllOnes", Value{about::kRegDword, bytes({0xFF, 0xFF, 0xFF, 0xFF})}, true,
                   true, "4294967295"},
        LookupCase{"DwordZero", Value{about::kRegDword, bytes({0, 0, 0, 0})}, true, true, "0"},
        LookupCase{"OtherTypeKeepsEntryText", Value{kRegBinary, bytes({1, 2, 3})}, true, true,
                   "on entry"},
        LookupCase{"NoDataBytes", Value{about::kRegSz, ""}, true, false, "", true},
        LookupCase{"NoDataBytesOfOtherType", Value{kRegBinary, ""}, true, false, "", true},
        LookupCase{"MissingValue", std::nullopt, true, false, ""},
        LookupCase{"MissingKey", std::nullopt, false, false, ""}),
    [](const testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tessvane-about-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    const fs::path& path() const { return path_; }

    fs::path write(const fs::path& name, const std::string& text, fs::perms perms) const {
        fs::path file = path_ / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
        fs::permissions(file, perms);
        return file;
    }
    // A script that records its start by creating `marker`.
    fs::path writeMarkerScript(const fs::path& name, const fs::path& marker) const {
        return write(name, "#!/bin/sh\necho started > '" + marker.string() + "'\n",
                     fs::perms::owner_all);
    }

  private:
    fs::path path_;
};

// Runs a program path without a shell and waits for it, so its effects are visible on return.
bool spawnAndWait(const std::string& commandLine) {
    if (commandLine.empty()) return false;
    std::vector<char*> argv{const_cast<char*>(commandLine.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, commandLine.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return true;
}

struct Message {
    std::string text;
    std::string caption;
};

// StartSysInfo's services over a fake registry, recording what it asks of them.
struct SysInfoHarness {
    FakeRegistry registry;
    std::set<std::string> existingFiles;
    bool runResult = true;
    std::vector<std::string> runs;
    std::vector<std::string> fileChecks;
    std::vector<Message> messages;
    std::function<bool(const std::string&)> run = [this](const std::string& commandLine) {
        runs.push_back(commandLine);
        return runResult && !commandLine.empty();
    };
    std::function<bool(const std::string&)> fileExists = [this](const std::string& path) {
        fileChecks.push_back(path);
        return existingFiles.contains(path);
    };

    void start() {
        about::StartSysInfo({
            registry,
            run,
            fileExists,
            [this](const std::string& text, const std::string& caption) {
                messages.push_back({text, caption});
            },
        });
    }

    void expectUnavailableOnce() const {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, "System Information Is Unavailable At This Time");
        EXPECT_EQ(messages[0].caption, app::applicationTitle());
    }
};

TEST(StartSysInfoTest, FirstValueStartsTheProgramItNames) {
    TempDir dir;
    fs::path marker = dir.path() / "started";
    fs::path script = dir.writeMarkerScript("sysinfo.sh", marker);

    SysInfoHarness h;
    h.registry.set(kMsinfoKey, "PATH", {about::kRegSz, script.string() + '\0'});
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
    h.registry.set(kMsinfoKey, "PATH", {kRegBinary, bytes({1, 2})});
    h.run = spawnAndWait;
    h.start();
    h.expectUnavailableOnce();
}

struct StartCase {
    const char* name;
    std::optional<Value> pathValue;
    std::optional<Value> msinfoValue;
    std::set<std::string> existingFiles;
    bool runResult;
    std::vector<std::string> runs;
    bool message;
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class StartSysInfoTableTest : public testing::TestWithParam<StartCase> {};

TEST_P(StartSysInfoTableTest, StartsOrShowsMessage) {
    const StartCase& c = GetParam();
    SysInfoHarness h;
    if (c.pathValue) h.registry.set(kMsinfoKey, "PATH", *c.pathValue);
    if (c.msinfoValue) h.registry.set(kLocationKey, "MSINFO", *c.msinfoValue);
    h.existingFiles = c.existingFiles;
    h.runResult = c.runResult;
    h.start();

    EXPECT_EQ(h.runs, c.runs);
    if (c.message) {
        h.expectUnavailableOnce();
    } else {
        EXPECT_TRUE(h.messages.empty());
    }
    h.registry.expectEachOpenClosedOnce();
}

const Value kTools{about::kRegSz, std::string("C:\\Tools\0", 9)};
const std::string kToolsProgram = "C:\\Tools\\MSINFO32.EXE";

INSTANTIATE_TEST_SUITE_P(
    Table, StartSysInfoTableTest,
    testing::Values(
        StartCase{"SecondValueWithProgram",
                  std::nullopt,
                  kTools,
                  {kToolsProgram},
                  true,
                  {kToolsProgram},
                  false},
        StartCase{"SecondValueWithoutProgram", std::nullopt, kTools, {"C:\\Tools"}, true, {}, true},
        StartCase{"SecondValueProgramFailsToStart",
                  std::nullopt,
                  kTools,
                  {kToolsProgram},
                  false,
                  {kToolsProgram},
                  true},
        StartCase{"NeitherValue", std::nullopt, std::nullopt, {}, true, {}, true},
        StartCase{"FirstValueOfOtherTypeRunsEmptyText",
                  Value{kRegBinary, bytes({1, 2})},
                  kTools,
                  {kToolsProgram},
                  true,
                  {""},
                  true},
        StartCase{"FirstValueFailsToStartNoFallback",
                  Value{about::kRegSz, "gone"},
                  kTools,
                  {kToolsProgram},
                  false,
                  {"gone"},
                  true},
        StartCase{"FirstValueWithoutDataNoFallback",
                  Value{about::kRegSz, ""},
                  kTools,
                  {kToolsProgram},
                  true,
                  {},
                  true},
        StartCase{"SecondValueWithoutData",
                  std::nullopt,
                  Value{about::kRegSz, ""},
                  {"\\MSINFO32.EXE"},
                  true,
                  {},
                  true},
        StartCase{"SecondValueTooLong",
                  std::nullopt,
                  Value{about::kRegSz, std::string(2000, 'x')},
                  {"\\MSINFO32.EXE"},
                  true,
                  {},
                  true}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST(StartSysInfoTest, RunTimeErrorsOfServicesShowMessage) {
    SysInfoHarness launchThrows;
    launchThrows.registry.set(kMsinfoKey, "PATH", {about::kRegSz, "x"});
    launchThrows.run = [](const std::string&) -> bool { throw std::runtime_error("no start"); };
    launchThrows.start();
    launchThrows.expectUnavailableOnce();

    SysInfoHarness searchThrows;
    searchThrows.registry.set(kLocationKey, "MSINFO", kTools);
    searchThrows.fileExists = [](const std::string&) -> bool {
        throw fs::filesystem_error("search", std::make_error_code(std::errc::io_error));
    };
    searchThrows.start();
    searchThrows.expectUnavailableOnce();
    EXPECT_TRUE(searchThrows.runs.empty());
}

TEST(FileExistsTest, FindsFilesOnly) {
    TempDir dir;
    fs::path file = dir.write("MSINFO32.EXE", "", fs::perms::owner_read);
    EXPECT_TRUE(about::fileExists(file.string()));
    EXPECT_FALSE(about::fileExists(dir.path().string()));
    EXPECT_FALSE(about::fileExists((dir.path() / "missing").string()));
}

TEST(SysInfoProgramSearchTest, TakesFirstPreferredExecutableOnSearchPath) {
    TempDir dir;
    fs::path a = dir.path() / "a", b = dir.path() / "b", c = dir.path() / "c";
    dir.write("a/hardinfo", "", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(b / "hardinfo");
    dir.write("b/kinfocenter", "", fs::perms::owner_all);
    dir.write("c/hardinfo", "", fs::perms::owner_all);

    std::string searchPath = a.string() + ":" + b.string() + ":" + c.string();
    EXPECT_EQ(about::findSysInfoProgram(searchPath), (c / "hardinfo").string())
        << "a preferred program anywhere on the path wins over a later one";
    EXPECT_EQ(about::findSysInfoProgram(a.string() + ":" + b.string()),
              (b / "kinfocenter").string())
        << "non-executable files and directories are skipped";
    EXPECT_EQ(about::findSysInfoProgram(a.string()), std::nullopt);
    EXPECT_EQ(about::findSysInfoProgram(""), std::nullopt);
    EXPECT_EQ(about::findSysInfoProgram(":" + c.string() + "/"), (c / "hardinfo").string());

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
    EXPECT_EQ(KeyVal, "");
    EXPECT_FALSE(
        about::GetKeyValue(registry, about::kHKeyLocalMachine, kMsinfoKey, "MSINFO", KeyVal));
    EXPECT_FALSE(about::GetKeyValue(registry, 0x80000001, kMsinfoKey, "PATH", KeyVal));

    about::MachineRegistry empty((dir.path() / "nothing").string());
    EXPECT_FALSE(about::GetKeyValue(empty, about::kHKeyLocalMachine, kMsinfoKey, "PATH", KeyVal));
}

TEST(MachineRegistryTest, FollowsWindowsBufferAndHandleRules) {
    TempDir dir;
    fs::path program = dir.write("hardinfo", "", fs::perms::owner_all);
    about::MachineRegistry registry(dir.path().string());
    const auto needed = static_cast<std::uint32_t>(program.string().size() + 1);

    RegHandle key = 0;
    ASSERT_EQ(registry.openKey(about::kHKeyLocalMachine, kMsinfoKey, 0, about::kKeyAccess, key),
              about::kErrorSuccess);
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    EXPECT_EQ(registry.queryValue(key, "PATH", type, nullptr, size), about::kErrorSuccess);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(type, about::kRegSz);

    std::vector<unsigned char> small(4, 0xAA);
    size = 4;
    EXPECT_EQ(registry.queryValue(key, "PATH", type, small.data(), size), about::kErrorMoreData);
    EXPECT_EQ(size, needed);
    EXPECT_THAT(small, testing::Each(0xAA));

    std::vector<unsigned char> buffer(needed);
    size = needed;
    EXPECT_EQ(registry.queryValue(key, "PATH", type, buffer.data(), size), about::kErrorSuccess);
    EXPECT_EQ(buffer.back(), 0) << "a string value carries its terminating zero";

    EXPECT_EQ(registry.closeKey(key), about::kErrorSuccess);
    EXPECT_EQ(registry.closeKey(key), about::kErrorInvalidHandle);
    EXPECT_EQ(registry.queryValue(key, "PATH", type, buffer.data(), size),
              about::kErrorInvalidHandle);
    EXPECT_EQ(registry.closeKey(0), about::kErrorInvalidHandle);
}

// The value is the path itself, so the launcher can start it as one file, whatever its folder's
// name holds.
TEST(MachineRegistryTest, ProgramPathComesBackByteForByte) {
    for (const char* folder :
         {"sys info", "a\"b c", "evil\u3000x", "tab\tand\rreturn", "\xff\xfe"}) {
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

    std::vector<Message> messages;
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
