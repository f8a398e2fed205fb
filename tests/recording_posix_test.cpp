#include "monitor/recording.h"

#include <gtest/gtest.h>

namespace {

// Folders as POSIX writes them; windows/text_paths_test.cpp has the same with drive letters.
TEST(RecordFilePathTest, FallsBackToTestCsvBesideTheExecutable) {
    EXPECT_EQ(monitor::recordFilePath("", "/opt/tv"), "/opt/tv/test.csv");
    EXPECT_EQ(monitor::recordFilePath("", "/"), "/test.csv");
    EXPECT_EQ(monitor::recordFilePath("/tmp/x.csv", "/opt/tv"), "/tmp/x.csv");
}

}  // namespace
