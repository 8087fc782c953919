/*
 * Runs a thread that, while running, adds one to an eventfd every 100 ms. A socket notifier on the
 * GUI thread reads that counter and calls Update, which refreshes the form unless paused. The
 * mutex guards the state, and the condition variable lets Terminate cut a sleep short.
 */
#include "unitcom.h"

#include <QSocketNotifier>
#include <chrono>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kvr::serial::monitor {

namespace {

constexpr auto Cycle = std::chrono::milliseconds(100);

int openCounter() {
    // Non-blocking, so a read with nothing pending fails at once instead of stalling the GUI
    // thread.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) throw std::runtime_error("no event counter for the monitor's display thread");
    return fd;
}

} // namespace

EDisplayThread::EDisplayThread(TComForm& form)
    : form_(form), handOver_(openCounter()),
      notifier_(std::make_unique<QSocketNotifier>(handOver_, QSocketNotifier::Read)),
      thread_([this] { Execute(); }) {
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { takeHandOver(); });
}

EDisplayThread::~EDisplayThread() {
    Terminate();
    // The notifier goes before its descriptor is closed.
    notifier_.reset();
    ::close(handOver_);
}

void EDisplayThread::Execute() {
    std::unique_lock lock(mutex_);
    while (state_ != State::Terminated) {
        // Fails only on a full counter, when a hand-over is waiting anyway.
        if (state_ == State::Running) ::eventfd_write(handOver_, 1);
        wake_.wait_for(lock, Cycle, [this] { return state_ == State::Terminated; });
    }
}

void EDisplayThread::takeHandOver() {
    eventfd_t count = 0;
    // Reading empties the counter, so several pending writes produce a single Update.
    if (::eventfd_read(handOver_, &count) == 0) Update();
}

void EDisplayThread::Update() {
    // Checked again here, because a pause may come after a write that was already made.
    if (state() == State::Running) form_.UpdateDisplay();
}

void EDisplayThread::Suspend() {
    std::lock_guard lock(mutex_);
    if (state_ == State::Running) state_ = State::Suspended;
}

void EDisplayThread::Resume() {
    std::lock_guard lock(mutex_);
    if (state_ == State::Suspended) state_ = State::Running;
}

void EDisplayThread::Terminate() {
    {
        std::lock_guard lock(mutex_);
        state_ = State::Terminated;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

EDisplayThread::State EDisplayThread::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

} // namespace kvr::serial::monitor
