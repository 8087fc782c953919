#include "kvr/app/core/schedule.h"

#include <chrono>
#include <ctime>

#include "jotbox.h"
#include "kvr/clock.h"

namespace kvr::app {

std::string PublishedClock::DateText() const {
    std::lock_guard lock(mutex_);
    return date_;
}

std::string PublishedClock::TimeText() const {
    std::lock_guard lock(mutex_);
    return time_;
}

void PublishedClock::publishTexts(const std::string& date, const std::string& time) {
    std::lock_guard lock(mutex_);
    date_ = date;
    time_ = time;
}

PublishedClock& Clock() {
    static PublishedClock clock;
    return clock;
}

TickPacer::Posts TickPacer::turn(std::uint32_t now) {
    Posts posts;
    // The deadlines start at 0, so the first turn posts both.
    if (first_ || tickAfter(now, slowDeadline_)) {
        posts.slow = true;
        slowDeadline_ = now + SlowPeriod;
    }
    if (first_ || tickAfter(now, tickDeadline_)) {
        posts.tick = true;
        tickDeadline_ = now + TickPeriod;
    }
    first_ = false;
    return posts;
}

namespace {

void publishDateAndTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16], time[16];
    std::strftime(date, sizeof date, "%d/%m/%Y", &local);
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    Clock().publishTexts(date, time);
}

} // namespace

TScheduler::TScheduler(WindowHandle window) : window_(window) {
    Clock().publishTick(tickMs());
}

TScheduler::~TScheduler() { Terminate(); }

void TScheduler::AddTurnHandler(std::unique_ptr<TFuncPtr> handler) {
    std::lock_guard lock(listMutex_);
    turnHandlers_.push_back(std::move(handler));
}

void TScheduler::Resume() {
    if (started_ || terminated_) return;
    started_ = true;
    thread_ = std::thread([this] { Execute(); });
}

void TScheduler::Terminate() {
    if (finished_) return;
    finished_ = true;
    terminated_ = true;
    if (thread_.joinable()) {
        thread_.join();
        OnTerminate();
    } else {
        std::lock_guard lock(listMutex_);
        turnHandlers_.clear();
    }
}

void TScheduler::Execute() {
    _JOTBOXSendString("Scheduler start event");
    while (!terminated_) {
        Turn();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TScheduler::Turn() {
    publishDateAndTime();
    const std::uint32_t tick = tickMs();
    Clock().publishTick(tick);
    const TickPacer::Posts posts = pacer_.turn(tick);
    if (posts.slow) postMessage(window_, MsgSlowTick, 0, 0);
    if (posts.tick) postMessage(window_, MsgSchedulerTick, 0, 0);

    // Handlers are never removed while the thread runs, so the entries stay
    // valid after the lock is let go; a registration may come meanwhile.
    turnSnapshot_.clear();
    {
        std::lock_guard lock(listMutex_);
        for (auto& h : turnHandlers_) turnSnapshot_.push_back(h.get());
    }
    for (TFuncPtr* h : turnSnapshot_) h->Call();
}

void TScheduler::OnTerminate() {
    {
        std::lock_guard lock(listMutex_);
        turnHandlers_.clear();
    }
    _JOTBOXSendString("Scheduler on terminate event");
}

} // namespace kvr::app
