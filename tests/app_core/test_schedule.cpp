#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "capture_log.h"
#include "kvr/app/core/schedule.h"

using namespace kvr::app;
using namespace std::chrono_literals;

namespace {

struct Pace {
    std::uint32_t now;
    bool slow;
    bool tick;
};

void expectPosts(TickPacer& pacer, const std::vector<Pace>& turns) {
    for (const Pace& t : turns) {
        auto posts = pacer.turn(t.now);
        EXPECT_EQ(posts.slow, t.slow) << "at " << t.now;
        EXPECT_EQ(posts.tick, t.tick) << "at " << t.now;
    }
}

TEST(TickPacer, FirstTurnPostsBothThenEachPeriodRestartsFromItsPost) {
    TickPacer pacer;
    expectPosts(pacer, {{1000, true, true},
                        {1300, false, false},  // strict: 300 ms is not yet past
                        {1301, false, true},
                        {1501, true, false},
                        {1601, false, false},
                        {2500, true, true}});  // a late turn posts once, no burst
}

TEST(TickPacer, KeepsItsPeriodsAcrossTheWrapOfTheTick) {
    TickPacer pacer;
    const std::uint32_t nearWrap = 0xFFFFFF00u;
    expectPosts(pacer, {{nearWrap, true, true},
                        {nearWrap + 200, false, false},
                        {nearWrap + 301, false, true},  // 0x2D after the wrap
                        {nearWrap + 501, true, false},
                        {nearWrap + 602, false, true}});
}

// Counts the posts it receives.
class Recorder : public kvr::MessageTarget {
public:
    bool post(std::uint32_t msg, std::uintptr_t, std::intptr_t) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(msg);
        return true;
    }
    std::size_t count(std::uint32_t msg) {
        std::lock_guard lock(mutex_);
        return std::count(messages_.begin(), messages_.end(), msg);
    }

private:
    std::mutex mutex_;
    std::vector<std::uint32_t> messages_;
};

TEST(TScheduler, RunsHandlersEveryTurnPostsTicksAndLogsItsLife) {
    kvr::test::clearCapturedLines();
    Recorder window;
    TScheduler scheduler(kvr::handleOf(&window));
    std::atomic<int> turns{0};
    scheduler.AddTurnHandler(std::make_unique<TFuncPtr>(TFuncPtr{[&] { ++turns; }}));
    EXPECT_TRUE(scheduler.Suspended());
    scheduler.Resume();
    // Registration while the thread runs.
    std::atomic<int> lateTurns{0};
    scheduler.AddTurnHandler(std::make_unique<TFuncPtr>(TFuncPtr{[&] { ++lateTurns; }}));
    for (int i = 0; i < 500 && lateTurns < 5; ++i) std::this_thread::sleep_for(2ms);
    scheduler.Terminate();

    EXPECT_GE(turns.load(), 5);
    EXPECT_GE(lateTurns.load(), 5);
    EXPECT_GE(window.count(kvr::MsgSchedulerTick), 1u);
    EXPECT_GE(window.count(kvr::MsgSlowTick), 1u);
    EXPECT_EQ(Clock().DateText().size(), 10u);
    EXPECT_EQ(Clock().TimeText().size(), 8u);
    EXPECT_EQ(kvr::test::capturedLines(),
              (std::vector<std::string>{"Scheduler start event", "Scheduler on terminate event"}));
}

TEST(TScheduler, NeverResumedEndsWithoutWaitingOrLogging) {
    kvr::test::clearCapturedLines();
    Recorder window;
    {
        TScheduler scheduler(kvr::handleOf(&window));
        scheduler.AddTurnHandler(std::make_unique<TFuncPtr>(TFuncPtr{[] {}}));
        scheduler.Terminate();
        scheduler.Resume();  // too late: nothing starts
        EXPECT_TRUE(scheduler.Suspended());
    }
    EXPECT_TRUE(kvr::test::capturedLines().empty());
    EXPECT_EQ(window.count(kvr::MsgSchedulerTick), 0u);
}

} // namespace
