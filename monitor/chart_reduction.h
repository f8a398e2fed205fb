#pragma once

#include <cstddef>
#include <cstdint>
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

namespace monitor {

// The same reduction kept up to date for a line that grows: samples go into buckets at
// `perSecond` buckets a second from `origin`, each keeping its sample of least and of greatest
// value. A new sample updates the last bucket or opens one, so that a row more costs one step,
// not a pass over the line. With the buckets of a plot's pixel columns (perSecond = columns /
// span, origin at the span's start) it keeps what reduceToColumns keeps.
class ColumnReduction {
  public:
    // Takes in the samples `from` to `to` (indices into `times` and `values`, ascending in time).
    // What was taken in before is kept when the buckets are the same and those samples still
    // start the same way; otherwise the buckets are made again from `from`.
    void update(std::span<const double> times, std::span<const double> values, std::size_t from,
                std::size_t to, double origin, double perSecond);
    // The indices kept of the buckets holding samples `from` to `to`, ascending: at most two per
    // bucket, the one of least value and the one of greatest, in time order.
    void kept(std::size_t from, std::size_t to, std::vector<std::size_t>& out) const;
    // Buckets held, for tests and the benchmarks.
    std::size_t buckets() const { return buckets_.size(); }

  private:
    struct Bucket {
        std::int64_t key;
        std::uint32_t first;  // its first sample
        std::uint32_t low;
        std::uint32_t high;
    };
    std::int64_t keyOf(double time) const;
    void restart(std::size_t from, double origin, double perSecond);

    double origin_ = 0;
    double perSecond_ = 0;
    std::size_t from_ = 0;  // the first sample taken in, and the end of those taken in
    std::size_t end_ = 0;
    double fromTime_ = 0;  // the time of sample from_, to tell a line that began again
    std::vector<Bucket> buckets_;
};

}  // namespace monitor
