#pragma once

// The measurements over time: one sample a second of every measurement of the
// user panel (the analog and integer rows of window 1), in display units, kept
// in a ring of fixed size from the program's start. The trend window draws it
// and saves it; the recorder writes the same samples to a file.
//
// Threads: every method may be called from any thread; one mutex inside makes
// each call atomic. The sampler adds on the thread that runs it, the trend
// window reads on the GUI thread.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kvr::app {

// One measurement that is sampled.
struct SeriesInfo {
    std::string name;
    std::string units;
    char type = 'A';          // value table: 'A' or 'I'
    std::uint8_t address = 0; // cell address
    std::uint8_t decimals = 0;

    bool operator==(const SeriesInfo&) const = default;
};

// One second's values, one per series in series order; empty where no value
// has been received yet or the line was down.
struct Sample {
    std::int64_t time = 0; // seconds since the epoch (UTC)
    std::vector<std::optional<double>> values;
    // Taken while the values were the controller's own (the line up).
    bool current = false;
};

class TTrendHistory {
  public:
    // Eight hours at one sample a second, and one more hour.
    static constexpr std::size_t DefaultCapacity = 9 * 3600;

    explicit TTrendHistory(std::size_t capacity = DefaultCapacity) : capacity_(capacity) {}

    // The series sampled from now on; the samples held so far are dropped.
    void setSeries(std::vector<SeriesInfo> series);
    std::vector<SeriesInfo> series() const;

    // Appends a sample (its values beyond the series are dropped, missing
    // ones count as empty); the oldest goes when the ring is full.
    void add(const Sample& sample);

    std::size_t size() const;
    std::size_t capacity() const { return capacity_; }
    // Grows with every sample added: a reader that saw this number has seen
    // everything up to it.
    std::uint64_t added() const;
    // Bytes the ring takes when full with the current series.
    std::size_t memoryBound() const;

    // Calls f(time, values, count) for each held sample with from <= time <=
    // to, oldest first, under the lock; values[i] is NaN where the sample is
    // empty. f must not call back into the history.
    template <class F> void visit(std::int64_t from, std::int64_t to, F&& f) const {
        std::lock_guard lock(mutex_);
        const std::size_t n = series_.size();
        for (std::size_t k = 0; k < count_; ++k) {
            const std::size_t slot = (first_ + k) % capacity_;
            const std::int64_t t = times_[slot];
            if (t < from) continue;
            if (t > to) break;
            f(t, n ? &values_[slot * n] : nullptr, n);
        }
    }

    // The held samples' first and last times; nothing when empty.
    std::optional<std::pair<std::int64_t, std::int64_t>> timeRange() const;

  private:
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::vector<SeriesInfo> series_;
    std::vector<std::int64_t> times_; // capacity_ entries once the first sample came
    std::vector<float> values_;       // capacity_ * series count, NaN for empty
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    std::uint64_t added_ = 0;
};

} // namespace kvr::app
