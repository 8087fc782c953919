/*
 * Produces CSV text as RFC 4180 describes it. csvField quotes a field only when it holds a comma,
 * a quote, CR or LF, and csvLine joins the fields with commas and ends the line with CR LF.
 * decimalText prints a double in fixed notation, independent of the locale.
 */
#include "kvr/app/csv.h"

#include <charconv>
#include <cmath>

namespace kvr::app {

std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        // Each quote is doubled inside the quoted field: a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string csvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ',';
        line += csvField(fields[i]);
    }
    line += "\r\n";
    return line;
}

std::string decimalText(double value, int decimals) {
    if (!std::isfinite(value)) return {};
    char buf[400];
    auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

} // namespace kvr::app
