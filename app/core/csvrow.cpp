#include "kvr/app/core/csvrow.h"

#include "kvr/app/encoding.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

namespace kvr::app {

std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

namespace {

// Without the blanks that pad the definition file's columns.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

// The program's texts are Latin-1; the file is UTF-8, as the programs that
// read it expect.
std::string csvColumnName(const SeriesInfo& series) {
    const std::string name = trimmed(series.name);
    const std::string units = trimmed(series.units);
    return utf8FromLatin1(units.empty() ? name : name + " [" + units + "]");
}

// to_chars, not printf: the GUI sets the process locale from the
// environment, and a locale with a decimal comma would split the field.
std::string csvValue(double value, int decimals) {
    if (!std::isfinite(value)) return {};
    char text[400];
    const auto [end, ec] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return {};
    std::string out(text, end);
    // "-0.0" is zero.
    if (out.front() == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
    return out;
}

std::string csvTime(std::int64_t time) {
    const auto t = static_cast<std::time_t>(time);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string csvHeader(const std::vector<SeriesInfo>& series) {
    std::string line = "time";
    for (const SeriesInfo& s : series)
        line += ',' + csvField(csvColumnName(s));
    return line + "\r\n";
}

std::string csvRow(std::int64_t time, const float* values, std::size_t count,
                   const std::vector<SeriesInfo>& series) {
    std::string line = csvTime(time);
    for (std::size_t i = 0; i < series.size(); ++i) {
        line += ',';
        if (i < count) line += csvValue(values[i], series[i].decimals);
    }
    return line + "\r\n";
}

std::string csvRow(const Sample& sample, const std::vector<SeriesInfo>& series) {
    std::string line = csvTime(sample.time);
    for (std::size_t i = 0; i < series.size(); ++i) {
        line += ',';
        if (i < sample.values.size() && sample.values[i])
            line += csvValue(*sample.values[i], series[i].decimals);
    }
    return line + "\r\n";
}

} // namespace kvr::app
