/*
 * Turns elapsed seconds into local clock text and round clock ticks, and works out what a read-out
 * shows near a pointer. Lines are matched by exact sample time: readOutAt settles on one time
 * stored in some line, and sampleAt then picks out the lines holding that very value. nearestLine
 * matches the same way, so a time between samples finds it no line. All the searches are binary
 * and need each line's times in ascending order.
 */
#include "monitor/chart_readout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "monitor/journal.h"

namespace monitor {
namespace {

// The index of `seconds` in the line's times, when it has a sample there.
std::optional<std::size_t> sampleAt(const ChartLine& line, double seconds) {
    const auto at = std::lower_bound(line.seconds.begin(), line.seconds.end(), seconds);
    if (at == line.seconds.end() || *at != seconds) return std::nullopt;
    return std::size_t(at - line.seconds.begin());
}

}  // namespace

ChartClock chartClock(std::int64_t startedAt) {
    ChartClock clock;
    clock.startedAt = startedAt;
    // "2026-12-25T10:00:00+08:00": the offset is the text's last six characters.
    const std::string text = clockTimeAt(static_cast<std::time_t>(startedAt));
    // "+08:00" gives 8 * 3600 = 28800 and "-03:30" gives -12600: the sign covers hours and minutes
    // together. Text that does not end in such an offset leaves it at zero.
    if (text.size() >= 6) {
        const std::string offset = text.substr(text.size() - 6);
        if ((offset[0] == '+' || offset[0] == '-') && offset[3] == ':') {
            const int hours = std::stoi(offset.substr(1, 2));
            const int minutes = std::stoi(offset.substr(4, 2));
            clock.utcOffset = (offset[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
        }
    }
    return clock;
}

std::string clockText(const ChartClock& clock, double elapsed, bool withDate) {
    const auto when = static_cast<std::time_t>(clock.startedAt + std::llround(elapsed));
    // The local time of that moment itself, so that a change of summer time shows.
    const std::string text = clockTimeAt(when);  // 2026-12-25T10:00:05+08:00
    // Date and time to the second fill 19 characters; anything shorter falls back to the elapsed
    // time, which also keeps substr within the text.
    if (text.size() < 19) return elapsedText(elapsed);
    return withDate ? text.substr(5, 5) + ' ' + text.substr(11, 8) : text.substr(11, 8);
}

std::vector<double> clockTicksBetween(const ChartClock& clock, double first, double last,
                                      int most) {
    // Round in local time: the steps are whole seconds, and an offset of whole minutes keeps
    // multiples of every step up to an hour round; longer steps round at local midnight.
    const double shift = double(clock.startedAt + clock.utcOffset);
    // With a start at 10:02:00 local time, a tick at 10:05:00 comes back as 180 elapsed seconds
    // once the shift is taken off again.
    std::vector<double> ticks = timeTicksBetween(first + shift, last + shift, most);
    for (double& t : ticks) t -= shift;
    return ticks;
}

std::optional<ReadOut> readOutAt(const ChartLines& lines, std::span<const std::size_t> shown,
                                 double time, std::optional<std::size_t> first,
                                 std::optional<std::size_t> next) {
    const std::vector<ChartLine>& all = lines.lines();
    // The sample time nearest `time`, over the lines shown.
    double best = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t i : shown) {
        if (i >= all.size()) continue;
        const std::vector<double>& seconds = all[i].seconds;
        if (seconds.empty()) continue;
        const auto after = std::lower_bound(seconds.begin(), seconds.end(), time);
        // The nearest sample is either the first one not before `time` or the one just ahead of
        // it: for samples at 10 and 20 and a time of 14, the distances are 6 and 4, so 10 wins.
        // Past the last sample only the earlier candidate counts.
        for (auto at : {after, after == seconds.begin() ? after : after - 1}) {
            if (at == seconds.end()) continue;
            const double distance = std::abs(*at - time);
            // A tie goes to the earlier time, so the result does not depend on the order of
            // `shown`.
            if (distance < bestDistance || (distance == bestDistance && *at < best)) {
                bestDistance = distance;
                best = *at;
            }
        }
    }
    if (!std::isfinite(bestDistance)) return std::nullopt;
    ReadOut out;
    out.seconds = best;
    for (std::size_t i : shown) {
        if (i >= all.size()) continue;
        if (const std::optional<std::size_t> at = sampleAt(all[i], best))
            out.entries.push_back({i, all[i].values[*at]});
    }
    // Rank is compared before value because byte counts and thread counts share no scale; by value
    // alone, memory would swamp the threads.
    auto rank = [&](const ReadOutEntry& entry) {
        if (first && entry.line == *first) return 0;
        if (next && entry.line == *next) return 1;
        return isBytes(all[entry.line].metric) ? 2 : 3;
    };
    // Stable, so that lines of equal rank and value keep their order in `shown` and the rows do
    // not swap places.
    std::stable_sort(out.entries.begin(), out.entries.end(),
                     [&](const ReadOutEntry& a, const ReadOutEntry& b) {
                         const int ra = rank(a);
                         const int rb = rank(b);
                         if (ra != rb) return ra < rb;
                         return a.value > b.value;
                     });
    return out;
}

std::optional<std::size_t> nearestLine(const ChartLines& lines, std::span<const std::size_t> shown,
                                       double seconds, double value, bool bytes) {
    const std::vector<ChartLine>& all = lines.lines();
    std::optional<std::size_t> nearest;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t i : shown) {
        if (i >= all.size() || isBytes(all[i].metric) != bytes) continue;
        const std::optional<std::size_t> at = sampleAt(all[i], seconds);
        if (!at) continue;
        const double distance = std::abs(all[i].values[*at] - value);
        // Strictly nearer, so of two lines equally far away the first in `shown` is taken.
        if (distance < bestDistance) {
            bestDistance = distance;
            nearest = i;
        }
    }
    return nearest;
}

}  // namespace monitor
