#pragma once

// The timing thread of the operator program.
//
// Threads: the GUI thread creates the scheduler, registers per-turn handlers
// (also while the thread runs), resumes and terminates it. The timing thread
// runs the turns: it publishes the date, the time and the tick, posts the
// scheduler tick and the slow tick to the application window and calls the
// per-turn handlers. Readers of the published values may be on any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvr/window.h"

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
    void Resume();
    bool Suspended() const { return !started_; }
    // Asks the thread to end and, when it was started, waits for it; then
    // runs the termination handler.
    void Terminate();

private:
    void Execute();
    void Turn();
    void OnTerminate();

    WindowHandle window_;
    TickPacer pacer_;
    std::mutex listMutex_;
    TFuncList turnHandlers_;
    std::vector<TFuncPtr*> turnSnapshot_;  // timing thread only
    std::atomic<bool> terminated_{false};
    bool started_ = false;
    bool finished_ = false;
    std::thread thread_;
};

} // namespace kvr::app
