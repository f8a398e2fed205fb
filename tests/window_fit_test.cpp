#include <gtest/gtest.h>

#include <string>

#include "monitor/window_fit.h"

namespace {

using monitor::WindowBox;

const WindowBox kScreen{0, 0, 1920, 1080};

struct BesideCase {
    std::string name;
    WindowBox main;
    int width;
    int height;
    WindowBox available;
    WindowBox expected;
};

class BesideTest : public testing::TestWithParam<BesideCase> {};

// Beside the main window where the screen has room, to its right first; never past the screen's
// edges, and never larger than it: the size asked for may be a default or one kept from a larger
// screen.
TEST_P(BesideTest, OpensBesideTheMainWindowAndInsideTheScreen) {
    const BesideCase& c = GetParam();
    const WindowBox box = monitor::besideWindow(c.main, c.width, c.height, c.available, 8);
    EXPECT_EQ(box, c.expected) << box.left << "," << box.top << " " << box.width << "x"
                               << box.height;
    EXPECT_GE(box.left, c.available.left);
    EXPECT_GE(box.top, c.available.top);
    EXPECT_LE(box.right(), c.available.right());
    EXPECT_LE(box.bottom(), c.available.bottom());
}

INSTANTIATE_TEST_SUITE_P(
    Screens, BesideTest,
    testing::Values(
        BesideCase{"Right", {100, 50, 600, 400}, 900, 560, kScreen, {708, 50, 900, 560}},
        BesideCase{"Left", {1200, 50, 600, 400}, 900, 560, kScreen, {292, 50, 900, 560}},
        BesideCase{"NeitherAgainstTheRightEdge", {500, 50, 900, 400}, 900, 560, kScreen,
                   {1020, 50, 900, 560}},
        BesideCase{"LowKeptOnTheScreen", {100, 900, 600, 150}, 900, 560, kScreen,
                   {708, 520, 900, 560}},
        BesideCase{"LargerThanTheScreen", {0, 0, 100, 100}, 3000, 2000, kScreen,
                   {0, 0, 1920, 1080}},
        // The default size on a 1,024 × 768 screen, and on an 800 × 600 one under a panel.
        BesideCase{"DefaultOnANarrowScreen", {0, 0, 484, 348}, monitor::kChartWidth,
                   monitor::kChartHeight, {0, 0, 1024, 768}, {0, 0, 1024, 640}},
        BesideCase{"DefaultUnderAPanel", {0, 27, 484, 348}, monitor::kChartWidth,
                   monitor::kChartHeight, {0, 27, 800, 573}, {0, 27, 800, 573}},
        // A second screen right of the first, its free area starting at 1,920.
        BesideCase{"OnASecondScreen", {2000, 100, 484, 348}, 1100, 640, {1920, 0, 1280, 1024},
                   {2100, 100, 1100, 640}},
        BesideCase{"OnASecondScreenTooNarrow", {2700, 100, 484, 348}, 1100, 640,
                   {1920, 0, 1280, 1024}, {2100, 100, 1100, 640}}),
    [](const testing::TestParamInfo<BesideCase>& info) { return info.param.name; });

struct FitCase {
    std::string name;
    WindowBox wanted;
    WindowBox expected;
};

class FitTest : public testing::TestWithParam<FitCase> {};

// A window opened on its own (the chart of a record) at its default or kept size.
TEST_P(FitTest, IsMovedAndShrunkIntoTheScreen) {
    const FitCase& c = GetParam();
    EXPECT_EQ(monitor::fitInside(c.wanted, {0, 27, 800, 573}), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FitTest,
    testing::Values(FitCase{"Fits", {10, 40, 600, 400}, {10, 40, 600, 400}},
                    FitCase{"TooWide", {0, 0, 1100, 400}, {0, 27, 800, 400}},
                    FitCase{"TooTall", {100, 100, 600, 900}, {100, 27, 600, 573}},
                    FitCase{"HangingOffTheRight", {500, 100, 600, 400}, {200, 100, 600, 400}},
                    FitCase{"AboveAndLeftOfTheScreen", {-50, -50, 600, 400}, {0, 27, 600, 400}}),
    [](const testing::TestParamInfo<FitCase>& info) { return info.param.name; });

}  // namespace
