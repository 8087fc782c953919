#include "kvr/app/core/trendsampler.h"

#include "kvr/app/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kvr::app {

std::vector<SeriesInfo> measurementSeries(const TUIWinDefRows& rows) {
    std::vector<SeriesInfo> series;
    for (const TUIWinDefRow& row : rows) {
        if (row.windowIndex != 1 || (row.type != 'A' && row.type != 'I') || row.address == 0)
            continue;
        series.push_back({std::string(trimmed(row.name)), std::string(trimmed(row.units)), row.type,
                          row.address, row.decimals});
    }
    return series;
}

double displayValue(std::int16_t raw, int decimals) {
    return raw / std::pow(10.0, decimals);
}

std::optional<std::uint32_t> parseStaleLimit(std::string_view text) {
    const std::string_view digits = trimmed(text);
    if (digits.empty()) return DefaultStaleLimitMs;
    std::uint32_t ms = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (ms < MinStaleLimitMs || ms > MaxStaleLimitMs) return std::nullopt;
    return ms;
}

bool confirmedWithin(std::optional<std::uint32_t> confirmed, std::uint32_t now,
                     std::uint32_t limitMs) {
    if (!confirmed) return false;
    // A tick taken a moment after now (another thread's) is no age at all.
    const auto age = static_cast<std::int32_t>(now - *confirmed);
    return age <= 0 || static_cast<std::uint32_t>(age) <= limitMs;
}

TTrendSampler::TTrendSampler(const ValueTables& tables, std::function<bool()> valuesCurrent,
                             TTrendHistory& history, Sink sink)
    : tables_(tables), valuesCurrent_(std::move(valuesCurrent)), history_(history),
      sink_(std::move(sink)), series_(history.series()) {}

namespace {

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

} // namespace

// A turn that comes a few seconds late (a loaded machine) takes the seconds
// it missed with the values of now, so that the rows stay a second apart; a
// longer jump is the clock set forward and is not filled. A clock set back
// gives the seconds again: they are sampled again rather than left out until
// the clock has caught up.
std::uint32_t TTrendSampler::turn(std::int64_t nowMs) {
    const std::int64_t second = floorDiv(nowMs, 1000);
    if (second != lastSecond_) {
        const bool sampledBefore = lastSecond_ != std::numeric_limits<std::int64_t>::min();
        const bool late =
            sampledBefore && second > lastSecond_ + 1 && second - lastSecond_ - 1 <= MaxCatchUp;
        const std::int64_t from = late ? lastSecond_ + 1 : second;
        lastSecond_ = second;
        Sample sample = take(from);
        for (; sample.time <= second; ++sample.time) {
            history_.add(sample);
            if (sink_) sink_(sample);
        }
    }
    return static_cast<std::uint32_t>(1000 - (nowMs - second * 1000));
}

Sample TTrendSampler::take(std::int64_t time) const {
    Sample sample;
    sample.time = time;
    sample.values.resize(series_.size());
    sample.current = !valuesCurrent_ || valuesCurrent_();
    if (!sample.current) return sample;
    for (std::size_t i = 0; i < series_.size(); ++i) {
        const SeriesInfo& s = series_[i];
        sample.values[i] = displayValue(tables_.received(s.type, s.address), s.decimals);
    }
    return sample;
}

} // namespace kvr::app
