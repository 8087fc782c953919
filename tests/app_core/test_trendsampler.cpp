// The sampler of the measurements: one sample a second from the received
// values, empty while the line is down, into a ring that wraps.

#include "kvr/app/core/trendsampler.h"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace kvr::app;

namespace {

TUIWinDefRow row(const char* name, const char* units, std::uint8_t decimals, std::uint8_t window,
                 char type, std::uint8_t address) {
    TUIWinDefRow r;
    r.name = name;
    r.units = units;
    r.decimals = decimals;
    r.windowIndex = window;
    r.type = type;
    r.address = address;
    return r;
}

TEST(MeasurementSeries, AreTheAnalogAndIntegerRowsOfWindowOneThatNameACell) {
    const TUIWinDefRows rows = {
        row("Temp. mandata       ", "degC       ", 1, 1, 'A', 1),
        row("Allarme", "", 0, 1, 'D', 2),        // digital
        row("Setpoint", "degC", 1, 3, 'A', 3),   // a parameter
        row("Senza cella", "bar", 2, 1, 'A', 0), // names no cell
        row("Avviamenti", "cicli", 0, 1, 'I', 2),
    };
    const std::vector<SeriesInfo> expected = {{"Temp. mandata", "degC", 'A', 1, 1},
                                              {"Avviamenti", "cicli", 'I', 2, 0}};
    EXPECT_EQ(measurementSeries(rows), expected);
}

// One turn of the timing thread: the wall clock, whether the line is up, and
// the raw values stored before the turn.
struct Turn {
    std::int64_t nowMs;
    bool current;
    std::int16_t analog;
    std::int16_t integer;
};

struct Expected {
    std::int64_t time;
    std::optional<double> analog;
    std::optional<double> integer;
};

class Sampler : public ::testing::Test {
  protected:
    // Runs the turns against a ring of that capacity; the samples it holds.
    std::vector<Expected> run(const std::vector<Turn>& turns, std::size_t capacity,
                              std::vector<std::uint32_t>* dues = nullptr) {
        TTrendHistory history(capacity);
        history.setSeries({{"T", "degC", 'A', 5, 1}, {"N", "", 'I', 5, 0}});
        bool current = false;
        std::vector<Sample> recorded;
        TTrendSampler sampler(
            tables_, [&] { return current; }, history,
            [&](const Sample& s) { recorded.push_back(s); });
        for (const Turn& t : turns) {
            current = t.current;
            tables_.storeReceived('A', 5, t.analog);
            tables_.storeReceived('I', 5, t.integer);
            const std::uint32_t due = sampler.turn(t.nowMs);
            if (dues) dues->push_back(due);
        }
        std::vector<Expected> held;
        history.visit(INT64_MIN, INT64_MAX, [&](std::int64_t time, const float* v, std::size_t n) {
            EXPECT_EQ(n, 2u);
            auto value = [](float f) {
                return std::isnan(f) ? std::nullopt : std::optional<double>(f);
            };
            held.push_back({time, value(v[0]), value(v[1])});
        });
        EXPECT_EQ(recorded.size(), history.added()) << "every sample goes to the recorder";
        return held;
    }

    ValueTables tables_;
};

void expectSamples(const std::vector<Expected>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].time, want[i].time) << i;
        EXPECT_EQ(got[i].analog.has_value(), want[i].analog.has_value()) << i;
        EXPECT_EQ(got[i].integer.has_value(), want[i].integer.has_value()) << i;
        if (got[i].analog && want[i].analog) {
            EXPECT_FLOAT_EQ(*got[i].analog, *want[i].analog) << i;
        }
        if (got[i].integer && want[i].integer) {
            EXPECT_FLOAT_EQ(*got[i].integer, *want[i].integer) << i;
        }
    }
}

TEST_F(Sampler, TakesOneSampleASecondWithGapsWhileTheLineIsDown) {
    std::vector<std::uint32_t> dues;
    const auto held = run(
        {
            {1000'000, false, 0, 0},   // start: nothing received yet
            {1000'300, true, 215, 7},  // same second: no second sample
            {1001'001, true, 215, 7},  // values in display units
            {1002'000, true, 215, 7},  // unchanged: sampled again
            {1003'500, false, -42, 9}, // line down: empty
            {1004'999, true, -42, 9},  // back, negative value
            {1004'999, true, -50, 9},  // same second
            {1007'010, true, -50, 9},  // two seconds late: made up with these values
            {1020'000, true, -60, 9},  // the clock set forward: not filled
        },
        100, &dues);
    expectSamples(held, {
                            {1000, std::nullopt, std::nullopt},
                            {1001, 21.5, 7},
                            {1002, 21.5, 7},
                            {1003, std::nullopt, std::nullopt},
                            {1004, -4.2, 9},
                            {1005, -5.0, 9},
                            {1006, -5.0, 9},
                            {1007, -5.0, 9},
                            {1020, -6.0, 9},
                        });
    EXPECT_EQ(dues, (std::vector<std::uint32_t>{1000, 700, 999, 1000, 500, 1, 1, 990, 1000}));
}

TEST_F(Sampler, KeepsTheNewestSamplesWhenTheRingWraps) {
    std::vector<Turn> turns;
    for (int s = 0; s < 10; ++s)
        turns.push_back({(2000 + s) * 1000LL + 5, true, static_cast<std::int16_t>(s * 10), 0});
    expectSamples(run(turns, 4), {{2006, 6.0, 0}, {2007, 7.0, 0}, {2008, 8.0, 0}, {2009, 9.0, 0}});
}

TEST(StaleLimit, IsAWholeNumberOfMillisecondsWithinTheBounds) {
    const struct {
        const char* text;
        std::optional<std::uint32_t> limit;
    } cases[] = {
        {"", DefaultStaleLimitMs}, {"  ", DefaultStaleLimitMs}, {"2500", 2500u},
        {" 1000 ", 1000u},         {"600000", 600000u},         {"999", std::nullopt},
        {"600001", std::nullopt},  {"-2000", std::nullopt},     {"2 s", std::nullopt},
        {"2.5", std::nullopt},     {"0x800", std::nullopt},     {"99999999999", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseStaleLimit(c.text), c.limit) << '"' << c.text << '"';
}

// The tick wraps after 49 days: an age is the difference, whatever the ticks.
TEST(StaleLimit, AValueIsCurrentWhileTheLastAnswerIsAtMostTheLimitOld) {
    const struct {
        std::optional<std::uint32_t> answered;
        std::uint32_t now;
        bool current;
    } cases[] = {
        {std::nullopt, 5000, false}, // never answered
        {1000, 1000, true},
        {1000, 3000, true},
        {1000, 3001, false},
        {1000, 999, true}, // taken a moment after now
        {0xFFFFFF00u, 0x00000100u, true},
        {0xFFFFFF00u, 0x00000800u, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(confirmedWithin(c.answered, c.now, 2000), c.current)
            << (c.answered ? *c.answered : 0) << " at " << c.now;
}

} // namespace
