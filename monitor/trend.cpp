#include "monitor/trend.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <compare>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace monitor {

namespace {

constexpr double kSecondsPerHour = 3600;
// Values are held within this bound, so that differences of values are exact as doubles.
constexpr std::int64_t kValueBound = std::int64_t{1} << 52;

// Below this many pairs every slope is listed; above it, only those near the ranks asked for.
constexpr std::uint64_t kListAllPairs = 1 << 15;
// Random pairs drawn, per point, to bracket the ranks asked for.
constexpr std::size_t kSamplesPerPoint = 8;
// How many standard deviations of a sample quantile a bracket leaves on each side.
constexpr double kBracketSigmas = 3.5;
// Selections from at most this many values are left to nth_element.
constexpr std::size_t kSmallSelection = 4096;
// Values drawn to window the ranks of a larger selection: one in this many, within bounds.
constexpr std::size_t kWindowSampleShare = 32;
constexpr std::size_t kWindowSampleMin = 256;
constexpr std::size_t kWindowSampleMax = 1024;

struct Point {
    std::int64_t x = 0;  // seconds
    std::int64_t y = 0;
};

// A signed 128-bit integer, enough for y * dx - dy * x with |y| <= 2^52, |dy| <= 2^53 and
// |x|, dx < 2^33.
struct Wide {
    std::int64_t hi = 0;
    std::uint64_t lo = 0;
    friend auto operator<=>(const Wide&, const Wide&) = default;
};

Wide product(std::int64_t a, std::int64_t b) {
    const auto magnitude = [](std::int64_t v) {
        return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    };
    const std::uint64_t ua = magnitude(a);
    const std::uint64_t ub = magnitude(b);
    const std::uint64_t mask = 0xffffffffu;
    const std::uint64_t ll = (ua & mask) * (ub & mask);
    const std::uint64_t lh = (ua & mask) * (ub >> 32);
    const std::uint64_t hl = (ua >> 32) * (ub & mask);
    const std::uint64_t hh = (ua >> 32) * (ub >> 32);
    const std::uint64_t mid = (ll >> 32) + (lh & mask) + (hl & mask);
    std::uint64_t lo = (mid << 32) | (ll & mask);
    std::uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
    if ((a < 0) != (b < 0)) {
        lo = ~lo + 1;
        hi = ~hi + (lo == 0 ? 1 : 0);
    }
    return {static_cast<std::int64_t>(hi), lo};
}

Wide difference(Wide a, Wide b) {
    const std::uint64_t borrow = a.lo < b.lo ? 1 : 0;
    const std::uint64_t hi =
        static_cast<std::uint64_t>(a.hi) - static_cast<std::uint64_t>(b.hi) - borrow;
    return {static_cast<std::int64_t>(hi), a.lo - b.lo};
}

double slopeOf(const Point& a, const Point& b) {
    return static_cast<double>(b.y - a.y) / static_cast<double>(b.x - a.x);
}

// A small deterministic generator: the ranks found are exact whatever the draws, so only their
// spread matters.
class SplitMix {
  public:
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>((next() >> 32) * n >> 32); }

  private:
    std::uint64_t state_ = 0x5eed;
};

// Writes to `out` the values of the given ranks (ascending, each below values.size()) of
// `values`, which it reorders. A large selection first keeps, in one pass, only a window around
// each rank between two values drawn at random (nth_element's partitions lose most of their time
// to comparisons that go either way at random), and selects within the windows.
void selectRanks(std::span<double> values, std::span<const std::uint64_t> ranks,
                 std::span<double> out, SplitMix& random) {
    if (values.size() > kSmallSelection) {
        std::vector<double> sample(
            std::clamp(values.size() / kWindowSampleShare, kWindowSampleMin, kWindowSampleMax));
        for (double& v : sample) v = values[random.below(values.size())];
        std::sort(sample.begin(), sample.end());
        const double n = static_cast<double>(values.size());
        const double m = static_cast<double>(sample.size());
        struct Window {
            double from = 0;
            double to = 0;
            std::size_t firstRank = 0;  // of `ranks`
            std::size_t endRank = 0;
            double drawn = 0;  // of the sample in the window
            std::uint64_t below = 0;
            std::vector<double> inside;
        };
        std::vector<Window> windows;
        for (std::size_t r = 0; r < ranks.size(); ++r) {
            const double share = static_cast<double>(ranks[r]) / n;
            const double gap = kBracketSigmas * std::sqrt(m * share * (1 - share)) + 1;
            const double first = std::floor(share * m - gap);
            const double last = std::ceil(share * m + gap);
            Window w;
            w.from = first < 0 ? -HUGE_VAL : sample[static_cast<std::size_t>(first)];
            w.to = last >= m ? HUGE_VAL : sample[static_cast<std::size_t>(last)];
            w.firstRank = r;
            w.endRank = r + 1;
            w.drawn = std::min(last, m) - std::max(first, 0.0) + 1;
            if (!windows.empty() && w.from <= windows.back().to) {
                windows.back().to = std::max(windows.back().to, w.to);
                windows.back().endRank = r + 1;
                windows.back().drawn += w.drawn;
            } else {
                windows.push_back(std::move(w));
            }
        }
        // Room for twice what a window should hold; one that holds more is not used.
        for (Window& w : windows) {
            const auto room = static_cast<std::size_t>(2 * n * w.drawn / m) + 64;
            w.inside.resize(std::min(room, values.size()));
        }
        for (Window& w : windows) {
            std::size_t held = 0;
            std::uint64_t below = 0;
            const std::size_t last = w.inside.size() - 1;
            double* inside = w.inside.data();
            for (const double x : values) {
                inside[held < last ? held : last] = x;
                held += static_cast<std::size_t>((x >= w.from) & (x <= w.to));
                below += static_cast<std::uint64_t>(x < w.from);
            }
            w.below = below;
            // A window that keeps more than half is not worth another pass.
            const bool fits = held <= last && held <= values.size() / 2 &&
                              ranks[w.firstRank] >= below && ranks[w.endRank - 1] < below + held;
            if (!fits) {
                windows.clear();
                break;
            }
            w.inside.resize(held);
        }
        if (!windows.empty()) {
            for (Window& w : windows) {
                std::vector<std::uint64_t> inner;
                for (std::size_t r = w.firstRank; r < w.endRank; ++r) {
                    inner.push_back(ranks[r] - w.below);
                }
                selectRanks(w.inside, inner, out.subspan(w.firstRank, inner.size()), random);
            }
            return;
        }
    }
    std::size_t from = 0;
    for (std::size_t r = 0; r < ranks.size(); ++r) {
        const auto at = static_cast<std::size_t>(ranks[r]);
        if (at >= from) {
            std::nth_element(values.begin() + static_cast<std::ptrdiff_t>(from),
                             values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
            from = at + 1;
        }
        out[r] = values[at];
    }
}

// A bottom-up merge sort of n elements that the caller keeps in arrays of its own, each with a
// spare of the same size. Runs hold the indices of a range, so an element taken from a right run
// passes the rest of its left run: `passes(j, i, mid)` hears of it before the move, which is how
// inversions are counted and listed. `before(j, i)` orders elements of the current arrays,
// `take(from, to)` moves one into the spares, and `swapSpares()` ends each pass.
template <class Before, class Passes, class Take, class SwapSpares>
void mergeSortInRuns(std::size_t n, Before before, Passes passes, Take take,
                     SwapSpares swapSpares) {
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, n);
            const std::size_t hi = std::min(lo + 2 * width, n);
            std::size_t i = lo;
            std::size_t j = mid;
            std::size_t k = lo;
            while (i < mid && j < hi) {
                if (before(j, i)) {
                    passes(j, i, mid);
                    take(j++, k++);
                } else {
                    take(i++, k++);
                }
            }
            while (i < mid) take(i++, k++);
            while (j < hi) take(j++, k++);
        }
        swapSpares();
    }
}

// Sorts `order` (which holds 0..n-1) by `before`, a strict total order, and gives the number of
// pairs i < j that end with j first.
template <class Before>
std::uint64_t sortCountingSwaps(std::vector<std::uint32_t>& order, Before before) {
    std::vector<std::uint32_t> spare(order.size());
    std::uint64_t swaps = 0;
    mergeSortInRuns(
        order.size(), [&](std::size_t j, std::size_t i) { return before(order[j], order[i]); },
        [&](std::size_t, std::size_t i, std::size_t mid) { swaps += mid - i; },
        [&](std::size_t from, std::size_t to) { spare[to] = order[from]; },
        [&] { order.swap(spare); });
    return swaps;
}

// A slope that bounds the ranks searched: minus infinity, dy / dx exactly (dx > 0), or plus
// infinity.
struct Bound {
    enum class Kind { Below, Exact, Above } kind = Kind::Below;
    std::int64_t dy = 0;
    std::int64_t dx = 1;
    double value = 0;
};

// The pairwise slopes of points sorted by (x, y), between points of distinct x, by rank.
//
// Each point is the line v = y - s * x in s; two lines cross at their pair's slope. So the
// number of slopes up to s is the number of pairs whose order by v at s is the reverse of their
// order by x, counted in O(n log n) by a merge sort, and the slopes between two bounds are the
// pairs whose order differs between the bounds. Random pairs bracket the ranks asked for; only
// the slopes inside the bracket are listed and selected from. The bounds are compared exactly,
// so that many equal slopes (a flat stretch gives slope 0 again and again) are counted right.
class SlopeRanks {
  public:
    explicit SlopeRanks(std::span<const Point> points) : p_(points) {
        const std::uint64_t n = p_.size();
        pairs_ = n * (n - (n > 0 ? 1 : 0)) / 2;
        for (std::size_t i = 0; i < p_.size();) {
            std::size_t j = i;
            while (j < p_.size() && p_[j].x == p_[i].x) ++j;
            const std::uint64_t group = j - i;
            pairs_ -= group * (group - 1) / 2;
            i = j;
        }
    }

    // How many slopes there are: pairs of points with distinct x.
    std::uint64_t count() const { return pairs_; }

    // The slopes of the given ranks (from 0, ascending, each below count()).
    std::vector<double> at(const std::vector<std::uint64_t>& ranks) {
        std::vector<double> values(ranks.size());
        if (pairs_ <= kListAllPairs) {
            std::vector<double> all;
            all.reserve(pairs_);
            for (std::size_t i = 0; i < p_.size(); ++i) {
                for (std::size_t j = i + 1; j < p_.size(); ++j) {
                    if (p_[j].x != p_[i].x) all.push_back(slopeOf(p_[i], p_[j]));
                }
            }
            selectRanks(all, ranks, values, random_);
            return values;
        }
        auto [lo, hi] = bracket(ranks.front(), ranks.back());
        Side low = justAbove(lo);
        if (low.below > ranks.front()) low = justAbove(Bound{});
        Side high = justBelow(hi);
        if (high.upTo <= ranks.back()) high = justBelow(Bound{Bound::Kind::Above});

        std::vector<std::uint64_t> innerRanks;
        for (std::size_t i = 0; i < ranks.size(); ++i) {
            if (ranks[i] < low.upTo) {
                values[i] = low.bound.value;
            } else if (ranks[i] >= high.below) {
                values[i] = high.bound.value;
            } else {
                innerRanks.push_back(ranks[i] - low.upTo);
            }
        }
        if (innerRanks.empty()) return values;
        std::vector<double> between = slopesBetween(low.order, high.order, high.below - low.upTo);
        std::vector<double> inner(innerRanks.size());
        selectRanks(between, innerRanks, inner, random_);
        for (std::size_t i = 0, k = 0; i < ranks.size(); ++i) {
            if (ranks[i] >= low.upTo && ranks[i] < high.below) values[i] = inner[k++];
        }
        return values;
    }

  private:
    // The points in their order just above or just below a bound, with the number of slopes
    // below it and up to it.
    struct Side {
        Bound bound;
        std::vector<std::uint32_t> order;
        std::uint64_t below = 0;
        std::uint64_t upTo = 0;
    };

    // Two drawn slopes whose ranks lie, all but surely, below `first` and above `last`.
    std::pair<Bound, Bound> bracket(std::uint64_t first, std::uint64_t last) {
        const std::size_t wanted = kSamplesPerPoint * p_.size();
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        pairs.reserve(wanted);
        for (std::size_t tries = 0; pairs.size() < wanted && tries < 4 * wanted; ++tries) {
            auto i = static_cast<std::uint32_t>(random_.below(p_.size()));
            auto j = static_cast<std::uint32_t>(random_.below(p_.size()));
            if (p_[i].x != p_[j].x) pairs.emplace_back(std::min(i, j), std::max(i, j));
        }
        std::vector<double> drawn(pairs.size());
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            drawn[k] = slopeOf(p_[pairs[k].first], p_[pairs[k].second]);
        }
        const std::vector<double> unsorted = drawn;

        const double m = static_cast<double>(drawn.size());
        const double total = static_cast<double>(pairs_);
        const auto spread = [m](double share) {
            return kBracketSigmas * std::sqrt(m * share * (1 - share)) + 1;
        };
        const double lowShare = static_cast<double>(first) / total;
        const double highShare = static_cast<double>(last + 1) / total;
        const double lowAt = std::floor(lowShare * m - spread(lowShare));
        const double highAt = std::ceil(highShare * m + spread(highShare));
        std::vector<std::uint64_t> ends;
        if (lowAt >= 0) ends.push_back(static_cast<std::uint64_t>(lowAt));
        if (highAt < m) ends.push_back(static_cast<std::uint64_t>(highAt));
        std::vector<double> endValues(ends.size());
        selectRanks(drawn, ends, endValues, random_);

        // The exact fraction of a drawn value: the first pair that gave it.
        const auto boundOf = [&](double value) {
            const auto k = static_cast<std::size_t>(
                std::find(unsorted.begin(), unsorted.end(), value) - unsorted.begin());
            const Point& a = p_[pairs[k].first];
            const Point& b = p_[pairs[k].second];
            return Bound{Bound::Kind::Exact, b.y - a.y, b.x - a.x, value};
        };
        Bound lo;
        Bound hi{Bound::Kind::Above};
        if (lowAt >= 0) lo = boundOf(endValues.front());
        if (highAt < m) hi = boundOf(endValues.back());
        return {lo, hi};
    }

    // v * dx at the bound's slope dy / dx, for each point.
    std::vector<Wide> heights(const Bound& bound) const {
        std::vector<Wide> v(p_.size());
        for (std::size_t i = 0; i < p_.size(); ++i) {
            v[i] = difference(product(p_[i].y, bound.dx), product(bound.dy, p_[i].x));
        }
        return v;
    }

    // Ordered just above the bound, two lines that meet on it are in the order they take past
    // it: the one of larger x first.
    Side justAbove(const Bound& bound) {
        Side side{bound, identity(), 0, 0};
        if (bound.kind == Bound::Kind::Below) return side;
        const std::vector<Wide> v = heights(bound);
        side.upTo = sortCountingSwaps(side.order, [&](std::uint32_t a, std::uint32_t b) {
            if (v[a] != v[b]) return v[a] < v[b];
            if (p_[a].x != p_[b].x) return p_[a].x > p_[b].x;
            return a < b;
        });
        side.below = side.upTo - pairsMeeting(side.order, v);
        return side;
    }

    // Ordered just below the bound: lines that meet on it are in the order they had before it.
    Side justBelow(const Bound& bound) {
        Side side{bound, identity(), 0, 0};
        if (bound.kind == Bound::Kind::Below) return side;
        if (bound.kind == Bound::Kind::Above) {
            side.bound.value = HUGE_VAL;
            side.below = side.upTo = pairs_;
            std::stable_sort(side.order.begin(), side.order.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return p_[a].x > p_[b].x; });
            return side;
        }
        const std::vector<Wide> v = heights(bound);
        side.below = sortCountingSwaps(side.order, [&](std::uint32_t a, std::uint32_t b) {
            if (v[a] != v[b]) return v[a] < v[b];
            return a < b;
        });
        side.upTo = side.below + pairsMeeting(side.order, v);
        return side;
    }

    // The pairs of distinct x whose lines meet on the bound: in runs of equal height, less the
    // pairs of equal points.
    std::uint64_t pairsMeeting(const std::vector<std::uint32_t>& order,
                               const std::vector<Wide>& v) const {
        std::uint64_t meeting = 0;
        std::vector<std::int64_t> xs;
        for (std::size_t i = 0; i < order.size();) {
            std::size_t j = i + 1;
            while (j < order.size() && v[order[j]] == v[order[i]]) ++j;
            if (j - i > 1) {
                xs.clear();
                for (std::size_t k = i; k < j; ++k) xs.push_back(p_[order[k]].x);
                std::sort(xs.begin(), xs.end());
                const std::uint64_t run = j - i;
                meeting += run * (run - 1) / 2;
                for (std::size_t a = 0; a < xs.size();) {
                    std::size_t b = a;
                    while (b < xs.size() && xs[b] == xs[a]) ++b;
                    meeting -= static_cast<std::uint64_t>(b - a) * (b - a - 1) / 2;
                    a = b;
                }
            }
            i = j;
        }
        return meeting;
    }

    // The slopes strictly between two bounds: the pairs in one order in `above` (just above the
    // lower bound) and in the other in `below` (just below the upper one), `expected` of them.
    std::vector<double> slopesBetween(const std::vector<std::uint32_t>& above,
                                      const std::vector<std::uint32_t>& below,
                                      std::uint64_t expected) const {
        const std::size_t n = above.size();
        std::vector<std::uint32_t> placeBelow(n);
        for (std::size_t k = 0; k < n; ++k) placeBelow[below[k]] = static_cast<std::uint32_t>(k);
        // Each point's place in `below`, merge sorted, and its coordinates beside it, so that the
        // slopes of one element against the rest of a run are one loop over adjacent values.
        std::vector<std::uint32_t> seq(n);
        std::vector<double> xs(n);
        std::vector<double> ys(n);
        for (std::size_t k = 0; k < n; ++k) {
            seq[k] = placeBelow[above[k]];
            xs[k] = static_cast<double>(p_[above[k]].x);
            ys[k] = static_cast<double>(p_[above[k]].y);
        }
        std::vector<std::uint32_t> seqSpare(n);
        std::vector<double> xsSpare(n);
        std::vector<double> ysSpare(n);

        std::vector<double> out(static_cast<std::size_t>(expected));
        std::size_t emitted = 0;
        const auto emit = [&](std::size_t j, std::size_t i, std::size_t mid) {
            const std::size_t count = mid - i;
            // The count is exact; growing only guards against a miscount.
            if (emitted + count > out.size()) out.resize(emitted + count);
            double* slopes = out.data() + emitted;
            const double* x = xs.data() + i;
            const double* y = ys.data() + i;
            const double bx = xs[j];
            const double by = ys[j];
            for (std::size_t t = 0; t < count; ++t) slopes[t] = (by - y[t]) / (bx - x[t]);
            emitted += count;
        };
        mergeSortInRuns(
            n, [&](std::size_t j, std::size_t i) { return seq[j] < seq[i]; }, emit,
            [&](std::size_t from, std::size_t to) {
                seqSpare[to] = seq[from];
                xsSpare[to] = xs[from];
                ysSpare[to] = ys[from];
            },
            [&] {
                seq.swap(seqSpare);
                xs.swap(xsSpare);
                ys.swap(ysSpare);
            });
        out.resize(emitted);
        return out;
    }

    std::vector<std::uint32_t> identity() const {
        std::vector<std::uint32_t> order(p_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
        return order;
    }

    std::span<const Point> p_;
    std::uint64_t pairs_ = 0;
    SplitMix random_;
};

// Slopes per second.
struct SlopeFit {
    double slope = 0;
    double low = 0;
    double high = 0;
};

// The Theil-Sen slope of points sorted by (x, y) and Sen's interval: with N slopes and
// C = z * sqrt(Var S), the slopes of ranks (N - C) / 2 and (N + C) / 2 + 1 (from 1). `wanted`
// leaves out what is not asked for.
enum class Wanted { All, SlopeOnly };
std::optional<SlopeFit> fitSlope(std::span<const Point> points, Wanted wanted = Wanted::All) {
    SlopeRanks slopes(points);
    const std::uint64_t total = slopes.count();
    if (total == 0) return std::nullopt;

    std::vector<std::int64_t> ys(points.size());
    std::transform(points.begin(), points.end(), ys.begin(), [](const Point& p) { return p.y; });
    std::sort(ys.begin(), ys.end());
    const auto spreadTerm = [](double t) { return t * (t - 1) * (2 * t + 5); };
    double variance = spreadTerm(static_cast<double>(ys.size()));
    for (std::size_t i = 0; i < ys.size();) {
        std::size_t j = i;
        while (j < ys.size() && ys[j] == ys[i]) ++j;
        variance -= spreadTerm(static_cast<double>(j - i));
        i = j;
    }
    variance /= 18;
    const double c = TrendRules::z * std::sqrt(std::max(variance, 0.0));
    const double n = static_cast<double>(total);
    const auto rankOf = [&](double oneBased) {
        const double clamped = std::clamp(std::round(oneBased), 1.0, n);
        return static_cast<std::uint64_t>(clamped) - 1;
    };
    const std::uint64_t lowRank = rankOf((n - c) / 2);
    const std::uint64_t highRank = rankOf((n + c) / 2 + 1);

    const std::uint64_t upperMiddle = total / 2;
    const std::uint64_t lowerMiddle = total % 2 == 0 ? upperMiddle - 1 : upperMiddle;
    std::vector<std::uint64_t> ranks{lowerMiddle, upperMiddle};
    if (wanted == Wanted::All) ranks.insert(ranks.end(), {lowRank, highRank});
    std::sort(ranks.begin(), ranks.end());
    ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
    const std::vector<double> values = slopes.at(ranks);
    const auto valueOf = [&](std::uint64_t rank) {
        return values[static_cast<std::size_t>(std::lower_bound(ranks.begin(), ranks.end(), rank) -
                                               ranks.begin())];
    };
    SlopeFit fit;
    fit.slope = (valueOf(lowerMiddle) + valueOf(upperMiddle)) / 2;
    if (wanted == Wanted::All) {
        fit.low = valueOf(lowRank);
        fit.high = valueOf(highRank);
    }
    return fit;
}

double medianOf(std::span<const Point> rows) {
    std::vector<double> values(rows.size());
    std::transform(rows.begin(), rows.end(), values.begin(),
                   [](const Point& p) { return static_cast<double>(p.y); });
    const std::uint64_t upper = values.size() / 2;
    std::vector<std::uint64_t> ranks{upper};
    if (values.size() % 2 == 0) ranks.insert(ranks.begin(), upper - 1);
    std::vector<double> middle(ranks.size());
    SplitMix random;
    selectRanks(values, ranks, middle, random);
    return (middle.front() + middle.back()) / 2;
}

// Whether a change from the first fifth to the last is too large to call steady: the metric's
// minimum, in figures and as a share of where it began.
bool changeCounts(double change, double base, Metric metric) {
    const MetricInfo& info = metricInfo(metric);
    return change >= info.minGrowth && change >= info.minGrowthShare * base;
}

// The medians of `blocks` equal time blocks of rows sorted by time (fewer where rows are fewer):
// samples a second apart follow each other, and the medians of blocks are near enough
// independent for Sen's interval to hold.
std::vector<Point> blockMedians(std::span<const Point> rows, std::size_t blocks) {
    std::vector<Point> points;
    if (rows.empty()) return points;
    const std::int64_t start = rows.front().x;
    const std::int64_t width = rows.back().x - start + 1;
    const auto count = static_cast<std::int64_t>(std::max<std::size_t>(blocks, 1));
    points.reserve(blocks);
    std::vector<std::int64_t> ys;
    for (std::size_t i = 0; i < rows.size();) {
        // Block b holds the times t with (t - start) * count / width == b, so it ends before
        // start + ceil((b + 1) * width / count): one division a block, not one a row.
        const std::int64_t block = (rows[i].x - start) * count / width;
        const std::int64_t end = start + ((block + 1) * width + count - 1) / count;
        std::size_t j = i + 1;
        while (j < rows.size() && rows[j].x < end) ++j;
        ys.clear();
        for (std::size_t k = i; k < j; ++k) ys.push_back(rows[k].y);
        const std::size_t mid = (ys.size() - 1) / 2;
        std::nth_element(ys.begin(), ys.begin() + static_cast<std::ptrdiff_t>(mid), ys.end());
        points.push_back({rows[i + (j - i - 1) / 2].x, ys[mid]});
        i = j;
    }
    std::sort(points.begin(), points.end(),
              [](const Point& a, const Point& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    return points;
}

// Whether the series has not risen to a new high for longer than twice any pause it made before,
// as growth that stopped does and stairs do not: a rise counts once it passes the last high by a
// sixteenth of the growth that counts.
bool pausedLongest(std::span<const Point> rows, double leastGrowth) {
    if (rows.empty()) return false;
    const double step = std::max(1.0, leastGrowth / 16);
    std::int64_t high = rows.front().y;
    std::int64_t highAt = rows.front().x;
    std::int64_t longest = 0;
    bool rose = false;
    for (const Point& p : rows) {
        if (static_cast<double>(p.y - high) >= step) {
            // The wait before the first rise is no pause of the growth.
            if (rose) longest = std::max(longest, p.x - highAt);
            rose = true;
            high = p.y;
            highAt = p.x;
        }
    }
    const std::int64_t now = rows.back().x - highAt;
    const double span = static_cast<double>(rows.back().x - rows.front().x);
    return rose && now > TrendRules::pauseFactor * longest &&
           static_cast<double>(now) >= TrendRules::pauseShare * span;
}

// The points of rows sorted by time, at most TrendRules::maxPoints of them: beyond that, the
// medians of as many equal time buckets, whole numbers still for the exact comparisons.
std::vector<Point> reduce(const std::vector<Point>& rows) {
    if (rows.size() <= TrendRules::maxPoints) return rows;
    return blockMedians(rows, TrendRules::maxPoints);
}

std::size_t blocksFor(std::size_t rows) {
    return std::clamp(rows / TrendRules::rowsPerBlock, TrendRules::minBlocks,
                      TrendRules::maxBlocks);
}

// The lows of a series that falls back again and again (a runtime that frees what it took): the
// least value of each stretch between two falls of at least half its range. A single stretch
// when nothing falls that far.
std::vector<Point> lowsBetweenFalls(std::span<const Point> rows, double least) {
    std::vector<Point> lows;
    if (rows.empty()) return lows;
    const auto [lowest, highest] = std::minmax_element(
        rows.begin(), rows.end(), [](const Point& a, const Point& b) { return a.y < b.y; });
    const double fall = std::max(least, 0.5 * static_cast<double>(highest->y - lowest->y));
    Point low = rows.front();
    std::int64_t high = rows.front().y;
    for (const Point& p : rows) {
        if (static_cast<double>(high - p.y) >= fall) {
            lows.push_back(low);
            low = p;
            high = p.y;
            continue;
        }
        high = std::max(high, p.y);
        if (p.y < low.y) low = p;
    }
    lows.push_back(low);
    return lows;
}

}  // namespace

std::string_view verdictLabel(Verdict verdict) {
    for (const VerdictName& name : kVerdictNames) {
        if (name.verdict == verdict) return name.label;
    }
    return {};
}

std::string_view trendUnit(Metric metric) {
    return metricInfo(metric).unitText;
}

namespace {

// The trend of rows with values within ±kValueBound.
Trend trendOf(std::vector<Point> rows, Metric metric) {
    const std::size_t n = rows.size();
    Trend trend;
    trend.rows = n;
    if (n == 0) return trend;

    const auto byTime = [](const Point& a, const Point& b) { return a.x < b.x; };
    if (!std::is_sorted(rows.begin(), rows.end(), byTime)) {
        std::stable_sort(rows.begin(), rows.end(), byTime);
    }

    const double unit = metricInfo(metric).shownUnit;
    const auto [lowest, highest] = std::minmax_element(
        rows.begin(), rows.end(), [](const Point& a, const Point& b) { return a.y < b.y; });
    trend.first = static_cast<double>(rows.front().y) / unit;
    trend.last = static_cast<double>(rows.back().y) / unit;
    trend.min = static_cast<double>(lowest->y) / unit;
    trend.max = static_cast<double>(highest->y) / unit;

    const std::size_t fifth = std::max<std::size_t>(1, n / 5);
    const double base = medianOf(std::span<const Point>(rows).first(fifth));
    const double growth = medianOf(std::span<const Point>(rows).last(fifth)) - base;
    trend.growth = growth / unit;

    // The slope shown: Theil-Sen over every row (or the medians of short buckets).
    std::vector<Point> points = reduce(rows);
    std::sort(points.begin(), points.end(),
              [](const Point& a, const Point& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    trend.points = points.size();
    const std::optional<SlopeFit> fit = fitSlope(points, Wanted::SlopeOnly);
    if (!fit) return trend;
    const double perHour = kSecondsPerHour / unit;
    trend.slopePerHour = fit->slope * perHour;

    // Its interval, over the medians of blocks: rows a second apart follow each other, and an
    // interval over them would be far too narrow.
    const std::vector<Point> blocks = blockMedians(rows, blocksFor(n));
    const std::optional<SlopeFit> blockFit = fitSlope(blocks);
    if (!blockFit) return trend;
    trend.lowPerHour = blockFit->low * perHour;
    trend.highPerHour = blockFit->high * perHour;

    // Growth counts by its rate and what it adds up to over the span, whatever the size.
    const MetricInfo& info = metricInfo(metric);
    const double span = static_cast<double>(rows.back().x - rows.front().x);
    // The rate that counts is the metric's over ten minutes, and falls with the square root of
    // the time recorded: the longer a creep goes on, the slower one that is told from noise.
    const double leastRate =
        info.leastRatePerHour / kSecondsPerHour *
        std::sqrt(TrendRules::rateSeconds / std::max(span, TrendRules::rateSeconds / 10));
    const auto counts = [&](double lowRate, double seconds) {
        return lowRate >= leastRate && lowRate * seconds >= info.leastGrowth;
    };
    // The time the rows cover: n rows a period apart cover n periods.
    const bool longEnough =
        n >= TrendRules::minRows &&
        span * static_cast<double>(n) / static_cast<double>(n - 1) >= TrendRules::minSeconds;
    // A series that falls back again and again (a runtime that frees what it took) grows only
    // when its lows do, and the lows are what is judged.
    const std::vector<Point> lows = lowsBetweenFalls(rows, info.leastGrowth);
    if (lows.size() >= 2) {
        // Noise that falls by half its range gives a low every few rows: a day of them is
        // reduced as the rows are.
        const std::optional<SlopeFit> lowFit =
            lows.size() >= TrendRules::minLows ? fitSlope(reduce(lows)) : std::nullopt;
        const double between = static_cast<double>(lows.back().x - lows.front().x);
        if (longEnough && lowFit && lowFit->low > 0 && counts(lowFit->low, between) &&
            static_cast<double>(lows.back().y - lows.front().y) >= info.leastGrowth) {
            trend.verdict = Verdict::Growing;
        } else if (blockFit->low <= 0 && blockFit->high >= 0 &&
                   (!lowFit || (lowFit->low <= 0 && lowFit->high >= 0)) &&
                   !changeCounts(std::abs(growth), base, metric)) {
            trend.verdict = Verdict::Steady;
        }
        return trend;
    }
    const bool grew = n >= TrendRules::minRows && blockFit->low > 0 &&
                      counts(blockFit->low, span) && growth >= info.leastGrowth;
    if (grew) {
        // Still growing over the last half of the blocks, at a good part of the rate; or
        // stopped: no new high for longer than any pause while it grew, or the last half's
        // rate below the one that counts.
        const std::span<const Point> lateBlocks =
            std::span<const Point>(blocks).subspan(blocks.size() / 2);
        const std::optional<SlopeFit> late = fitSlope(lateBlocks);
        trend.lastHalfLowPerHour = late ? late->low * perHour : 0;
        const double slowed = std::max(blockFit->slope * TrendRules::slowedShare, leastRate);
        const bool stopped =
            pausedLongest(rows, info.leastGrowth) || (late && late->high < leastRate);
        if (stopped) {
            trend.verdict = Verdict::Levelled;
        } else if (late && late->slope >= slowed && longEnough) {
            trend.verdict = Verdict::Growing;
        }
    } else if (blockFit->low <= 0 && blockFit->high >= 0 &&
               !changeCounts(std::abs(growth), base, metric)) {
        // A fall as large as the growth that counts is no more steady than a rise.
        trend.verdict = Verdict::Steady;
    }
    return trend;
}

}  // namespace

Trend computeTrend(TrendInput series, Metric metric) {
    std::vector<Point> rows(std::min(series.seconds.size(), series.values.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = {series.seconds[i], std::clamp(series.values[i], -kValueBound, kValueBound)};
    }
    return trendOf(std::move(rows), metric);
}

std::string trendLegend(const Trend& trend, Metric metric) {
    // to_chars writes a point whatever the locale, and the window runs under the user's.
    char digits[512];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, trend.slopePerHour,
                                         std::chars_format::fixed, 1);
    std::string rate(digits, ec == std::errc{} ? end : digits);
    if (rate == "-0.0") rate = "0.0";
    if (rate.empty() || rate.front() != '-') rate.insert(rate.begin(), '+');
    std::string text(verdictLabel(trend.verdict));
    text += ' ';
    text += rate;
    text += ' ';
    text += trendUnit(metric);
    text += "/h";
    return text;
}

std::size_t RowSeries::KeyHash::operator()(const Key& key) const {
    std::uint64_t h = key.startTime * 0x9e3779b97f4a7c15u;
    h ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(key.pid)) + (h << 6) + (h >> 2);
    h ^= (static_cast<std::uint64_t>(key.nameIndex) << 32 ^ key.place) + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
}

RowSeries::RowSeries(std::vector<Metric> metrics) : metrics_(std::move(metrics)) {}

void RowSeries::add(const Row& row) {
    if (lastPlaces_.size() < row.names.size()) lastPlaces_.resize(row.names.size());
    const std::size_t stride = metrics_.size() + 1;
    for (std::size_t name = 0; name < row.names.size(); ++name) {
        const std::vector<InstanceFigures>& instances = row.names[name];
        std::vector<std::size_t>& places = lastPlaces_[name];
        places.resize(instances.size(), kNone);
        for (std::size_t place = 0; place < instances.size(); ++place) {
            const InstanceFigures& instance = instances[place];
            const bool known = instance.pid != 0 || instance.startTime != 0;
            const Key key{name, instance.pid, instance.startTime, known ? 0 : place};
            std::size_t at = places[place];
            if (at == kNone || !(series_[at].key == key)) {
                const auto [found, added] = index_.try_emplace(key, series_.size());
                if (added) series_.push_back({key, 0, 0, {}});
                at = places[place] = found->second;
            }
            Series& series = series_[at];
            if (series.rows < kChunkRows && series.rows == series.firstRows) {
                series.firstRows = std::clamp(2 * series.firstRows, kFirstRows, kChunkRows);
                auto grown =
                    std::make_unique_for_overwrite<std::int64_t[]>(series.firstRows * stride);
                if (!series.chunks.empty())
                    std::copy_n(series.chunks[0].get(), series.rows * stride, grown.get());
                series.chunks.resize(1);
                series.chunks[0] = std::move(grown);
            } else if (series.rows % kChunkRows == 0) {
                series.chunks.push_back(
                    std::make_unique_for_overwrite<std::int64_t[]>(kChunkRows * stride));
            }
            std::int64_t* data = series.chunks.back().get() + (series.rows % kChunkRows) * stride;
            ++series.rows;
            data[0] = row.elapsedSeconds;
            for (std::size_t m = 0; m < metrics_.size(); ++m) {
                const std::uint64_t value = metricValue(instance, metrics_[m]);
                data[1 + m] =
                    static_cast<std::int64_t>(std::min<std::uint64_t>(value, kValueBound));
            }
        }
    }
}

namespace {

// Points a helper thread is worth: fits of fewer take less than starting threads costs, and a
// live chart fits its lines again every second, where a thread per core each time leaves the C
// library an arena of its own per thread, whose freed room the program keeps.
constexpr std::size_t kPointsPerHelper = 100'000;

// Runs task(0) ... task(count - 1), spread over the cores as far as `points` (the rows of all
// the fits) are worth it. Each fit stands alone and a long one takes milliseconds, so many of
// them are worth threads; this thread works too, so a thread that cannot be started only makes
// it slower. The first exception a task throws is thrown here.
template <class Task>
void runSpread(std::size_t count, std::size_t points, Task task) {
    std::atomic<std::size_t> next{0};
    std::mutex failing;
    std::exception_ptr failure;
    const auto work = [&] {
        try {
            for (std::size_t i = next++; i < count; i = next++) task(i);
        } catch (...) {
            next = count;
            const std::lock_guard lock(failing);
            if (!failure) failure = std::current_exception();
        }
    };
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = std::min({cores, count, 1 + points / kPointsPerHelper});
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    helpers.clear();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

std::vector<Trend> computeTrends(std::span<const TrendInput> series,
                                 std::span<const Metric> metrics) {
    std::vector<Trend> out(std::min(series.size(), metrics.size()));
    std::size_t points = 0;
    for (std::size_t i = 0; i < out.size(); ++i) points += series[i].seconds.size();
    runSpread(out.size(), points,
              [&](std::size_t i) { out[i] = computeTrend(series[i], metrics[i]); });
    return out;
}

std::vector<SeriesTrend> RowSeries::trends() const {
    const std::size_t count = series_.size() * metrics_.size();
    std::vector<SeriesTrend> out(count);
    const std::size_t stride = metrics_.size() + 1;
    std::size_t points = 0;
    for (const Series& series : series_) points += series.rows * metrics_.size();
    runSpread(count, points, [&](std::size_t task) {
        const Series& series = series_[task / metrics_.size()];
        const std::size_t m = task % metrics_.size();
        std::vector<Point> rows(series.rows);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::int64_t* data =
                series.chunks[i / kChunkRows].get() + (i % kChunkRows) * stride;
            rows[i] = {data[0], data[1 + m]};
        }
        out[task] = {series.key.nameIndex,
                     series.key.pid,
                     series.key.startTime,
                     metrics_[m],
                     trendOf(std::move(rows), metrics_[m]),
                     series.key.place};
    });
    return out;
}

std::vector<SeriesTrend> computeTrends(std::span<const Row> rows, std::vector<Metric> metrics) {
    RowSeries series(std::move(metrics));
    for (const Row& row : rows) series.add(row);
    return series.trends();
}

}  // namespace monitor
