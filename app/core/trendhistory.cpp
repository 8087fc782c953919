/*
 * Keeps the latest capacity_ samples in a ring buffer guarded by a mutex. times_ holds one
 * timestamp per slot, and values_ holds one float per series per slot, row after row. first_ marks
 * the oldest slot and count_ the number filled. setSeries empties the ring, add allocates it on
 * first use and overwrites the oldest slot once it is full, and the readers report counts, memory
 * and the time span.
 */
#include "kvr/app/core/trendhistory.h"

#include <limits>

namespace kvr::app {

void TTrendHistory::setSeries(std::vector<SeriesInfo> series) {
    std::lock_guard lock(mutex_);
    series_ = std::move(series);
    times_.clear();
    values_.clear();
    first_ = 0;
    count_ = 0;
}

std::vector<SeriesInfo> TTrendHistory::series() const {
    std::lock_guard lock(mutex_);
    return series_;
}

void TTrendHistory::add(const Sample& sample) {
    std::lock_guard lock(mutex_);
    if (capacity_ == 0) return;
    const std::size_t n = series_.size();
    // Storage is sized for the current series count at the first add after setSeries.
    if (times_.empty()) {
        times_.assign(capacity_, 0);
        values_.assign(capacity_ * n, std::numeric_limits<float>::quiet_NaN());
    }
    std::size_t slot;
    if (count_ < capacity_) {
        slot = (first_ + count_) % capacity_;
        ++count_;
    } else {
        // When full, the oldest slot is overwritten and first_ moves on. With capacity 3, after
        // four adds first_ is 1 and slot 0 holds the newest sample.
        slot = first_;
        first_ = (first_ + 1) % capacity_;
    }
    times_[slot] = sample.time;
    for (std::size_t i = 0; i < n; ++i) {
        // Missing or absent values are stored as NaN.
        const bool has = i < sample.values.size() && sample.values[i].has_value();
        values_[slot * n + i] =
            has ? static_cast<float>(*sample.values[i]) : std::numeric_limits<float>::quiet_NaN();
    }
    // added_ is not reset by setSeries and keeps counting past overwrites.
    ++added_;
}

std::size_t TTrendHistory::size() const {
    std::lock_guard lock(mutex_);
    return count_;
}

std::uint64_t TTrendHistory::added() const {
    std::lock_guard lock(mutex_);
    return added_;
}

std::size_t TTrendHistory::memoryBound() const {
    std::lock_guard lock(mutex_);
    return capacity_ * (sizeof(std::int64_t) + series_.size() * sizeof(float));
}

std::optional<std::pair<std::int64_t, std::int64_t>> TTrendHistory::timeRange() const {
    std::lock_guard lock(mutex_);
    if (count_ == 0) return std::nullopt;
    // The newest sample sits at (first_ + count_ - 1) % capacity_.
    return std::make_pair(times_[first_], times_[(first_ + count_ - 1) % capacity_]);
}

} // namespace kvr::app
