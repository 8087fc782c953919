#pragma once

// Numbers as the operator types them and as the parameter files hold them.
// Independent of the process locale: the point is the decimal separator of
// every text this module writes, and a comma or a point is read as one.

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr::app {

// Number normalisation: the first "," and then the first "." of the text
// become the decimal separator; the text, with blanks around it allowed, is
// read as a floating-point number (0 when it is empty or does not convert,
// also for infinities and NaN), and printed with 15 significant digits. The
// decimals do not change the result; they are part of the call because
// every caller has them at hand.
std::string normaliseNumber(std::string_view text, int decimals);

// A text made by normaliseNumber (or any decimal text) read back as a number;
// 0 when it does not convert.
double numberOf(std::string_view text);

// The controller's integer for a typed or saved value text: normalised, times
// 10 to the power of the decimals, rounded half away from zero, low 16 bits.
std::int16_t rawValueOf(std::string_view text, int decimals);

// Why a value text from a file is not taken.
enum class ValueFault { None, NotANumber, OutOfRange, TooManyDecimals };

struct CheckedValue {
    std::int16_t raw = 0;
    ValueFault fault = ValueFault::None;
};

// rawValueOf for a value read from a parameter file or typed by the operator,
// where nothing may be guessed: a value is taken only when it comes back as
// the same number. A text that is not a number (empty, letters, infinities,
// NaN, hexadecimal), that has a fraction finer than the row's decimals
// (180.6 on a row without decimals; trailing zeros are fine), or whose
// product lies outside the signed 16 bits that the panel shows
// (-32768..32767) gives a fault instead of a value.
CheckedValue checkedRawValue(std::string_view text, int decimals);

// The values a row with these decimals can hold, as the panel shows them:
// "-3276.8..3276.7" for one decimal.
std::string rangeText(int decimals);

// The text without the blanks around it.
std::string_view trimmed(std::string_view text);

// raw / 10^decimals right-aligned in 7 characters (longer when it does not
// fit) with that many digits after the point and no point for 0 decimals:
// the format "%7.0<d>f" of the parameter files.
std::string scaledText(std::int16_t raw, int decimals, int width = 7);

} // namespace kvr::app
