#pragma once

// What the protocol server's tests and benchmark stand on besides the
// simulator driver and the pseudo-terminal: byte strings, frames and blocks
// written the short way, and a window that records the completion messages.
//
// Threads: RecordingWindow::post is called by the worker thread, the rest by
// the test.

#include "kvr/protocol/records.h"
#include "kvr/window.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace kvr::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Turns "02 31 '?' 03" into bytes: hex pairs, or text in single quotes.
Bytes bytes(const std::string& pattern);

// STX, the address character, the body, ETX and the two checksum characters.
Bytes frame(const std::string& body, std::uint8_t address = 1);

// A request or answer block.
protocol::DataBlock block(std::uint8_t cmd, std::uint8_t index, std::uint8_t count,
                          std::initializer_list<std::uint16_t> values);

// Polls the condition every millisecond until it holds or the time is up.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// A window that records the completion messages; it can refuse a number of
// posts first, or every post.
class RecordingWindow : public MessageTarget {
  public:
    struct Post {
        std::uint32_t msg;
        std::uintptr_t wParam;
        std::intptr_t lParam;
    };

    bool post(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override;
    void refuse(int count);
    std::vector<Post> accepted() const;
    int attempts() const;
    WindowHandle handle() { return handleOf(this); }

  private:
    mutable std::mutex mutex_;
    std::vector<Post> accepted_;
    int attempts_ = 0;
    int refusals_ = 0;
};

inline constexpr int RefuseAll = -1;

} // namespace kvr::test
