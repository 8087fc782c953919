/*
 * Runs posted calls on the thread that made the object. post queues each call under the mutex and
 * adds one to an eventfd counter. Once the counter is readable, the socket notifier fires in the
 * event loop and drains the queue in order.
 */
#include "kvr/app/shell/guihandoff.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kvr::app {

GuiHandOff::GuiHandOff() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wakeFd_ < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        std::uint64_t count = 0;
        // A read returns the count and resets it to zero, so several posts before one wake-up lead
        // to a single activation, which drains them all.
        [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
        runPosted();
    });
}

GuiHandOff::~GuiHandOff() {
    // The notifier goes before the descriptor it watches is closed.
    notifier_.reset();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void GuiHandOff::post(std::function<void()> call) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

// A call may post again: each is taken out before it runs.
void GuiHandOff::runPosted() {
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard lock(mutex_);
            if (calls_.empty()) return;
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        call();
    }
}

} // namespace kvr::app
