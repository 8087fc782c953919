/*
 * Checks the tick pacer and the scheduler thread. Given the current millisecond tick, the pacer
 * says whether a slow tick and a scheduler tick are due; the scheduler runs registered turn
 * handlers and posts those ticks to a window. The pacer tests feed exact times and trace which
 * posts each turn yields. The scheduler tests run a real thread against a Recorder that logs every
 * post under a mutex. Each one adds handlers, calls Resume, waits or wakes the thread, then calls
 * Terminate before checking counts, post times or the captured start and terminate lines.
 */
#include "capture_log.h"
#include "kvr/app/core/schedule.h"
#include "kvr/clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace kvr::app;
using namespace std::chrono_literals;

namespace {

// One turn of the pacer: the tick value passed in and the two posts expected back.
struct Pace {
    std::uint32_t now;
    bool slow;
    bool tick;
};

// Runs the turns in order on one pacer, so each expectation depends on the posts made by the turns
// before it; the message names the time that failed.
void expectPosts(TickPacer& pacer, const std::vector<Pace>& turns) {
    for (const Pace& t : turns) {
        auto posts = pacer.turn(t.now);
        EXPECT_EQ(posts.slow, t.slow) << "at " << t.now;
        EXPECT_EQ(posts.tick, t.tick) << "at " << t.now;
    }
}

// Both periods are strict and count from the turn that last posted. The tick posts at 1000 and
// again at 1301, more than 300 later. The slow tick posts at 1000 and at 1501, more than 500
// later. At 1601 the tick waits, since 1601 - 1301 is only 300.
TEST(TickPacer, FirstTurnPostsBothThenEachPeriodRestartsFromItsPost) {
    TickPacer pacer;
    expectPosts(pacer, {{1000, true, true},
                        {1300, false, false}, // strict: 300 ms is not yet past
                        {1301, false, true},
                        {1501, true, false},
                        {1601, false, false},
                        {2500, true, true}}); // a late turn posts once, no burst
}

// The turns start just below the top of the 32-bit range and later ones pass zero, yet the posts
// match the first test. Elapsed time is the unsigned difference, so nearWrap + 301 minus nearWrap
// still gives 301.
TEST(TickPacer, KeepsItsPeriodsAcrossTheWrapOfTheTick) {
    TickPacer pacer;
    const std::uint32_t nearWrap = 0xFFFFFF00u;
    expectPosts(pacer, {{nearWrap, true, true},
                        {nearWrap + 200, false, false},
                        {nearWrap + 301, false, true}, // 0x2D after the wrap
                        {nearWrap + 501, true, false},
                        {nearWrap + 602, false, true}});
}

// Counts the posts it receives and notes when the scheduler ticks came.
class Recorder : public kvr::MessageTarget {
  public:
    // Always accepts the message. Only scheduler ticks are stamped, with the tick time when they
    // arrive here.
    bool post(std::uint32_t msg, std::uintptr_t, std::intptr_t) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(msg);
        if (msg == kvr::MsgSchedulerTick) tickTimes_.push_back(kvr::tickMs());
        return true;
    }
    // Returns a copy taken under the lock, so the test thread can read it while the scheduler
    // thread keeps posting.
    std::vector<std::uint32_t> tickTimes() {
        std::lock_guard lock(mutex_);
        return tickTimes_;
    }
    // Counts under the same lock as post, since the scheduler thread may post at the same time.
    std::size_t count(std::uint32_t msg) {
        std::lock_guard lock(mutex_);
        return std::count(messages_.begin(), messages_.end(), msg);
    }

  private:
    // Guards both vectors: post runs on the scheduler thread, the readers on the test thread.
    std::mutex mutex_;
    std::vector<std::uint32_t> messages_;
    std::vector<std::uint32_t> tickTimes_;
};

// Expects exactly the two lifecycle lines, so lines captured by earlier tests are cleared first.
TEST(TScheduler, RunsHandlersEveryTurnPostsTicksAndLogsItsLife) {
    kvr::test::clearCapturedLines();
    Recorder window;
    TScheduler scheduler(kvr::handleOf(&window));
    std::atomic<int> turns{0};
    // Registered before Resume, while the scheduler is still suspended.
    scheduler.AddTurnHandler(std::make_unique<TFuncPtr>(TFuncPtr{[&] { ++turns; }}));
    EXPECT_TRUE(scheduler.Suspended());
    scheduler.Resume();
    // Registration while the thread runs.
    std::atomic<int> lateTurns{0};
    scheduler.AddTurnHandler(std::make_unique<TFuncPtr>(TFuncPtr{[&] { ++lateTurns; }}));
    // Wakes the thread up to 500 times, 2 ms apart (about a second), and stops once the handler
    // added while running has had five turns.
    for (int i = 0; i < 500 && lateTurns < 5; ++i) {
        scheduler.Wake();
        std::this_thread::sleep_for(2ms);
    }
    scheduler.Terminate();

    EXPECT_GE(turns.load(), 5);
    EXPECT_GE(lateTurns.load(), 5);
    // On the first turn the pacer makes both posts due, so one of each is enough.
    EXPECT_GE(window.count(kvr::MsgSchedulerTick), 1u);
    EXPECT_GE(window.count(kvr::MsgSlowTick), 1u);
    // Only the lengths of the clock's texts are checked: 10 and 8 characters.
    EXPECT_EQ(Clock().DateText().size(), 10u);
    EXPECT_EQ(Clock().TimeText().size(), 8u);
    EXPECT_EQ(kvr::test::capturedLines(),
              (std::vector<std::string>{"Scheduler start event", "Scheduler on terminate event"}));
}

TEST(TickPacer, TellsWhenItPostsNext) {
    TickPacer pacer;
    pacer.turn(1000);
    EXPECT_EQ(pacer.nextPostAt(), 1301u) << "the tick is due before the slow tick";
    pacer.turn(1301);
    EXPECT_EQ(pacer.nextPostAt(), 1501u);
    pacer.turn(1501);
    EXPECT_EQ(pacer.nextPostAt(), 1602u);
}

// With nothing to do the thread turns only for its own posts, which keep
// their periods.
TEST(TScheduler, TurnsOnlyWhenAPostIsDueWhileNothingElseIs) {
    Recorder window;
    TScheduler scheduler(kvr::handleOf(&window));
    std::atomic<int> turns{0};
    scheduler.AddTurnHandler(std::make_unique<TFuncPtr>(TFuncPtr{[&] { ++turns; }}));
    scheduler.Resume();
    // At a tick every 300 ms, 1600 ms give at least three posts, while a thread that turned every
    // millisecond would run the handler some 1600 times.
    std::this_thread::sleep_for(1600ms);
    scheduler.Terminate();
    const std::vector<std::uint32_t> ticks = window.tickTimes();
    ASSERT_GE(ticks.size(), 3u);
    for (std::size_t i = 1; i < ticks.size(); ++i)
        EXPECT_GE(ticks[i] - ticks[i - 1], 299u) << "tick " << i; // read a moment after the post
    EXPECT_LE(turns.load(), 20) << "a turn every millisecond would be some 1600";
}

// With nothing new to show the tick reaches the window once a second, for the
// clock; the thread sleeps in between. Something new brings it back at once.
TEST(TScheduler, PostsTheTickForANewSecondOrWhatTheHandlerHasToShow) {
    Recorder window;
    TScheduler scheduler(kvr::handleOf(&window));
    std::atomic<bool> news{false};
    std::atomic<int> turns{0};
    scheduler.AddTurnHandler(std::make_unique<TFuncPtr>(TFuncPtr{[&] { ++turns; }}));
    // Tells the scheduler whether there is something new to show; while this returns false, ticks
    // go out only for a new second.
    scheduler.SetTickWanted([&] { return news.load(); });
    scheduler.Resume();
    // 2300 ms of quiet cross two or three second boundaries, hence 2 to 4 ticks, each at least 299
    // ms apart.
    std::this_thread::sleep_for(2300ms);
    const std::vector<std::uint32_t> quiet = window.tickTimes();
    const int quietTurns = turns.load();
    news = true;
    // The wake makes the thread consult the predicate at once instead of sleeping to the next
    // second.
    scheduler.Wake();
    std::this_thread::sleep_for(1000ms);
    scheduler.Terminate();

    ASSERT_GE(quiet.size(), 2u);
    EXPECT_LE(quiet.size(), 4u) << "one a second, not one every 300 ms";
    for (std::size_t i = 1; i < quiet.size(); ++i)
        EXPECT_GE(quiet[i] - quiet[i - 1], 299u) << "tick " << i;
    EXPECT_LE(quietTurns, 8) << "the thread sleeps to the next second";
    // In the 1000 ms that follow, a tick every 300 ms gives at least three more.
    EXPECT_GE(window.tickTimes().size() - quiet.size(), 3u) << "every 300 ms again";
}

// A wake-up that comes at any moment, also while the thread is on its way
// to sleep, brings a turn long before the next post would.
TEST(TScheduler, NoWakeUpIsLost) {
    Recorder window;
    TScheduler scheduler(kvr::handleOf(&window));
    std::mutex mutex;
    std::condition_variable turned;
    std::uint64_t turns = 0;
    // Counts turns under the test's mutex and notifies, so the loop can tell that a turn followed
    // its wake.
    scheduler.AddTurnHandler(std::make_unique<TFuncPtr>(TFuncPtr{[&] {
        std::lock_guard lock(mutex);
        ++turns;
        turned.notify_all();
    }}));
    scheduler.Resume();
    int stalls = 0;
    // 2000 rounds: read the count, wake, then wait up to 250 ms for it to rise. The wait's
    // predicate also catches a turn that ran and notified between Wake and relocking, so only a
    // turn that never came counts as a stall.
    for (int i = 0; i < 2000; ++i) {
        std::unique_lock lock(mutex);
        const std::uint64_t before = turns;
        lock.unlock();
        scheduler.Wake();
        lock.lock();
        if (!turned.wait_for(lock, 250ms, [&] { return turns > before; })) ++stalls;
    }
    scheduler.Terminate();
    EXPECT_EQ(stalls, 0);
}

TEST(TScheduler, AHandlerWithWorkLeftGetsItsTurnSoon) {
    Recorder window;
    TScheduler scheduler(kvr::handleOf(&window));
    std::atomic<int> turns{0};
    // Each of the first 59 turns asks for another turn within 1 ms; without that request, turns
    // would wait for the 300 ms posts.
    scheduler.AddTurnHandler(std::make_unique<TFuncPtr>(TFuncPtr{[&] {
        if (++turns < 60) scheduler.TurnWithin(1);
    }}));
    const auto start = std::chrono::steady_clock::now();
    scheduler.Resume();
    // Polls every 5 ms and gives up after 10 s, so missing turns fail the checks instead of
    // hanging the test.
    while (turns < 60 && std::chrono::steady_clock::now() - start < 10s)
        std::this_thread::sleep_for(5ms);
    const auto took = std::chrono::steady_clock::now() - start;
    scheduler.Terminate();
    EXPECT_GE(turns.load(), 60);
    EXPECT_LT(took, 6s) << "60 turns waiting for the posts would take some 18 s";
}

TEST(TScheduler, NeverResumedEndsWithoutWaitingOrLogging) {
    kvr::test::clearCapturedLines();
    Recorder window;
    {
        // The inner scope ends the scheduler's lifetime before the checks, so destroying it must
        // also neither wait nor log.
        TScheduler scheduler(kvr::handleOf(&window));
        scheduler.AddTurnHandler(std::make_unique<TFuncPtr>(TFuncPtr{[] {}}));
        // Terminate comes before any Resume, so the thread never started.
        scheduler.Terminate();
        scheduler.Resume(); // too late: nothing starts
        EXPECT_TRUE(scheduler.Suspended());
    }
    EXPECT_TRUE(kvr::test::capturedLines().empty());
    // No tick was posted, since no turn ever ran.
    EXPECT_EQ(window.count(kvr::MsgSchedulerTick), 0u);
}

} // namespace
