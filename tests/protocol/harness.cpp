/*
 * Helpers for the protocol tests: byte strings from a hex pattern, framed requests, data blocks,
 * polling until a condition holds, and a window stub that records posted messages or refuses them
 * on demand. The stub's state sits behind one mutex, since the worker posts while the test reads.
 */
#include "harness.h"

#include "kvr/protocol/frames.h"

#include <thread>

namespace kvr::test {

// Spaces are skipped, text between quotes is taken as is, anything else is read as two hex digits;
// e.g. "02 'AB' 03" gives 02 41 42 03.
Bytes bytes(const std::string& pattern) {
    Bytes out;
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern[i] == ' ') {
            ++i;
        } else if (pattern[i] == '\'') {
            const auto end = pattern.find('\'', i + 1);
            for (std::size_t k = i + 1; k < end; ++k)
                out.push_back(static_cast<std::uint8_t>(pattern[k]));
            i = end + 1;
        } else {
            out.push_back(static_cast<std::uint8_t>(std::stoul(pattern.substr(i, 2), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

Bytes frame(const std::string& body, std::uint8_t address) {
    // The address goes out as an ASCII digit, e.g. 1 becomes '1' (0x31).
    Bytes out{protocol::STX, static_cast<std::uint8_t>(address + 0x30)};
    for (char c : body)
        out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(protocol::ETX);
    // The checksum covers every byte from STX through ETX and is sent as a high then a low
    // character.
    std::uint16_t sum = 0;
    for (auto b : out)
        sum = protocol::checksumAdd(sum, b);
    out.push_back(protocol::checksumHigh(sum));
    out.push_back(protocol::checksumLow(sum));
    return out;
}

protocol::DataBlock block(std::uint8_t cmd, std::uint8_t index, std::uint8_t count,
                          std::initializer_list<std::uint16_t> values) {
    protocol::DataBlock b{};
    b.Cmd = cmd;
    b.Index = index;
    b.Count = count;
    int k = 0;
    for (auto v : values)
        b.Value[k++] = v;
    return b;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Polls every millisecond; it returns false only after a failed check at or past the limit.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool RecordingWindow::post(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    std::lock_guard lock(mutex_);
    ++attempts_;
    // RefuseAll refuses every post, a positive count refuses that many and then accepts; attempts
    // counts refused posts too.
    if (refusals_ == RefuseAll) return false;
    if (refusals_ > 0) {
        --refusals_;
        return false;
    }
    accepted_.push_back({msg, wParam, lParam});
    return true;
}

void RecordingWindow::refuse(int count) {
    std::lock_guard lock(mutex_);
    refusals_ = count;
}

std::vector<RecordingWindow::Post> RecordingWindow::accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

int RecordingWindow::attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

} // namespace kvr::test
