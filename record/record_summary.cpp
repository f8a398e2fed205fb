#include "record/record_summary.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace record {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;

bool isMemory(monitor::Metric metric) {
    return metric != monitor::Metric::Threads;
}

// Fixed decimals with "." whatever the locale, as the record's own numbers are.
std::string fixed(double value, int decimals) {
    char text[64];
    auto [end, ec] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return ec == std::errc{} ? std::string(text, end) : std::string("?");
}

std::string mib(std::uint64_t bytes) {
    return fixed(static_cast<double>(bytes) / kMiB, 1);
}

// Bytes as MiB with two decimals and a sign; what rounds to zero is "+0.00", never "-0.00".
std::string signedMiB(double bytes) {
    const double rounded = std::round(bytes / kMiB * 100) / 100;
    return (rounded < 0 ? "" : "+") + fixed(rounded == 0 ? 0.0 : rounded, 2);
}

// The code point at the start of `text` and its length; a stray byte counts as one column.
std::pair<char32_t, std::size_t> codePoint(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 1;
    if (length > text.size()) return {U'?', 1};
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {U'?', 1};
        c = (c << 6) | (byte(i) & 0x3F);
    }
    return {c, length};
}

// The wide ranges of East Asian text (Unicode's East Asian Width W and F) that process names
// and this program's messages use: Hangul Jamo, CJK with its punctuation and kana, Hangul
// syllables, compatibility ideographs, full-width forms and the ideographic planes.
bool isWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

void MetricTrend::add(double seconds, std::uint64_t value) {
    if (n == 0) {
        first = minimum = maximum = value;
    } else {
        minimum = std::min(minimum, value);
        maximum = std::max(maximum, value);
    }
    last = value;
    // Taken from the first value, so that the sums of large byte counts keep their precision.
    const double v = static_cast<double>(value) - static_cast<double>(first);
    n += 1;
    sumT += seconds;
    sumV += v;
    sumTT += seconds * seconds;
    sumTV += seconds * v;
}

std::optional<double> MetricTrend::growthPerHour() const {
    const double spread = n * sumTT - sumT * sumT;
    if (n < 2 || spread <= 0) return std::nullopt;
    return (n * sumTV - sumT * sumV) / spread * 3600.0;
}

RecordSummary::RecordSummary(std::vector<std::string> names, std::vector<monitor::Metric> metrics)
    : names_(std::move(names)), metrics_(std::move(metrics)) {}

void RecordSummary::add(const monitor::Row& row) {
    ++rows_;
    last_ = row;
    for (std::size_t i = 0; i < row.names.size() && i < names_.size(); ++i) {
        // A name chosen twice finds the same instances twice; their trends are one.
        if (std::find(names_.begin(), names_.begin() + i, names_[i]) != names_.begin() + i)
            continue;
        for (const monitor::InstanceFigures& figures : row.names[i]) {
            auto found = std::find_if(instances_.begin(), instances_.end(), [&](const auto& t) {
                return t.pid == figures.pid && t.startTime == figures.startTime &&
                       t.name == names_[i];
            });
            if (found == instances_.end()) {
                instances_.push_back({names_[i], figures.pid, figures.startTime, row.elapsedSeconds,
                                      std::vector<MetricTrend>(metrics_.size())});
                found = instances_.end() - 1;
            }
            const double seconds = row.elapsedSeconds - found->firstSeenSeconds;
            for (std::size_t m = 0; m < metrics_.size(); ++m)
                found->metrics[m].add(seconds, monitor::metricValue(figures, metrics_[m]));
        }
    }
}

std::vector<std::string> RecordSummary::lines(
    const std::function<std::string(std::string_view)>& decodeName,
    const std::function<std::string(std::uint64_t)>& startText) const {
    std::vector<std::string> out;
    // By chosen name, then in the order the instances were first seen.
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (std::find(names_.begin(), names_.begin() + i, names_[i]) != names_.begin() + i)
            continue;
        for (const InstanceTrend& instance : instances_) {
            if (instance.name != names_[i]) continue;
            std::string who = decodeName(instance.name) + " pid " + std::to_string(instance.pid);
            if (std::string started = startText(instance.startTime); !started.empty())
                who += "（启动于 " + started + "）";
            for (std::size_t m = 0; m < metrics_.size(); ++m) {
                const MetricTrend& t = instance.metrics[m];
                const monitor::Metric metric = metrics_[m];
                std::string line = who + " " + std::string(monitor::metricLabel(metric)) + "：首 " +
                                   formatValue(metric, t.first) + "，最小 " +
                                   formatValue(metric, t.minimum) + "，最大 " +
                                   formatValue(metric, t.maximum) + "，末 " +
                                   formatValue(metric, t.last);
                if (isMemory(metric)) {
                    std::optional<double> growth = t.growthPerHour();
                    line += growth ? "，增长 " + signedMiB(*growth) + " MiB/h"
                                   : std::string("，增长 未知（只有一次采样）");
                }
                out.push_back(std::move(line));
            }
        }
    }
    return out;
}

std::string RecordSummary::statusLine(
    const std::function<std::string(std::string_view)>& decodeName) const {
    std::string line = formatElapsed(last_.elapsedSeconds) + " · " + std::to_string(rows_) + " 行";
    for (std::size_t i = 0; i < names_.size(); ++i) {
        const std::vector<monitor::InstanceFigures> none;
        const auto& found = i < last_.names.size() ? last_.names[i] : none;
        line += " · " + decodeName(names_[i]) + " " + std::to_string(found.size()) + " 个";
        if (found.empty()) continue;
        std::string figures;
        for (monitor::Metric metric : metrics_) {
            std::string values;
            for (const monitor::InstanceFigures& instance : found) {
                const std::uint64_t value = monitor::metricValue(instance, metric);
                values += (values.empty() ? "" : "/") +
                          (isMemory(metric) ? mib(value) : std::to_string(value));
            }
            figures += (figures.empty() ? "" : "，") + std::string(monitor::metricLabel(metric)) +
                       " " + values + (isMemory(metric) ? " MiB" : "");
        }
        line += "（" + figures + "）";
    }
    return line;
}

std::string formatValue(monitor::Metric metric, std::uint64_t value) {
    return isMemory(metric) ? mib(value) + " MiB" : std::to_string(value);
}

std::string formatElapsed(std::int64_t seconds) {
    const auto two = [](std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    return two(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
}

int displayWidth(std::string_view utf8) {
    int columns = 0;
    while (!utf8.empty()) {
        auto [c, length] = codePoint(utf8);
        columns += isWide(c) ? 2 : 1;
        utf8.remove_prefix(length);
    }
    return columns;
}

std::string fitToWidth(std::string_view utf8, int columns) {
    std::size_t kept = 0;
    int used = 0;
    while (kept < utf8.size()) {
        auto [c, length] = codePoint(utf8.substr(kept));
        const int width = isWide(c) ? 2 : 1;
        if (used + width > columns) break;
        used += width;
        kept += length;
    }
    return std::string(utf8.substr(0, kept));
}

}  // namespace record
