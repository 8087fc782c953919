// The worker transfers through the exports while a monitor on another thread
// reads, rewinds and resets the same slot. Run under the thread sanitizer.
#include "kvr/serial/porttable.h"
#include "linedrv.h"
#include "ptylink.h"

#include <atomic>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace kvr::serial;
using kvr::test::PtyLink;

constexpr int Rounds = 300;
constexpr std::int32_t FrameSize = 7;

// The far end: sends back every byte it gets.
class Echo {
  public:
    explicit Echo(int master) : master_(master), thread_([this] { run(); }) {}
    ~Echo() {
        stop_ = true;
        thread_.join();
    }

  private:
    void run() {
        std::uint8_t buf[256];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0 && ::write(master_, buf, static_cast<std::size_t>(n)) != n) return;
        }
    }

    int master_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

enum class Reopen { Never, EachRound };

// Writes a frame and reads its echo back, Rounds times, closing and opening
// the port again before each round if asked; counts what failed.
int runWorker(Reopen reopen) {
    int failures = 0;
    for (int round = 0; round < Rounds; ++round) {
        if (reopen == Reopen::EachRound) {
            _ComClose(1);
            if (_ComOpen(1, 19200, 0, 8, 0) != 1u) ++failures;
        }
        std::uint8_t frame[FrameSize];
        for (int i = 0; i < FrameSize; ++i)
            frame[i] = static_cast<std::uint8_t>(round + i);
        if (_ComWriteStr(1, frame, FrameSize) != FrameSize) ++failures;
        std::int32_t got = 0;
        while (got < FrameSize && _ComWaitInput(1, 2000) == 1) {
            std::uint8_t byte = 0;
            got += _ComReadStr(1, &byte, 1);
        }
        if (got != FrameSize) ++failures;
    }
    return failures;
}

struct MonitorSeen {
    long entries = 0;
    long badTags = 0;
    long overfull = 0;
};

// One monitor cycle: counters, then the new cells.
void monitorCycle(ESerialPort& slot, MonitorSeen& seen) {
    const PortView view = slot.snapshot();
    if (view.counters.BytesRead > view.counters.BytesWritten + FrameSize) ++seen.overfull;
    std::uint16_t cells[HistoryCapacity];
    const std::size_t n = slot.takeHistory(cells, HistoryCapacity);
    if (n >= static_cast<std::size_t>(HistoryCapacity)) ++seen.overfull;
    for (std::size_t i = 0; i < n; ++i) {
        const int tag = cells[i] >> 8;
        if (tag != TagSent && tag != TagReceived) ++seen.badTags;
    }
    seen.entries += static_cast<long>(n);
}

struct RunResult {
    int failures = -1;
    MonitorSeen seen;
};

class MonitorThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        pty.link(1);
        ASSERT_EQ(_ComOpen(1, 19200, 0, 8, 0), 1u);
    }
    void TearDown() override { _ComClose(1); }

    // Runs the worker against the echo while this thread plays the monitor;
    // every monitor cycle ends with extra(cycle).
    template <class Extra> RunResult runWithMonitor(Extra extra, Reopen reopen = Reopen::Never) {
        RunResult result;
        std::atomic<bool> done{false};
        Echo echo(pty.master());
        std::thread worker([&] {
            result.failures = runWorker(reopen);
            done = true;
        });
        for (int cycle = 0; !done; ++cycle) {
            monitorCycle(portSlot(1), result.seen);
            extra(cycle);
        }
        worker.join();
        monitorCycle(portSlot(1), result.seen);
        return result;
    }

    PtyLink pty;
};

TEST_F(MonitorThreads, MonitorReadsWhileTheWorkerTransfers) {
    const RunResult r = runWithMonitor([](int cycle) {
        if (cycle % 50 == 49) portSlot(1).rewindHistory();
    });
    EXPECT_EQ(r.failures, 0);
    EXPECT_EQ(r.seen.badTags, 0);
    EXPECT_EQ(r.seen.overfull, 0);
    EXPECT_GT(r.seen.entries, 0);
    const PortCounters c = portSlot(1).snapshot().counters;
    EXPECT_EQ(c.BytesWritten, Rounds * FrameSize);
    EXPECT_EQ(c.BytesRead, Rounds * FrameSize);
}

TEST_F(MonitorThreads, MonitorResetsWhileTheWorkerTransfers) {
    const RunResult r = runWithMonitor([](int cycle) {
        if (cycle % 20 == 19) portSlot(1).ResetStatistics();
    });
    EXPECT_EQ(r.failures, 0);
    EXPECT_EQ(r.seen.badTags, 0);
    const PortView view = portSlot(1).snapshot();
    EXPECT_TRUE(view.open);
    EXPECT_LE(view.counters.BytesWritten, Rounds * FrameSize);
}

// Each open clears the slot's statistics and history while the monitor reads
// them, and the monitor's look at whether the port is open races the open and
// the close.
TEST_F(MonitorThreads, MonitorReadsWhileTheWorkerReopensThePort) {
    long openSeen = 0;
    const RunResult r = runWithMonitor(
        [&openSeen](int cycle) {
            if (portSlot(1).snapshot().open) ++openSeen;
            if (cycle % 10 == 9) portSlot(1).rewindHistory();
        },
        Reopen::EachRound);
    EXPECT_EQ(r.failures, 0);
    EXPECT_EQ(r.seen.badTags, 0);
    EXPECT_EQ(r.seen.overfull, 0);
    EXPECT_GT(openSeen, 0);
    const PortView view = portSlot(1).snapshot();
    EXPECT_TRUE(view.open);
    EXPECT_EQ(view.counters.BytesWritten, FrameSize);
    EXPECT_EQ(view.counters.BytesRead, FrameSize);
}

} // namespace
