/*
 * Converts between decimal texts and 16-bit raw values scaled by 10^decimals, and back to
 * fixed-point text. rawValueOf accepts anything: an unreadable text gives 0 and an out-of-range
 * value wraps. checkedRawValue refuses instead, naming the fault. Both round half away from zero.
 */
#include "kvr/app/numbers.h"

#include "kvr/app/fields.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace kvr::app {

namespace {

void replaceFirst(std::string& s, char from, char to) {
    auto at = s.find(from);
    if (at != std::string::npos) s[at] = to;
}

// A finite decimal number, a sign allowed; nothing else in the text.
bool readDecimal(std::string_view s, double& value) {
    bool negative = !s.empty() && s.front() == '-';
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
    // The sign is removed by hand because from_chars does not accept '+'. Requiring a digit or '.'
    // next also refuses "inf", "nan" and a second sign.
    if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s.front())) || s.front() == '.'))
        return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return false;
    if (negative) value = -value;
    return true;
}

double tenTo(int decimals) {
    return std::pow(10.0, decimals);
}

std::int16_t low16(double value) {
    // Wraps to 16 bits two's complement: 40000 gives -25536, and -1 stays -1 (65535).
    double wrapped = std::fmod(value, 65536.0);
    if (wrapped < 0) wrapped += 65536.0;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(wrapped));
}

double roundedProduct(double number, int decimals) {
    double product = number * tenTo(decimals);
    // Rounds half away from zero: 12.5 gives 13, and -12.5 gives -13.
    return std::trunc(product > 0 ? product + 0.5 : product - 0.5);
}

} // namespace

std::string_view trimmed(std::string_view s) {
    auto blankOrNul = [](char c) { return c == '\0' || isBlank(c); };
    while (!s.empty() && blankOrNul(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blankOrNul(s.back()))
        s.remove_suffix(1);
    return s;
}

double numberOf(std::string_view text) {
    double value = 0;
    return readDecimal(trimmed(text), value) ? value : 0.0;
}

// Only the first comma becomes a point, so "1,5" reads as 1.5 while "1,5,0" reads as 0. The result
// has at most 15 significant digits, and unreadable text gives "0".
std::string normaliseNumber(std::string_view text, int) {
    std::string s(text);
    replaceFirst(s, ',', '.');
    char buf[64];
    auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, numberOf(s), std::chars_format::general, 15);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

// With 1 decimal, "3276.8" gives 32768, which wraps to -32768; checkedRawValue refuses that same
// text as OutOfRange.
std::int16_t rawValueOf(std::string_view text, int decimals) {
    double rounded = roundedProduct(numberOf(normaliseNumber(text, decimals)), decimals);
    return std::isfinite(rounded) ? low16(rounded) : 0;
}

CheckedValue checkedRawValue(std::string_view text, int decimals) {
    std::string s(trimmed(text));
    replaceFirst(s, ',', '.');
    double number = 0;
    // An exponent is a number, but not one that the file or the panel writes.
    if (s.find_first_of("eE") != std::string::npos || !readDecimal(s, number))
        return {0, ValueFault::NotANumber};
    const double product = number * tenTo(decimals);
    const double rounded = roundedProduct(number, decimals);
    // The product of a decimal text carries the binary error of its digits
    // (180.6 * 10 is 1806.0000000000002): only a fraction well above that is
    // a digit that the row cannot hold.
    if (std::fabs(product - rounded) > 1e-6 * std::max(1.0, std::fabs(product)))
        return {0, ValueFault::TooManyDecimals};
    // With 1 decimal, "6000.0" gives 60000 and is refused. The negated test also refuses an
    // infinite product that passed the check above.
    if (!(rounded >= -32768.0 && rounded <= 32767.0)) return {0, ValueFault::OutOfRange};
    return {static_cast<std::int16_t>(rounded), ValueFault::None};
}

// With 1 decimal this gives "-3276.8..3276.7".
std::string rangeText(int decimals) {
    return std::string(trimmed(scaledText(-32768, decimals))) + ".." +
           std::string(trimmed(scaledText(32767, decimals)));
}

std::string scaledText(std::int16_t raw, int decimals, int width) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, raw / tenTo(decimals),
                                   std::chars_format::fixed, decimals);
    std::string digits = ec == std::errc() ? std::string(buf, end) : std::string();
    // Pads with leading blanks up to width; a longer text is not cut.
    if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), ' ');
    return digits;
}

} // namespace kvr::app
