#include "kvr/sleepgate.h"
#include "kvr/wakeword.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
using kvr::WakeWord;

namespace {

TEST(WakeWord, ASleepEndsAtItsTimeOrAtAWakeUpKeptFromBefore) {
    WakeWord word;
    const auto start = WakeWord::Clock::now();
    EXPECT_FALSE(word.sleepUntil(start + 30ms));
    EXPECT_GE(WakeWord::Clock::now() - start, 30ms);

    word.wake(); // while the sleeper is awake
    word.wake();
    const auto again = WakeWord::Clock::now();
    EXPECT_TRUE(word.sleepUntil(again + 10s));
    EXPECT_LT(WakeWord::Clock::now() - again, 1s);
    EXPECT_FALSE(word.sleepUntil(WakeWord::Clock::now() + 10ms)) << "two wake-ups end one sleep";
    EXPECT_FALSE(word.sleepUntil(WakeWord::Clock::now() - 1ms)) << "a time gone ends it at once";
}

// Each round the waker publishes a number and wakes; the sleeper must see
// every number without sleeping out its (long) time: a lost wake-up or a
// write not seen would stall the round.
TEST(WakeWord, NoWakeUpIsLostBetweenTwoThreads) {
    WakeWord word;
    std::atomic<int> published{0};
    std::atomic<int> seen{0};
    constexpr int Rounds = 20000;
    std::thread waker([&] {
        for (int i = 1; i <= Rounds; ++i) {
            published.store(i, std::memory_order_relaxed);
            word.wake();
            while (seen.load() < i)
                std::this_thread::yield();
        }
    });
    int stalls = 0;
    while (seen.load() < Rounds) {
        if (!word.sleepUntil(WakeWord::Clock::now() + 2s)) ++stalls;
        seen.store(published.load(std::memory_order_relaxed));
    }
    waker.join();
    EXPECT_EQ(stalls, 0);
}

// told() runs once the sleeper counts as asleep: a wake-up it brings itself
// (the completion that sends the next request) or that another thread brings
// meanwhile ends the sleep at once; after a told() that brings none, the
// sleeper waits for the next wake-up.
TEST(WakeWord, AWakeUpBroughtWhileToldRunsEndsTheSleepAtOnce) {
    struct Case {
        const char* what;
        bool own;
        bool other;
    };
    for (const Case c : {Case{"its own", true, false}, Case{"another thread's", false, true},
                         Case{"none", false, false}}) {
        WakeWord word;
        std::atomic<bool> ended{false};
        std::thread sleeper([&] {
            word.sleep([&] {
                EXPECT_TRUE(word.asleep());
                if (c.own) word.wake();
                if (c.other) std::thread([&] { word.wake(); }).join();
            });
            ended.store(true);
        });
        const bool woken = c.own || c.other;
        const auto until = WakeWord::Clock::now() + (woken ? 5s : 50ms);
        while (!ended.load() && WakeWord::Clock::now() < until)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(ended.load(), woken) << c.what;
        word.wake();
        sleeper.join();
    }
}

// The worker's gate: created asleep it stays so until woken; a wake-up that
// comes while the worker is awake is kept; a release ends every later sleep.
TEST(SleepGate, SleepsUntilWokenKeepsAWakeUpWhileAwakeAndStaysOpenOnceReleased) {
    kvr::SleepGate gate;
    EXPECT_TRUE(gate.asleep());
    std::atomic<int> passes{0};
    std::atomic<bool> go{false};
    std::thread worker([&] {
        gate.sleepUnlessWoken(); // the first start
        ++passes;
        while (!go.load())
            std::this_thread::yield();
        gate.sleepUnlessWoken(); // woken while awake: returns at once
        ++passes;
        gate.sleepUnlessWoken(); // until released
        gate.sleepUnlessWoken(); // released: at once
        ++passes;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(passes.load(), 0) << "created asleep, it waits";
    gate.wake();
    while (passes.load() < 1)
        std::this_thread::yield();
    gate.wake(); // the worker is awake
    go.store(true);
    while (passes.load() < 2)
        std::this_thread::yield();
    while (!gate.asleep())
        std::this_thread::yield();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(passes.load(), 2) << "one wake-up ends one sleep";
    gate.release();
    worker.join();
    EXPECT_EQ(passes.load(), 3);
    EXPECT_FALSE(gate.asleep());
}

} // namespace
