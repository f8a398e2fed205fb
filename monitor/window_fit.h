#pragma once

namespace monitor {

// A window's place and size on a screen, in pixels; for a window, its frame's.
struct WindowBox {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int right() const { return left + width; }  // just past its last column
    int bottom() const { return top + height; }
    bool operator==(const WindowBox&) const = default;
};

// The chart window as it first opens, and the gap it keeps from the monitor window beside it, at
// 96 dots per inch.
inline constexpr int kChartWidth = 1100;
inline constexpr int kChartHeight = 640;
inline constexpr int kBesideGap = 8;

// `wanted` moved and, where it is larger, shrunk into `available` (a screen's free area): a window
// never opens hanging off its screen, whatever size it was given or kept.
WindowBox fitInside(const WindowBox& wanted, const WindowBox& available);

// Where a window of `width` × `height` opens beside `main` on a screen whose free area is
// `available`: to its right where it fits, else to its left, else against the screen's right
// edge; its top at the main window's; never larger than the screen.
WindowBox besideWindow(const WindowBox& main, int width, int height, const WindowBox& available,
                       int gap);

}  // namespace monitor
