#include "monitor/chart_reduction.h"

#include <algorithm>

namespace monitor {

std::vector<std::size_t> reduceToColumns(std::span<const double> times,
                                         std::span<const double> values, double first, double last,
                                         int columns) {
    std::vector<std::size_t> kept;
    const std::size_t n = std::min(times.size(), values.size());
    if (n == 0) return kept;
    columns = std::max(columns, 1);
    const double span = last - first;
    const double scale = span > 0 ? columns / span : 0;
    auto columnOf = [&](double t) {
        const double c = (t - first) * scale;
        return c <= 0 ? 0 : std::min(static_cast<int>(c), columns - 1);
    };

    kept.reserve(std::min(n, 2 * static_cast<std::size_t>(columns)));
    auto flush = [&](std::size_t low, std::size_t high) {
        kept.push_back(std::min(low, high));
        if (low != high) kept.push_back(std::max(low, high));
    };
    int column = columnOf(times[0]);
    std::size_t low = 0;
    std::size_t high = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const int c = columnOf(times[i]);
        if (c != column) {
            flush(low, high);
            column = c;
            low = high = i;
            continue;
        }
        if (values[i] < values[low]) low = i;
        if (values[i] > values[high]) high = i;
    }
    flush(low, high);
    return kept;
}

}  // namespace monitor
