// The ring of samples behind the trend window: wrap, gaps, and a change of
// the series.

#include "kvr/app/core/trendhistory.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

using kvr::app::Sample;
using kvr::app::SeriesInfo;
using kvr::app::TTrendHistory;

// Collects each sample that visit reports between from and to, as its time and a copy of its
// values; the defaults cover every time.
std::vector<std::pair<std::int64_t, std::vector<float>>>
held(const TTrendHistory& h, std::int64_t from = INT64_MIN, std::int64_t to = INT64_MAX) {
    std::vector<std::pair<std::int64_t, std::vector<float>>> out;
    h.visit(from, to, [&](std::int64_t t, const float* v, std::size_t n) {
        out.emplace_back(t, std::vector<float>(v, v + n));
    });
    return out;
}

// With room for three samples, the fourth add drops the oldest one, time 100, while added still
// counts all four.
TEST(TrendHistory, KeepsTheNewestWhenFullAndShowsGapsAsEmpty) {
    TTrendHistory h(3);
    h.setSeries({{"T1", "C", 'A', 1, 1}, {"P", "bar", 'I', 2, 0}});
    h.add({100, {1.5, 2.0}});
    h.add({101, {std::nullopt, 3.0}});
    h.add({102, {2.5}}); // the missing value counts as empty
    h.add({103, {3.5, 4.0}});

    const auto got = held(h);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].first, 101);
    // A nullopt value and a value missing from a short sample both read back as NaN.
    EXPECT_TRUE(std::isnan(got[0].second[0]));
    EXPECT_EQ(got[0].second[1], 3.0f);
    EXPECT_EQ(got[1].second[0], 2.5f);
    EXPECT_TRUE(std::isnan(got[1].second[1]));
    EXPECT_EQ(got[2].first, 103);
    EXPECT_EQ(h.timeRange()->first, 101);
    EXPECT_EQ(h.timeRange()->second, 103);
    EXPECT_EQ(h.added(), 4u);

    // Both bounds are inclusive: from 102 to 102 yields the one sample at 102.
    const auto window = held(h, 102, 102);
    ASSERT_EQ(window.size(), 1u);
    EXPECT_EQ(window[0].first, 102);
}

TEST(TrendHistory, NewSeriesDropTheOldSamples) {
    TTrendHistory h(10);
    h.setSeries({{"T1", "C", 'A', 1, 1}});
    h.add({100, {1.0}});
    h.setSeries({{"T1", "C", 'A', 1, 1}, {"T2", "C", 'A', 2, 1}});
    // setSeries empties the history and leaves no time range, even when the first series is
    // unchanged.
    EXPECT_EQ(h.size(), 0u);
    EXPECT_FALSE(h.timeRange());
    h.add({101, {1.0, 2.0}});
    // Samples added after the change carry one value per new series, two here.
    EXPECT_EQ(held(h).at(0).second.size(), 2u);
}

TEST(TrendHistory, EightHoursOfTwelveSeriesStayWithinAFewMegabytes) {
    TTrendHistory h;
    h.setSeries(std::vector<SeriesInfo>(12));
    // 8 × 3600 = 28800 samples, eight hours at one sample a second, within 4 MiB (4u << 20 bytes).
    EXPECT_GE(h.capacity(), 8u * 3600u);
    EXPECT_LE(h.memoryBound(), 4u << 20);
}

} // namespace
