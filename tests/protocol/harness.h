#pragma once

// What the protocol server's tests and benchmark stand on: a temporary device
// folder, a pseudo-terminal peer that the test drives byte by byte, the
// controller simulator as a child process, and a window that records the
// completion messages.
//
// Threads: PtyPeer, SimProcess and TempDir belong to the test's thread.
// RecordingWindow::post is called by the worker thread, the rest by the test.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "kvr/protocol/records.h"
#include "kvr/window.h"

namespace kvr::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Turns "02 31 '?' 03" into bytes: hex pairs, or text in single quotes.
Bytes bytes(const std::string& spec);

// STX, the address character, the body, ETX and the two checksum characters.
Bytes frame(const std::string& body, std::uint8_t address = 1);

// A request or answer block.
protocol::DataBlock block(std::uint8_t cmd, std::uint8_t index, std::uint8_t count,
                          std::initializer_list<std::uint16_t> values);

// Polls the condition every millisecond until it holds or the time is up.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// A folder below /tmp, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The controller's end of a pseudo-terminal, linked as DIR/COMn. The slave
// end stays open here too, so that the tool can close and re-open its port.
class PtyPeer {
public:
    PtyPeer(const std::string& dir, int comNumber);
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    // The bytes that arrive within firstWithin, then until a quiet gap.
    Bytes receive(std::chrono::milliseconds firstWithin = 2000ms,
                  std::chrono::milliseconds gap = 30ms);
    void send(const Bytes& data);

private:
    int master_ = -1;
    int slave_ = -1;
    std::string link_;
};

// kvr630sim as a child process, linked as DIR/COM1, its standard output in
// DIR/sim.out; stopped by its own pid.
class SimProcess {
public:
    SimProcess(const std::string& dir, const std::vector<std::string>& options);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    // It printed its ready line and runs.
    bool ready() const { return ready_; }
    // The lines it has printed so far.
    std::vector<std::string> output() const;

private:
    bool exited();
    bool said(const std::string& text);

    std::string outputPath_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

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
