#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "monitor/record_table.h"
#include "monitor/recording_session.h"
#include "tests/fixtures/files.h"
#include "tests/fixtures/temp_folder.h"

namespace {

using monitor::TableSave;
using testing_support::readAll;
using testing_support::writeFile;

// A table of one row of one instance, as the saves write it.
const std::string kTable = monitor::tableText([] {
    monitor::TableRecording table;
    table.names = {{"w", {monitor::Metric::Memory}}};
    table.startedAt = 1766656800;
    table.rows = [](const std::function<void(const monitor::Row&)>& onRow) {
        monitor::InstanceFigures one{7, 1, {}};
        one.figures[monitor::Metric::Memory] = 4096;
        onRow(monitor::Row{5, {{one}}});
    };
    return table;
}());

TableSave saveTableBeside(const std::string& record, monitor::Overwrite overwrite =
                                                         monitor::Overwrite::Allowed) {
    const std::vector<std::string> pieces{kTable};
    return monitor::saveTable(record, {true, {}}, monitor::TableRecording{}, overwrite, {},
                              &pieces, {});
}

// What the table's name held before the save: `before` (none: nothing), and whether the table
// takes its place or goes beside it.
struct PlaceCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    bool readOnly;  // the file at the table's name may not be written
    std::string tableAt;
};

class TablePlaceTest : public testing::TestWithParam<PlaceCase> {};

// The table replaces only a table written before; a file of the user's (notes, a read-only
// table) stays as it was, and the table goes beside it under the first free name, and says so.
TEST_P(TablePlaceTest, ReplacesOnlyATableAndGoesBesideAnythingElse) {
    const PlaceCase& c = GetParam();
    testing_support::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    for (const auto& [name, bytes] : c.files) ASSERT_TRUE(writeFile(dir / name, bytes));
    const std::string wanted = dir / "a.instances.csv";
    if (c.readOnly)
        std::filesystem::permissions(wanted, std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::group_read |
                                                 std::filesystem::perms::others_read);
    const TableSave table = saveTableBeside(dir / "a.csv");
    ASSERT_EQ(table.kind, TableSave::Kind::Written) << table.error;
    EXPECT_EQ(table.path, dir / c.tableAt);
    EXPECT_EQ(readAll(dir / c.tableAt), kTable);
    for (const auto& [name, bytes] : c.files)
        if (dir / name != table.path) {
            EXPECT_EQ(readAll(dir / name), bytes) << name;
        }
    const bool beside = c.tableAt != "a.instances.csv";
    EXPECT_EQ(table.displaced, beside ? wanted : std::string());
    const std::string told = monitor::tableSaveProblem(table, [](std::string_view s) {
        return std::string(s);
    });
    if (beside) {
        EXPECT_NE(told.find("“" + wanted + "”不是本程序写下的表格"), std::string::npos) << told;
        EXPECT_NE(told.find("“" + table.path + "”"), std::string::npos) << told;
    } else {
        EXPECT_EQ(told, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, TablePlaceTest,
    testing::Values(
        PlaceCase{"Free", {}, false, "a.instances.csv"},
        PlaceCase{"AnEarlierTable", {{"a.instances.csv", kTable + kTable.substr(3)}}, false,
                  "a.instances.csv"},
        PlaceCase{"TheUsersNotes", {{"a.instances.csv", "my notes\r\n"}}, false,
                  "a.instances-2.csv"},
        PlaceCase{"AnEmptyFile", {{"a.instances.csv", ""}}, false, "a.instances-2.csv"},
        PlaceCase{"AReadOnlyTable", {{"a.instances.csv", kTable}}, true, "a.instances-2.csv"},
        PlaceCase{"NotesBesideNotes",
                  {{"a.instances.csv", "my notes\r\n"}, {"a.instances-2.csv", "more\r\n"}},
                  false, "a.instances-3.csv"}),
    [](const testing::TestParamInfo<PlaceCase>& info) { return info.param.name; });

// A recovery that went beside a newer record never replaces a table either: its table takes a
// free name.
TEST(TablePlace, WithNoOverwritingEvenATableStays) {
    testing_support::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(writeFile(dir / "a.instances.csv", kTable));
    const TableSave table = saveTableBeside(dir / "a.csv", monitor::Overwrite::Never);
    ASSERT_EQ(table.kind, TableSave::Kind::Written) << table.error;
    EXPECT_EQ(table.path, dir / "a.instances-2.csv");
}

// A table that could not be written leaves no table of the recording before beside the record
// that replaced that recording's; a file of the user's there stays.
TEST(TablePlace, AFailedTableLeavesNoEarlierTableBeside) {
    for (const bool earlierIsTable : {true, false}) {
        testing_support::TempFolder dir;
        ASSERT_TRUE(dir.ok());
        const std::string earlier = earlierIsTable ? kTable : "my notes\r\n";
        ASSERT_TRUE(writeFile(dir / "a.instances.csv", earlier));
        const std::vector<std::string> none;
        const TableSave table =
            monitor::saveTable(dir / "a.csv", {true, {}}, monitor::TableRecording{},
                               monitor::Overwrite::Allowed, {}, &none, "内存不足");
        EXPECT_EQ(table.kind, TableSave::Kind::Failed);
        EXPECT_EQ(std::filesystem::exists(dir / "a.instances.csv"), !earlierIsTable)
            << earlierIsTable;
    }
}

}  // namespace
