#pragma once

// The timing thread of the operator program.
//
// A turn publishes the date, the time and the tick, posts the scheduler tick
// (every 300 ms, when there is something to show) and the slow tick (every
// 500 ms) when they are due and calls the per-turn handlers. Between turns the thread sleeps until
// the next of those deadlines, or until something that can make work for a handler wakes it: a
// completed request of the protocol server, an operator's or a batch's request, a registration, the
// end. A handler that has work left for the next turn asks for a turn soon (TurnWithin), as the 1
// ms turn of old gave it. So the thread costs nothing while nothing is due.
//
// Threads: the GUI thread creates the scheduler, registers per-turn handlers
// (also while the thread runs), resumes and terminates it. Wake() may be
// called from any thread; a wake-up that comes while the timing thread is on
// its way to sleep is kept, and the next sleep returns at once. TurnWithin()
// is for the per-turn handlers, on the timing thread. Readers of the
// published values may be on any thread.

#include "kvr/wakeword.h"
#include "kvr/window.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvr::app {

// A bound callback: a function with its object.
struct TFuncPtr {
    std::function<void()> Call;
};
using TFuncList = std::vector<std::unique_ptr<TFuncPtr>>;

// Date text, time text and current tick, published by the timing thread.
class PublishedClock {
  public:
    std::string DateText() const;
    std::string TimeText() const;
    std::uint32_t CurrentTick() const { return tick_.load(); }

    void publishTexts(const std::string& date, const std::string& time);
    void publishTick(std::uint32_t tick) { tick_.store(tick); }

  private:
    mutable std::mutex mutex_;
    std::string date_;
    std::string time_;
    std::atomic<std::uint32_t> tick_{0};
};

PublishedClock& Clock();

// The posting decisions of one turn, apart from the thread: the deadlines and
// the wrap-safe comparisons.
class TickPacer {
  public:
    static constexpr std::uint32_t TickPeriod = 300;
    static constexpr std::uint32_t SlowPeriod = 500;

    struct Posts {
        bool slow = false;
        bool tick = false;
    };
    Posts turn(std::uint32_t now);
    // The first tick at which turn() posts again (after the first turn).
    std::uint32_t nextPostAt() const;

  private:
    std::uint32_t tickDeadline_ = 0;
    std::uint32_t slowDeadline_ = 0;
    bool first_ = true;
};

class TScheduler {
  public:
    // Created suspended: the thread starts at the first Resume().
    explicit TScheduler(WindowHandle window);
    ~TScheduler();
    TScheduler(const TScheduler&) = delete;
    TScheduler& operator=(const TScheduler&) = delete;

    void AddTurnHandler(std::unique_ptr<TFuncPtr> handler);
    // Any thread: asked on the timing thread when a scheduler tick is due in
    // the same second as the last one posted; the tick is posted only when it
    // answers true (something new to show). No question set: every tick is
    // posted.
    void SetTickWanted(std::function<bool()> wanted);
    // Any thread: a turn as soon as the thread can.
    void Wake();
    // Timing thread, from a handler: the next turn comes within ms at the
    // latest.
    void TurnWithin(std::uint32_t ms);
    // Turns run so far (for tests and benchmarks).
    std::uint64_t Turns() const { return turns_.load(); }
    void Resume();
    bool Suspended() const { return !started_; }
    // Asks the thread to end and, when it was started, waits for it; then
    // runs the termination handler.
    void Terminate();

  private:
    void Execute();
    void Turn();
    void SleepUntilDue();
    bool TickWanted();
    void OnTerminate();

    WindowHandle window_;
    TickPacer pacer_;
    std::mutex listMutex_;
    TFuncList turnHandlers_;
    std::function<bool()> tickWanted_;    // under listMutex_
    std::vector<TFuncPtr*> turnSnapshot_; // timing thread only
    std::atomic<bool> terminated_{false};
    WakeWord wakeWord_;
    std::uint32_t soonMs_ = 0;       // timing thread; 0: none asked
    std::time_t publishedTime_ = -1; // timing thread: the second the texts show
    std::time_t tickSecond_ = -1;    // timing thread: the second of the last tick posted
    bool quiet_ = false;             // timing thread: the last tick due was not posted
    std::atomic<std::uint64_t> turns_{0};
    bool started_ = false;
    bool finished_ = false;
    std::thread thread_;
};

} // namespace kvr::app
