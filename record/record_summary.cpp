#include "record/record_summary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "monitor/text_encoding.h"

namespace record {
namespace {

// Fixed decimals with "." whatever the locale, as the record's own numbers are.
std::string fixed(double value, int decimals) {
    char text[64];
    // std::to_chars reports an error instead of writing past the buffer, so a value with too many
    // digits for 64 characters comes out as "?".
    auto [end, ec] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return ec == std::errc{} ? std::string(text, end) : std::string("?");
}

// A figure as the metric shows it: MiB with a decimal, or a whole count, and its unit after it
// where it has one that is not a count's.
std::string shown(monitor::Metric metric, std::uint64_t value) {
    const monitor::MetricInfo& info = monitor::metricInfo(metric);
    if (!monitor::isBytes(metric)) return std::to_string(value);
    // The cast comes before the division so that the fraction survives for the decimals; counts
    // have already returned as exact integers.
    return fixed(static_cast<double>(value) / info.shownUnit, info.decimals);
}

// The unit after a list of figures: " MiB" for bytes, nothing for a count.
std::string unitAfter(monitor::Metric metric) {
    // The space belongs to the unit, so callers can append the result unconditionally and a count
    // gets no trailing blank.
    return monitor::isBytes(metric) ? " " + std::string(monitor::metricInfo(metric).unitText) : "";
}

// One decimal and a sign, as the chart's legend shows a slope; what rounds to zero is "+0.0",
// never "-0.0".
std::string signedFixed(double value) {
    // Rounding comes before the sign is chosen: -0.04 rounds to negative zero, is not below 0 and
    // prints "+0.0", while -1.26 becomes -1.3 and brings its own minus from fixed().
    const double rounded = std::round(value * 10) / 10;
    return (rounded < 0 ? "" : "+") + fixed(rounded == 0 ? 0.0 : rounded, 1);
}

// A figure of a trend, in its unit: memory with one decimal, a count as a whole number.
std::string figure(monitor::Metric metric, double value) {
    return fixed(value, monitor::metricInfo(metric).decimals) + unitAfter(metric);
}

// A slope needs two rows; every row of an instance has a time of its own.
bool hasSlope(const monitor::Trend& trend) {
    return trend.rows >= 2;
}

// Looks the metric up in the table by value, so the table's order does not matter; a metric that
// is not listed gives an empty view.
std::string_view alias(monitor::Metric metric) {
    for (const monitor::MetricInfo& name : monitor::kMetrics) {
        if (name.metric == metric) return name.alias;
    }
    return {};
}

// The shortest text that reads back as the same double; JSON has no infinity or NaN.
std::string jsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc{} ? std::string(text, end) : std::string("null");
}

// The code point at the start of `text` and its length; a stray byte counts as one column.
std::pair<char32_t, std::size_t> codePoint(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The lead byte must be read as unsigned, or bytes from 0x80 up could compare as negative and
    // pass for ASCII. The caller must pass non-empty text, since byte 0 is read at once.
    const unsigned char lead = byte(0);
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 1;
    // A sequence cut off by the end of the text is consumed one byte at a time, so nothing is read
    // past the end and the caller still advances.
    if (length > text.size()) return {U'?', 1};
    // The mask drops the length bits of the lead byte. For E4 B8 AD the length is 3, the mask is
    // 0x0F and c starts at 4; the next bytes make it 0x138 and then 0x4E2D.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        // Only the lead byte is consumed when a continuation byte is missing, so a valid character
        // right after it is still decoded.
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

// "4711", or "4711 #2" for a pid that came back.
std::string pidText(const SeriesSummary& s) {
    return std::to_string(s.pid) + (s.serial > 1 ? " #" + std::to_string(s.serial) : "");
}

}  // namespace

RecordSummary::RecordSummary(std::vector<std::string> names, std::vector<monitor::Metric> metrics)
    : names_(std::move(names)),
      repeats_(repeatedChoices(names_)),
      metrics_(metrics),
      series_(std::move(metrics)) {}

void RecordSummary::add(const monitor::Row& row) {
    ++rows_;
    // The row is kept unaltered, repeats included, so statusLine() still shows the instances under
    // every chosen name.
    last_ = row;
    if (repeats_.empty()) {
        series_.add(row);
        return;
    }
    // A name chosen twice finds the same instances twice: they are gathered under the first.
    monitor::Row once = row;
    for (std::size_t i : repeats_) {
        // The repeated slot is emptied, not erased, because the position in names is the name's
        // index and later names must keep theirs.
        if (i < once.names.size()) once.names[i].clear();
    }
    series_.add(once);
}

std::vector<SeriesSummary> RecordSummary::series() const {
    std::vector<monitor::SeriesTrend> trends = series_.trends();
    // By chosen name; within a name, in the order the instances were first seen.
    std::stable_sort(trends.begin(), trends.end(),
                     [](const auto& a, const auto& b) { return a.nameIndex < b.nameIndex; });
    std::vector<SeriesSummary> out;
    out.reserve(trends.size());
    // Per name and pid, the instances seen; per instance, its serial.
    std::unordered_map<std::uint64_t, int> seen;
    std::unordered_map<std::uint64_t, std::unordered_map<std::uint64_t, int>> serials;
    for (monitor::SeriesTrend& t : trends) {
        const std::string& name = t.nameIndex < names_.size() ? names_[t.nameIndex] : "";
        SeriesSummary& s = out.emplace_back(
            SeriesSummary{name, t.pid, t.startTime, t.metric, std::move(t.trend), t.place});
        if (!s.knownPid()) continue;
        const std::uint64_t who =
            static_cast<std::uint64_t>(t.nameIndex) << 32 | static_cast<std::uint32_t>(t.pid);
        auto [at, added] = serials[who].try_emplace(t.startTime, 0);
        if (added) at->second = ++seen[who];
        s.serial = at->second;
    }
    return out;
}

std::vector<std::string> summaryLines(const std::vector<SeriesSummary>& series,
                                      const DecodeName& decodeName, const StartText& startText) {
    std::vector<std::string> out;
    for (const SeriesSummary& s : series) {
        std::string line = decodeName(s.name) + (s.knownPid() ? " pid " + pidText(s)
                                                              : " #" + std::to_string(s.place + 1));
        if (std::string started = s.knownPid() ? startText(s.startTime) : std::string();
            !started.empty())
            line += "（启动于 " + started + "）";
        const monitor::Trend& t = s.trend;
        line += " " + std::string(monitor::metricLabel(s.metric)) + "：首 " +
                figure(s.metric, t.first) + "，最小 " + figure(s.metric, t.min) + "，最大 " +
                figure(s.metric, t.max) + "，末 " + figure(s.metric, t.last);
        if (!hasSlope(t)) {
            line += "，斜率 未知（只有一次采样）";
        } else {
            const std::string unit = " " + std::string(monitor::trendUnit(s.metric)) + "/h";
            line += "，斜率 " + signedFixed(t.slopePerHour) + unit + "（95% 区间 " +
                    signedFixed(t.lowPerHour) + " … " + signedFixed(t.highPerHour) + "）" +
                    std::string(monitor::verdictLabel(t.verdict));
        }
        out.push_back(std::move(line));
    }
    return out;
}

std::string summaryJson(const std::vector<SeriesSummary>& series, const DecodeName& decodeName,
                        const StartText& startText) {
    std::string out = "[";
    for (const SeriesSummary& s : series) {
        const monitor::Trend& t = s.trend;
        const std::string started = s.knownPid() ? startText(s.startTime) : std::string();
        const bool slope = hasSlope(t);
        out += out.size() == 1 ? "\n  {" : ",\n  {";
        out += "\"name\": " + jsonString(decodeName(s.name));
        out += ", \"pid\": " + (s.knownPid() ? std::to_string(s.pid) : std::string("null"));
        if (!s.knownPid()) out += ", \"place\": " + std::to_string(s.place + 1);
        out += ", \"start_time\": " + (started.empty() ? "null" : jsonString(started));
        out += ", \"start_ticks\": " + std::to_string(s.startTime);
        if (s.knownPid()) out += ", \"serial\": " + std::to_string(s.serial);
        out += ", \"metric\": {\"label\": " + jsonString(monitor::metricLabel(s.metric)) +
               ", \"alias\": " + jsonString(alias(s.metric)) + "}";
        out += ", \"unit\": " + jsonString(std::string(monitor::metricInfo(s.metric).jsonUnit));
        out += ", \"rows\": " + std::to_string(t.rows);
        out += ", \"first\": " + jsonNumber(t.first) + ", \"min\": " + jsonNumber(t.min) +
               ", \"max\": " + jsonNumber(t.max) + ", \"last\": " + jsonNumber(t.last);
        out += ", \"slope_per_hour\": " + (slope ? jsonNumber(t.slopePerHour) : "null");
        out += ", \"interval_low_per_hour\": " + (slope ? jsonNumber(t.lowPerHour) : "null");
        out += ", \"interval_high_per_hour\": " + (slope ? jsonNumber(t.highPerHour) : "null");
        out += ", \"verdict\": {\"label\": " + jsonString(monitor::verdictLabel(t.verdict)) +
               ", \"code\": " + jsonString(verdictCode(t.verdict)) + "}}";
    }
    return out + (series.empty() ? "]\n" : "\n]\n");
}

std::string_view verdictCode(monitor::Verdict verdict) {
    switch (verdict) {
        case monitor::Verdict::Growing:
            return "growing";
        case monitor::Verdict::Steady:
            return "steady";
        case monitor::Verdict::Uncertain:
            return "uncertain";
        case monitor::Verdict::Levelled:
            return "levelled";
    }
    // Reached only by a value outside the listed verdicts. With no default label in the switch,
    // compilers can warn when a new verdict lacks a code.
    return "uncertain";
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const monitor::Utf8Step step = monitor::utf8Step(text.substr(i));
            // Length 0 stands for an invalid sequence. Only one byte is then replaced and skipped,
            // so decoding resumes at the next byte and the output stays valid UTF-8.
            const std::size_t length = step.valid ? step.length : 0;
            if (length == 0) {
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    return out + "\"";
}

std::string RecordSummary::statusLine(const DecodeName& decodeName) const {
    std::string line = formatElapsed(last_.elapsedSeconds) + " · " + std::to_string(rows_) + " 行";
    for (std::size_t i = 0; i < names_.size(); ++i) {
        const std::vector<monitor::InstanceFigures> none;
        // A latest row with fewer slots than chosen names, as before any sample, counts as no
        // instances. Both branches are lvalues of one type, so the reference binds without copying
        // the figures.
        const auto& found = i < last_.names.size() ? last_.names[i] : none;
        line += " · " + decodeName(names_[i]) + " " + std::to_string(found.size()) + " 个";
        if (found.empty()) continue;
        std::string figures;
        for (monitor::Metric metric : metrics_) {
            std::string values;
            for (const monitor::InstanceFigures& instance : found) {
                const std::uint64_t value = monitor::metricValue(instance, metric);
                // Instances of one name share a slash-separated list per metric, and the unit
                // follows once: "12.0/3.5 MiB".
                values += (values.empty() ? "" : "/") + shown(metric, value);
            }
            figures += (figures.empty() ? "" : "，") + std::string(monitor::metricLabel(metric)) +
                       " " + values + unitAfter(metric);
        }
        line += "（" + figures + "）";
    }
    return line;
}

std::string formatElapsed(std::int64_t seconds) {
    // Pads to at least two digits without truncating, so hours may grow past 99 and do not roll
    // over into days: 3725 gives "01:02:05" and 360000 gives "100:00:00".
    const auto two = [](std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    return two(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
}

int displayWidth(std::string_view utf8) {
    int columns = 0;
    while (!utf8.empty()) {
        auto [c, length] = codePoint(utf8);
        // Every code point that is not wide takes one column, combining marks included.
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
        // Stops before a character that would not fit whole: with 3 columns and two wide
        // characters, the first uses 2 and the second would need 4, so one is kept. Zero or
        // negative columns give an empty string.
        if (used + width > columns) break;
        used += width;
        kept += length;
    }
    return std::string(utf8.substr(0, kept));
}

}  // namespace record
