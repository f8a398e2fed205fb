/*
 * Checks how a registry value is read and how the system information program is chosen from two
 * such values, with a fake registry in place of a real one. The first table calls GetKeyValue
 * directly; the second runs the whole start through a harness that records the runs and messages.
 * Both tables end by checking that every opened key was closed once, on failing paths too. The
 * remaining tests cover services that throw and the real file check.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "about/registry.h"
#include "about/sys_info.h"
#include "tests/fixtures/fake_registry.h"
#include "tests/fixtures/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// One stored value and what reading it must give. Without a value, keyExists separates a key that
// lacks the value from a key that is missing.
struct LookupCase {
    const char* name;
    std::optional<Value> value;  // stored as "PATH" under the MSINFO key
    bool keyExists;
    bool result;
    std::string keyVal;
    // When set, the call must throw, and result and keyVal are not compared.
    bool throws = false;
};

void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name;
}

class GetKeyValueTest : public testing::TestWithParam<LookupCase> {};

TEST_P(GetKeyValueTest, ReadsValueAndClosesKeyOnce) {
    const LookupCase& c = GetParam();
    FakeRegistry registry;
    // Adds the bare key, so a row without a value tests a missing value and not a missing key.
    if (c.keyExists) registry.addKey(kMsinfoKey);
    if (c.value) registry.set(kMsinfoKey, "PATH", *c.value);

    // A text the call could not produce by itself, so the rows can tell an output that was cleared
    // from one that was left alone.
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

    // The key is opened once in every row, even when the open fails.
    ASSERT_EQ(registry.opens.size(), 1u);
    EXPECT_EQ(registry.opens[0].root, about::kHKeyLocalMachine);
    EXPECT_EQ(registry.opens[0].subKey, kMsinfoKey);
    EXPECT_EQ(registry.opens[0].options, 0u);
    EXPECT_EQ(registry.opens[0].access, 0x2003Fu);
    if (c.keyExists) {
        // The value is asked for once with room for 1024 bytes, whatever is stored; there is no
        // second try with a larger buffer.
        EXPECT_THAT(registry.capacities, testing::ElementsAre(1024u));
    }
    // Also reached after the rows that throw, so the key must be closed on the way out of an
    // exception.
    registry.expectEachOpenClosedOnce();
}

// Text loses one trailing zero at most: "ab\0\0" keeps three bytes. 1023 characters and a zero
// just fill the 1024 bytes, while 1025 bytes fail and clear the output. A DWORD is read low byte
// first and printed unsigned: 87 D6 12 00 is 0x0012D687, or 1234567. Another type succeeds but
// leaves the output as it was, and a value without data throws whatever its type. Strings holding
// zeros are given a length, since a literal would otherwise end at the first one.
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

// The two stored values, the files that exist and the result of a run go in; the expected runs and
// whether the message appears come out.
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
    // The first value is a complete command; the second, under another key, is a folder to which
    // the program name is added.
    if (c.pathValue) h.registry.set(kMsinfoKey, "PATH", *c.pathValue);
    if (c.msinfoValue) h.registry.set(kLocationKey, "MSINFO", *c.msinfoValue);
    h.existingFiles = c.existingFiles;
    h.runResult = c.runResult;
    h.start();

    // Compares the whole list, so an extra attempt fails the test as much as a missing one.
    EXPECT_EQ(h.runs, c.runs);
    if (c.message) {
        h.expectUnavailableOnce();
    } else {
        EXPECT_TRUE(h.messages.empty());
    }
    h.registry.expectEachOpenClosedOnce();
}

// Nine bytes: the eight of C:\Tools and the trailing zero, which must be trimmed before the
// program name is added, or the path would not match kToolsProgram.
const Value kTools{about::kRegSz, std::string("C:\\Tools\0", 9)};
const std::string kToolsProgram = "C:\\Tools\\MSINFO32.EXE";

// The second value counts only when the first is missing. A first value that can be read is run
// without looking for the file, so "gone" is tried although it does not exist, and neither a
// failed run nor a value without data falls back to the second. The folder from the second value
// must hold the program before it is run. Its last two rows offer "\MSINFO32.EXE", the path an
// empty folder text would give, to prove that a failed read is not used as a folder.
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

// An exception from starting the program or from searching for it must not leave the call, but end
// in the one message. filesystem_error derives from runtime_error, so both throws are run-time
// errors.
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
    // A search that threw must not be followed by a run.
    EXPECT_TRUE(searchThrows.runs.empty());
}

// A folder exists on disk but must not count as a file, while an empty file does.
TEST(FileExistsTest, FindsFilesOnly) {
    TempFolder dir;
    fs::path file = dir.write("MSINFO32.EXE", "");
    EXPECT_TRUE(about::fileExists(file.string()));
    EXPECT_FALSE(about::fileExists(dir.path().string()));
    EXPECT_FALSE(about::fileExists((dir.path() / "missing").string()));
}

}  // namespace
