#pragma once

// The lines of a measurement file: comma separated values after RFC 4180,
// each line ended by CR LF. A header line `time` and one column per
// measurement named "NAME [units]"; then one line per sample: the local date
// and time as YYYY-MM-DD hh:mm:ss and each value with its decimals and a
// point as decimal separator, an empty field where there is no value. The
// trend window's "save data" and the recording write the same lines.
//
// Threads: any; the functions keep no state.

#include "kvr/app/core/trendhistory.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr::app {

// A field as written: quoted (inner quotes doubled) when it holds a comma, a
// quote, CR or LF; as it is otherwise.
std::string csvField(std::string_view text);

// A column's name: "NAME [units]", or NAME alone when the units are empty;
// the blanks that pad the definition file's columns are left out. UTF-8.
std::string csvColumnName(const SeriesInfo& series);

// A value with the given decimals, rounded, '.' as decimal separator
// whatever the process locale, and no sign on a value that rounds to zero;
// empty for NaN.
std::string csvValue(double value, int decimals);

// The local date and time of seconds since the epoch: "2026-12-13 05:04:59".
std::string csvTime(std::int64_t time);

// The header line, CR LF included.
std::string csvHeader(const std::vector<SeriesInfo>& series);

// A sample's line, CR LF included: values[i] belongs to series[i]; NaN, a
// missing value or one beyond values gives an empty field.
std::string csvRow(std::int64_t time, const float* values, std::size_t count,
                   const std::vector<SeriesInfo>& series);
std::string csvRow(const Sample& sample, const std::vector<SeriesInfo>& series);

} // namespace kvr::app
