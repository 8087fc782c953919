#pragma once
// The recent events of the operator program: what the status line said,
// each with its time and how serious it is, so that a message the operator
// missed while it was on show can still be read.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kvr::app {

enum class Severity : std::uint8_t { Info, Warning, Error };

struct RecentEvent {
    std::string time; // "hh:mm:ss", the clock of the status bar
    std::string text;
    Severity severity = Severity::Info;
};

// Any thread. Keeps the newest Capacity events; the oldest go first.
class TRecentEvents {
  public:
    static constexpr std::size_t Capacity = 100;

    void add(std::string time, std::string text, Severity severity);
    // Oldest first.
    std::vector<RecentEvent> list() const;
    // Events added since the start, also those that have gone.
    std::uint64_t added() const;

  private:
    mutable std::mutex mutex_;
    std::deque<RecentEvent> events_;
    std::uint64_t added_ = 0;
};

} // namespace kvr::app
