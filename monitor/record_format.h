#pragma once

#include <string_view>

// The record file's format, written by the record text and read back by the reader.
namespace monitor {

// The header row's first cell, over the elapsed seconds.
inline constexpr std::string_view kTimeCell = "时间";
// Every cell, the last of a row included, is followed by a comma.
inline constexpr char kCellEnd = ',';
// Every row, the last included, ends with a carriage return alone.
inline constexpr char kRowEnd = '\r';

}  // namespace monitor
