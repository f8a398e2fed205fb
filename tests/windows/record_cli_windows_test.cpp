// tessvane-record.exe itself, recording children of the tests' own spinner.

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/app_info.h"
#include "app/windows/wide_text.h"
#include "monitor/text_encoding.h"
#include "tests/fixtures/temp_folder.h"
#include "tests/fixtures/windows/children.h"

namespace {

using testing_support::Child;

// Runs the recorder with `arguments` and returns its exit status, its output ignored.
DWORD runRecorder(const std::wstring& arguments) {
    const std::wstring program =
        app::wide::fromUtf8(app::executableFolder()) + L"\\..\\tessvane-record.exe";
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &started))
        return 1000 + GetLastError();
    WaitForSingleObject(started.hProcess, 60000);
    DWORD status = 999;
    GetExitCodeProcess(started.hProcess, &status);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return status;
}

std::vector<std::string> rows(const std::string& text) {
    std::vector<std::string> out;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\r', begin)) != std::string::npos; begin = end + 1)
        out.push_back(text.substr(begin, end - begin));
    EXPECT_EQ(begin, text.size()) << "every row ends with a carriage return";
    return out;
}

TEST(RecordCliWindowsTest, ThreeSamplesOfTwoChildrenGiveTheRecordLayoutOfLinux) {
    testing_support::TempFolder folder;
    const std::wstring program =
        testing_support::spinnerNamed(folder.path().wstring(), L"TvRec.exe");
    Child a(program, 2);
    Child b(program, 5);
    const std::filesystem::path record = folder.path() / "record.csv";

    ASSERT_EQ(runRecorder(L"tvrec.exe -m rss,threads,peak -i 1 --samples 3 -o \"" +
                          record.wstring() + L"\""),
              0u);

    std::ifstream in(record, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF") << "no byte-order mark";
    const std::vector<std::string> lines = rows(text);
    ASSERT_EQ(lines.size(), 4u) << "a header and three rows";

    // The header in the ANSI code page, as the window on Linux writes it in the locale's set.
    const std::string header =
        monitor::encodeText("时间,tvrec.exe(内存使用),tvrec.exe(线程计数),tvrec.exe(内存高峰),",
                            app::systemCodeset())
            .value();
    EXPECT_EQ(lines[0], header);

    for (int row = 1; row <= 3; ++row) {
        SCOPED_TRACE(lines[row]);
        std::vector<std::string> cells;
        std::size_t begin = 0;
        for (std::size_t end; (end = lines[row].find(',', begin)) != std::string::npos;
             begin = end + 1)
            cells.push_back(lines[row].substr(begin, end - begin));
        EXPECT_EQ(begin, lines[row].size()) << "every cell ends with a comma";
        ASSERT_EQ(cells.size(), 7u) << "the seconds, then three figures per instance";
        EXPECT_EQ(cells[0], std::to_string(row));
        // Instances come in pid order, each with memory in KiB, its threads and its peak.
        const bool aFirst = a.pid() < b.pid();
        EXPECT_EQ(cells[2], aFirst ? "2" : "5");
        EXPECT_EQ(cells[5], aFirst ? "5" : "2");
        for (int memory : {1, 3, 4, 6}) EXPECT_GT(std::stod(cells[memory]), 1024.0);
    }
}

TEST(RecordCliWindowsTest, AMissingFolderIsRefusedBeforeRecording) {
    testing_support::TempFolder folder;
    const std::filesystem::path record = folder.path() / "missing" / "record.csv";
    EXPECT_EQ(runRecorder(L"tvrec.exe -n 1 -o \"" + record.wstring() + L"\""), 2u);
    EXPECT_FALSE(std::filesystem::exists(record));
}

struct DeviceCase {
    const char* name;
    std::wstring output;  // as the -o argument; "<folder>" stands for the test's folder
};

class DeviceTest : public testing::TestWithParam<DeviceCase> {};

// A device opens as a file but keeps nothing: a record written there, and its journal, could
// never be saved. It is refused at the start, before any journal is made.
TEST_P(DeviceTest, ADeviceAsTheRecordIsABadArgument) {
    testing_support::TempFolder folder;
    std::wstring output = GetParam().output;
    if (const std::size_t at = output.find(L"<folder>"); at != std::wstring::npos)
        output.replace(at, 8, folder.path().wstring());
    // Journals go under the test's folder, where the test can see that none was made.
    const std::wstring journals = (folder.path() / "appdata").wstring();
    std::filesystem::create_directory(journals);
    ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", journals.c_str()));
    const DWORD status = runRecorder(L"tvrec.exe -n 1 -i 1 -o \"" + output + L"\"");
    SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
    EXPECT_EQ(status, 2u);
    EXPECT_TRUE(std::filesystem::is_empty(journals)) << "a journal was made";
}

INSTANTIATE_TEST_SUITE_P(
    Names, DeviceTest,
    testing::Values(DeviceCase{"Con", L"CON"}, DeviceCase{"NulInAFolder", L"<folder>\\nul"},
                    DeviceCase{"PrnWithAnExtension", L"<folder>\\Prn.csv"},
                    DeviceCase{"AuxWithTwoExtensions", L"aux.tar.gz"},
                    DeviceCase{"Com1", L"<folder>\\COM1.csv"}, DeviceCase{"Lpt9", L"lpt9"},
                    DeviceCase{"TrailingSpace", L"<folder>\\con .csv"},
                    DeviceCase{"ForwardSlash", L"<folder>/NUL.txt"},
                    DeviceCase{"DeviceNamespace", L"\\\\.\\C:\\x.csv"},
                    // A colon after the name opens the device too, and so does "NUL:.csv".
                    DeviceCase{"NulColonInAFolder", L"<folder>\\NUL:"},
                    DeviceCase{"BareNulColon", L"NUL:"}, DeviceCase{"ConColon", L"CON:"},
                    DeviceCase{"LowercaseCom9Colon", L"<folder>\\com9:"},
                    DeviceCase{"Lpt1ColonWithAnExtension", L"<folder>\\LPT1:.csv"},
                    DeviceCase{"AuxSpaceAndColons", L"<folder>/Aux ::"}),
    [](const testing::TestParamInfo<DeviceCase>& info) { return std::string(info.param.name); });

// Names that only look like devices are files.
TEST(RecordCliWindowsTest, NamesLikeDevicesAreFiles) {
    testing_support::TempFolder folder;
    for (const wchar_t* name : {L"CON1.csv", L"COM10.csv", L"console.csv", L"xNUL.csv"}) {
        const std::filesystem::path record = folder.path() / name;
        EXPECT_EQ(runRecorder(L"nosuchprocess.exe -n 1 -i 1 -o \"" + record.wstring() + L"\""), 0u)
            << record.string();
        EXPECT_TRUE(std::filesystem::exists(record)) << record.string();
    }
}

}  // namespace
