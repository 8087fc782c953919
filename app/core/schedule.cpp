#include "kvr/app/core/schedule.h"

#include "jotbox.h"
#include "kvr/clock.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <pthread.h>
#include <utility>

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

std::uint32_t TickPacer::nextPostAt() const {
    // Both comparisons are strict: a deadline's post comes one ms after it.
    return (tickAfter(slowDeadline_, tickDeadline_) ? tickDeadline_ : slowDeadline_) + 1;
}

namespace {

// The time to the next second of the wall clock, when the clock's texts change.
std::uint32_t msToNextSecond() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return static_cast<std::uint32_t>(1000 - ms % 1000) + 1;
}

// The texts change once a second: a turn in the same second as the last one
// has nothing to format.
void publishDateAndTime(std::time_t& published) {
    const std::time_t now = std::time(nullptr);
    if (now == published) return;
    published = now;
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

TScheduler::~TScheduler() {
    Terminate();
}

void TScheduler::AddTurnHandler(std::unique_ptr<TFuncPtr> handler) {
    {
        std::lock_guard lock(listMutex_);
        turnHandlers_.push_back(std::move(handler));
    }
    Wake();
}

void TScheduler::SetTickWanted(std::function<bool()> wanted) {
    std::lock_guard lock(listMutex_);
    tickWanted_ = std::move(wanted);
}

bool TScheduler::TickWanted() {
    std::lock_guard lock(listMutex_);
    return !tickWanted_ || tickWanted_();
}

void TScheduler::Wake() {
    wakeWord_.wake();
}

void TScheduler::TurnWithin(std::uint32_t ms) {
    if (soonMs_ == 0 || ms < soonMs_) soonMs_ = ms == 0 ? 1 : ms;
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
    Wake();
    if (thread_.joinable()) {
        thread_.join();
        OnTerminate();
    } else {
        std::lock_guard lock(listMutex_);
        turnHandlers_.clear();
    }
}

void TScheduler::Execute() {
    ::pthread_setname_np(::pthread_self(), "kvr-timing"); // seen in top and /proc
    _JOTBOXSendString("Scheduler start event");
    while (!terminated_) {
        Turn();
        SleepUntilDue();
    }
}

// Until the next post is due, a handler's turn is due, or a wake-up comes.
// While the GUI has nothing new to show (the last tick stayed away), the next
// thing it can show is the clock's next second, or what a wake-up brings:
// the thread sleeps till then, and the slow tick rides along.
void TScheduler::SleepUntilDue() {
    const std::uint32_t now = tickMs();
    const std::uint32_t due = pacer_.nextPostAt();
    std::uint32_t wait = tickAfter(due, now) ? due - now : 0;
    if (quiet_) wait = std::max(wait, msToNextSecond());
    if (soonMs_ != 0 && soonMs_ < wait) wait = soonMs_;
    soonMs_ = 0;
    if (wakeWord_.sleepUntil(WakeWord::Clock::now() + std::chrono::milliseconds(wait)))
        quiet_ = false;
}

void TScheduler::Turn() {
    ++turns_;
    publishDateAndTime(publishedTime_);
    const std::uint32_t tick = tickMs();
    Clock().publishTick(tick);
    const TickPacer::Posts posts = pacer_.turn(tick);
    if (posts.slow) postMessage(window_, MsgSlowTick, 0, 0);
    if (posts.tick) {
        // The forms show the clock's second: a new one is always something
        // to show, but only news of the handlers keeps the ticks coming.
        quiet_ = !TickWanted();
        if (!quiet_ || publishedTime_ != tickSecond_) {
            tickSecond_ = publishedTime_;
            postMessage(window_, MsgSchedulerTick, 0, 0);
        }
    }

    // Handlers are never removed while the thread runs, so the entries stay
    // valid after the lock is let go; a registration may come meanwhile.
    turnSnapshot_.clear();
    {
        std::lock_guard lock(listMutex_);
        for (auto& h : turnHandlers_)
            turnSnapshot_.push_back(h.get());
    }
    for (TFuncPtr* h : turnSnapshot_)
        h->Call();
}

void TScheduler::OnTerminate() {
    {
        std::lock_guard lock(listMutex_);
        turnHandlers_.clear();
    }
    _JOTBOXSendString("Scheduler on terminate event");
}

} // namespace kvr::app
