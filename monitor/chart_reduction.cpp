/*
 * Thins a line to at most two samples per pixel column, the lowest and the highest, so that peaks
 * survive however many samples share a column. reduceToColumns does this in one pass over a fixed
 * span. ColumnReduction keeps its buckets between calls: update reads on from where it stopped,
 * and kept then lists the indices in time order. Buckets hold indices, not values, so successive
 * updates must pass the same growing series.
 */
#include "monitor/chart_reduction.h"

#include <algorithm>
#include <cmath>

namespace monitor {

std::vector<std::size_t> reduceToColumns(std::span<const double> times,
                                         std::span<const double> values, double first, double last,
                                         int columns) {
    std::vector<std::size_t> kept;
    const std::size_t n = std::min(times.size(), values.size());
    if (n == 0) return kept;
    columns = std::max(columns, 1);
    const double span = last - first;
    // An empty or reversed span gives a scale of zero, which puts all samples in column 0.
    const double scale = span > 0 ? columns / span : 0;
    auto columnOf = [&](double t) {
        const double c = (t - first) * scale;
        // Times outside the span fall into the edge columns. For 0 to 10 over 100 columns, time 10
        // works out as column 100 and is held to 99.
        return c <= 0 ? 0 : std::min(static_cast<int>(c), columns - 1);
    };

    kept.reserve(std::min(n, 2 * static_cast<std::size_t>(columns)));
    auto flush = [&](std::size_t low, std::size_t high) {
        // The smaller index goes first so that the line never runs back in time; a column whose
        // low and high are one sample yields it once.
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

namespace monitor {

std::int64_t ColumnReduction::keyOf(double time) const {
    // floor, not a cast: a cast would round -0.5 and 0.5 both to 0 and make the column at the
    // origin twice as wide.
    return static_cast<std::int64_t>(std::floor((time - origin_) * perSecond_));
}

void ColumnReduction::restart(std::size_t from, double origin, double perSecond) {
    origin_ = origin;
    perSecond_ = perSecond;
    from_ = end_ = from;
    buckets_.clear();
}

void ColumnReduction::update(std::span<const double> times, std::span<const double> values,
                             std::size_t from, std::size_t to, double origin, double perSecond) {
    to = std::min({to, times.size(), values.size()});
    if (from >= to) return;
    // The buckets can be continued only on identical axes, when they reach `from` without a gap
    // and still start at the same sample time; otherwise they are built anew from `from`.
    const bool same = origin == origin_ && perSecond == perSecond_ && from_ <= from &&
                      end_ >= from && end_ <= times.size() && from_ < end_ &&
                      times[from_] == fromTime_;
    if (!same) {
        restart(from, origin, perSecond);
        fromTime_ = times[from];
    }
    // Buckets far before what is shown (the last minutes of a long recording) are let go.
    if (from > from_ && buckets_.size() > 4096) {
        const auto firstShown = std::partition_point(
            buckets_.begin(), buckets_.end(), [&](const Bucket& b) { return b.first <= from; });
        // One less, to keep the bucket that holds `from`. Erasing moves all that remain, so it
        // waits until over half can go: of 5000 buckets, 3000 are dropped but 2000 are not.
        const std::ptrdiff_t drop = (firstShown - buckets_.begin()) - 1;
        if (drop > std::ptrdiff_t(buckets_.size() / 2)) {
            buckets_.erase(buckets_.begin(), buckets_.begin() + drop);
            from_ = buckets_.front().first;
            fromTime_ = times[from_];
        }
    }
    // Starts at the first sample not yet counted, which may still join the last bucket and change
    // its low or high; earlier buckets stay as they are.
    for (std::size_t i = end_; i < to; ++i) {
        const std::int64_t key = keyOf(times[i]);
        if (buckets_.empty() || buckets_.back().key != key) {
            const auto at = static_cast<std::uint32_t>(i);
            buckets_.push_back({key, at, at, at});
            continue;
        }
        Bucket& bucket = buckets_.back();
        if (values[i] < values[bucket.low]) bucket.low = static_cast<std::uint32_t>(i);
        if (values[i] > values[bucket.high]) bucket.high = static_cast<std::uint32_t>(i);
    }
    end_ = std::max(end_, to);
}

void ColumnReduction::kept(std::size_t from, std::size_t to, std::vector<std::size_t>& out) const {
    out.clear();
    if (from >= to || buckets_.empty()) return;
    // The bucket holding `from`: the last one that begins at or before it.
    auto bucket = std::partition_point(buckets_.begin(), buckets_.end(),
                                       [&](const Bucket& b) { return b.first <= from; });
    if (bucket != buckets_.begin()) --bucket;
    // Buckets are taken whole, so an index may lie a little before `from` or at or past `to`.
    for (; bucket != buckets_.end() && bucket->first < to; ++bucket) {
        const std::size_t low = bucket->low;
        const std::size_t high = bucket->high;
        out.push_back(std::min(low, high));
        if (low != high) out.push_back(std::max(low, high));
    }
}

}  // namespace monitor
