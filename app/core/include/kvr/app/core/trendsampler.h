#pragma once

// The sampler behind the trend history and the recording: once a second it
// takes the received value of every measurement from the value tables, in
// display units, and hands the sample to the history and to the recorder.
// It adds no traffic on the line: it reads what the exchange machine stored.
//
// Threads: turn() runs on the timing thread (a per-turn step of the panel
// core), so the samples come whether or not a window is on screen and
// however busy the GUI thread is. The tables and the history lock
// themselves.

#include "kvr/app/core/trendhistory.h"
#include "kvr/app/uifile.h"
#include "kvr/app/valuetables.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace kvr::app {

// The measurements of the user panel: the analog and integer rows of window
// 1 that name a cell, in file order, with their names and units trimmed.
std::vector<SeriesInfo> measurementSeries(const TUIWinDefRows& rows);

// The row's value in display units: raw / 10^decimals.
double displayValue(std::int16_t raw, int decimals);

// How old the line's last answer may be for the values to count as the
// controller's own: a silent controller's last values are not recorded or
// published as current while its tries run. Key StaleAfterMs of section
// SAMPLES in the setup file.
inline constexpr std::uint32_t DefaultStaleLimitMs = 2000;
inline constexpr std::uint32_t MinStaleLimitMs = 1000;
inline constexpr std::uint32_t MaxStaleLimitMs = 600000;
inline constexpr const char* SamplesSection = "SAMPLES";
inline constexpr const char* StaleLimitKey = "StaleAfterMs";

// The limit a setup file's text gives: the default for an empty text;
// nothing for one that is not a whole number of ms within the bounds.
std::optional<std::uint32_t> parseStaleLimit(std::string_view text);

// Values the line last confirmed at tick confirmed (nothing: never) are
// current at tick now while at most limitMs have passed. Wrap-safe.
bool confirmedWithin(std::optional<std::uint32_t> confirmed, std::uint32_t now,
                     std::uint32_t limitMs);

class TTrendSampler {
  public:
    using Sink = std::function<void(const Sample&)>;

    // valuesCurrent says whether the tables hold what the controller sends
    // now; while it is false the samples are empty. Each sample goes to the
    // history, then to sink (when set).
    TTrendSampler(const ValueTables& tables, std::function<bool()> valuesCurrent,
                  TTrendHistory& history, Sink sink = {});

    // Seconds a late turn makes up for.
    static constexpr std::int64_t MaxCatchUp = 5;

    // Takes the sample of the second that nowMs (milliseconds since the
    // epoch) lies in, unless that second has been sampled already; up to
    // MaxCatchUp seconds missed before it get the same values. Answers the
    // milliseconds until the next second begins.
    std::uint32_t turn(std::int64_t nowMs);

    // The sample of the tables as they are now, stamped with time.
    Sample take(std::int64_t time) const;

  private:
    const ValueTables& tables_;
    std::function<bool()> valuesCurrent_;
    TTrendHistory& history_;
    Sink sink_;
    std::vector<SeriesInfo> series_;
    std::int64_t lastSecond_ = std::numeric_limits<std::int64_t>::min();
};

} // namespace kvr::app
