#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace monitor {

// The points of a line worth drawing across `columns` pixel columns that span the times
// `first` to `last`: in every column the sample of least and the sample of greatest value, in
// time order, so that no peak or dip is lost however many samples share a column. `times` are
// ascending; a time outside the span counts in the nearest column. Returns the indices of the
// kept points, ascending: at most two per column.
std::vector<std::size_t> reduceToColumns(std::span<const double> times,
                                         std::span<const double> values, double first, double last,
                                         int columns);

}  // namespace monitor
