/*
 * Keeps up to Capacity recent events under a mutex, dropping the oldest when full. added counts
 * every event ever added, so readers can notice new ones once the queue is full.
 */
#include "kvr/app/core/events.h"

#include <utility>

namespace kvr::app {

void TRecentEvents::add(std::string time, std::string text, Severity severity) {
    std::lock_guard lock(mutex_);
    if (events_.size() == Capacity) events_.pop_front();
    events_.push_back({std::move(time), std::move(text), severity});
    ++added_;
}

std::vector<RecentEvent> TRecentEvents::list() const {
    std::lock_guard lock(mutex_);
    return {events_.begin(), events_.end()};
}

std::uint64_t TRecentEvents::added() const {
    std::lock_guard lock(mutex_);
    return added_;
}

} // namespace kvr::app
