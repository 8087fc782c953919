#pragma once

// Comma-separated text as RFC 4180 has it, for files that other programs
// read (spreadsheets, scripts): fields separated by commas, each line ended
// by CR LF, a field that holds a comma, a quote, CR or LF put in quotes with
// its quotes doubled. Numbers always take a point as decimal separator,
// whatever the process locale.

#include <string>
#include <string_view>
#include <vector>

namespace kvr::app {

// The field as it stands in a line: quoted when it has to be.
std::string csvField(std::string_view text);

// The fields joined by commas, quoted where needed, with CR LF at the end.
std::string csvLine(const std::vector<std::string>& fields);

// The value with that many digits after the point (none and no point for 0
// decimals), rounded to the nearest.
std::string decimalText(double value, int decimals);

} // namespace kvr::app
