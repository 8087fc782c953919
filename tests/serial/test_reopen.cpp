// When a port that is not usable is tried again, on a clock of the test's own.
#include "kvr/serial/reopen.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

using kvr::serial::ReopenSchedule;
using namespace std::chrono_literals;
using Clock = ReopenSchedule::Clock;

const Clock::time_point t0 = Clock::time_point{} + 1h;

struct Case {
    const char* name;
    ReopenSchedule::Plan plan;           // the failed open's at t0
    std::optional<Clock::duration> news; // a change where the device can appear
    Clock::duration dueAfter;            // from t0
    Clock::duration wakeAfter;
};

class Schedule : public ::testing::TestWithParam<Case> {};

TEST_P(Schedule, PlansTheNextTry) {
    const Case& c = GetParam();
    ReopenSchedule s;
    s.tried(t0, c.plan);
    if (c.news) {
        EXPECT_FALSE(s.due(t0 + *c.news));
        s.changed();
    }
    EXPECT_FALSE(s.due(t0 + c.dueAfter - 1ms));
    EXPECT_TRUE(s.due(t0 + c.dueAfter));
    EXPECT_EQ(s.wakeAt(), t0 + c.wakeAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Reopen, Schedule,
    ::testing::Values(
        Case{"BusySoonAndWakes", {250ms, 250ms}, {}, 250ms, 250ms},
        Case{"MissingEverySecondWakingOnlyALongerWait", {1000ms, 1500ms}, {}, 1000ms, 1500ms},
        Case{"NewsBringsItToAQuarterAfterTheTry", {1000ms, 1500ms}, 100ms, 250ms, 250ms},
        Case{"NewsNeverPutsItOff", {250ms, 250ms}, 10ms, 250ms, 250ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reopen, NewsLongAfterTheTryMakesItDueAtOnce) {
    ReopenSchedule s;
    s.tried(t0, {1000ms, 1500ms});
    s.changed(); // told at t0 + 600 ms
    EXPECT_TRUE(s.due(t0 + 600ms));
    EXPECT_EQ(s.wakeAt(), t0 + 250ms);
}

TEST(Reopen, ALostPortIsDueAtOnceWithoutAWakeUp) {
    ReopenSchedule s;
    s.tried(t0, {250ms, 250ms});
    s.lost(t0 + 5s);
    EXPECT_TRUE(s.due(t0 + 5s));
    EXPECT_FALSE(s.wakeAt());
}

// A gateway's connection dropped soon after it opened is tried again no
// sooner than a quarter of a second after that open, with a wake-up then;
// one that lived longer at once.
TEST(Reopen, ALossSoonAfterTheOpenIsPacedFromTheOpen) {
    struct Case {
        Clock::duration lostAfter;
        Clock::duration dueAfter;
    } const cases[] = {{0ms, 250ms}, {10ms, 250ms}, {249ms, 250ms}, {250ms, 250ms}, {5s, 5s}};
    for (const Case& c : cases) {
        ReopenSchedule s;
        s.opened(t0);
        s.lost(t0 + c.lostAfter, 250ms);
        EXPECT_EQ(s.next(), t0 + c.dueAfter);
        EXPECT_EQ(s.due(t0 + c.lostAfter), c.dueAfter == c.lostAfter);
        if (c.dueAfter > c.lostAfter)
            EXPECT_EQ(s.wakeAt(), t0 + c.dueAfter);
        else
            EXPECT_FALSE(s.wakeAt());
    }
}

TEST(Reopen, ATryToldOnceStaysDue) {
    ReopenSchedule s;
    s.tried(t0, {250ms, 250ms});
    s.told();
    EXPECT_FALSE(s.wakeAt());
    EXPECT_TRUE(s.due(t0 + 300ms));
}

} // namespace
