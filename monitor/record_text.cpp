/*
 * Builds a record's bytes in one growing string: a header row first, then data rows appended
 * behind it. startRecord has to run before appendRow, because it empties the string and the row
 * count and notes where the header ends. appendRow walks the instances and metrics of a row and
 * leaves each number to the helpers above it, which rest on std::to_chars and so write the same
 * digits in every locale. formatKilobytes, appendFigure and csvCell offer the same formatting for
 * single values outside a record.
 */
#include "monitor/record_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "monitor/record_format.h"
#include "monitor/text_encoding.h"

namespace monitor {
namespace {

// The longest 64-bit integer takes 20 characters with its sign, so the buffer always suffices and
// the error code needs no check.
template <typename Integer>
void appendInteger(std::string& out, Integer value) {
    std::array<char, 24> buffer;
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), result.ptr);
}

// Rounds to 15 significant digits through the exponent form, which std::to_chars writes the same
// way in every locale, and then lays the digits out without an exponent.
void appendPlainDecimal(std::string& out, double value) {
    // Infinity and NaN come out as words without an exponent, which the parsing below could not
    // take apart.
    if (!std::isfinite(value)) {
        std::array<char, 8> buffer;
        auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
        out.append(buffer.data(), result.ptr);
        return;
    }
    // Negative zero compares equal to 0 too, so it never shows a sign.
    if (value == 0) {
        out += '0';
        return;
    }

    // "-d.dddddddddddddde-324" at most.
    std::array<char, 32> buffer;
    // Precision 14 counts the digits after the point; with the one before it that makes 15.
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                std::chars_format::scientific, 14);
    std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));

    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    // std::from_chars reads a minus sign but rejects a plus, hence the step over '+' before the
    // exponent is parsed.
    const std::size_t e = text.find('e');
    int exponent = 0;
    const char* exponentStart = text.data() + e + 1;
    if (*exponentStart == '+') ++exponentStart;
    std::from_chars(exponentStart, text.data() + text.size(), exponent);

    std::array<char, 16> digits;
    std::size_t count = 0;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits[count++] = c;
    }
    while (count > 1 && digits[count - 1] == '0') --count;

    // The first digit stands for 10^exponent.
    if (exponent < 0) {
        // 0.03125 arrives as digits 3125 with exponent -2: one zero follows "0.", then the digits.
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out.append(digits.data(), count);
        return;
    }
    // Digits before the point. 300 has the single digit 3 and exponent 2, so whole is 3 and two
    // zeros are added; 1.5 has two digits and whole 1, so the point goes between them.
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    if (count <= whole) {
        out.append(digits.data(), count);
        out.append(whole - count, '0');
        return;
    }
    out.append(digits.data(), whole);
    out += '.';
    out.append(digits.data() + whole, count - whole);
}

// A byte count in KiB. The figures of /proc are whole KiB, and a whole number below 10^15 has at
// most 15 digits, so it is written as an integer, which to_chars does far faster than rounding.
void appendKilobytes(std::string& out, std::uint64_t bytes) {
    constexpr std::uint64_t kWholeLimit = 1'000'000'000'000'000;
    // 307200 bytes take this branch and give 300; 1536 bytes are no whole KiB and give 1.5 through
    // the other.
    if (bytes % 1024 == 0 && bytes / 1024 < kWholeLimit) {
        appendInteger(out, bytes / 1024);
    } else {
        appendPlainDecimal(out, static_cast<double>(bytes) / 1024);
    }
}

void appendCell(std::string& out, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(text);
    } else {
        out += '"';
        for (char c : text) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    out += kCellEnd;
}

}  // namespace

void RecordText::startRecord(const std::vector<std::string>& names,
                             const std::vector<Metric>& metrics, const std::string& codeset) {
    text_.clear();
    rows_ = 0;
    text_.append(kTimeCell);
    text_ += kCellEnd;
    // Name and label are joined before quoting, so that a comma or quote in either puts the whole
    // heading inside one pair of quotes.
    std::string cell;
    for (const std::string& name : names) {
        for (Metric metric : metrics) {
            cell.assign(name);
            cell += '(';
            cell += metricLabel(metric);
            cell += ')';
            appendCell(text_, cell);
        }
    }
    text_ += kRowEnd;
    // Encoded once here: what follows is ASCII.
    if (codeset != "UTF-8") {
        if (std::optional<std::string> encoded = encodeText(text_, codeset))
            text_ = std::move(*encoded);
    }
    // Measured after the conversion, which can change the length, so it is the byte offset at
    // which the first data row starts.
    headerSize_ = text_.size();
}

// The number of cells follows the instances found, not the header's columns: a name with three
// instances gives three groups of cells, one with none gives no cell at all. Which instance a cell
// belongs to can't be read from the text alone. `metrics` must be the list given to startRecord,
// or the figures won't fit the headings.
void RecordText::appendRow(const Row& row, const std::vector<Metric>& metrics) {
    appendInteger(text_, row.elapsedSeconds);
    text_ += kCellEnd;
    for (const std::vector<InstanceFigures>& instances : row.names) {
        for (const InstanceFigures& instance : instances) {
            for (Metric metric : metrics) {
                appendFigure(text_, metric, metricValue(instance, metric));
                text_ += kCellEnd;
            }
        }
    }
    text_ += kRowEnd;
    ++rows_;
}

void appendFigure(std::string& out, Metric metric, std::uint64_t value) {
    if (isBytes(metric))
        appendKilobytes(out, value);
    else
        appendInteger(out, value);
}

std::string formatKilobytes(double bytes) {
    std::string out;
    appendPlainDecimal(out, bytes / 1024);
    return out;
}

std::string csvCell(std::string_view text) {
    std::string out;
    appendCell(out, text);
    // appendCell ends with the separator, a single character, which a lone cell must not carry.
    out.pop_back();
    return out;
}

}  // namespace monitor
