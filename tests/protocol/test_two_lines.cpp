// Two lines in one process: a protocol server for each, each on a port of
// its own, against two simulators on two pseudo-terminals, polling at once.

#include "capture_log.h"
#include "dxmng.h"
#include "kvr/protocol/request.h"
#include "kvr/serial/porttable.h"
#include "simprocess.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvr::test {
namespace {

using namespace std::chrono_literals;
using protocol::Request;
using protocol::Result;
using protocol::TProtocol;

// One line: its server on a port of its own, and a client that polls the
// controller at address 1 from each result: the next request is handed over
// by the handler of the last one.
struct PolledLine {
    PolledLine(std::uint8_t com, std::uint16_t baud) : server(protocol::ownPort()) {
        server.setComParams(com, baud, 2, 8, 2);
        server.wake();
    }

    void start() {
        polling = true;
        next();
    }
    void stop() { polling = false; }

    void next() {
        if (!polling) {
            std::lock_guard lock(mutex);
            idle = true;
            ended.notify_all();
            return;
        }
        // The server may still be on its way to sleep after the port's
        // settings: the first hand-over is tried until it is taken.
        while (!server.submit(protocol::requestTo(protocol::ReqEnq5, 1),
                              [this](const Result& r) { take(r); }))
            std::this_thread::sleep_for(1ms);
    }

    void take(const Result& r) {
        {
            std::lock_guard lock(mutex);
            results.push_back(r);
        }
        next();
    }

    bool waitIdle() {
        std::unique_lock lock(mutex);
        return ended.wait_for(lock, 20s, [this] { return idle; });
    }

    std::vector<Result> taken() {
        std::lock_guard lock(mutex);
        return results;
    }

    TProtocol server;
    std::atomic<bool> polling{false};
    std::mutex mutex;
    std::condition_variable ended;
    bool idle = false;
    std::vector<Result> results;
};

class TwoLines : public ::testing::Test {
  protected:
    TwoLines() { ::setenv("LINEDRV_DEVICE_DIR", dir.path().c_str(), 1); }
    ~TwoLines() override { clearCapturedLines(); }

    std::unique_ptr<simdriver::SimProcess> sim(const std::string& com, const std::string& line) {
        return std::make_unique<simdriver::SimProcess>(std::vector<std::string>{
            "--ui", KVR_EXAMPLE_UI, "--link", dir.file(com), "--line", line, "--drift-ms", "0"});
    }

    simdriver::TempDir dir;
};

// Both lines stop polling and take their last results.
void stopBoth(PolledLine& a, PolledLine& b) {
    a.stop();
    b.stop();
    ASSERT_TRUE(a.waitIdle());
    ASSERT_TRUE(b.waitIdle());
}

std::size_t failures(const std::vector<Result>& results) {
    std::size_t n = 0;
    for (const Result& r : results)
        n += r.ok() ? 0 : 1;
    return n;
}

TEST_F(TwoLines, EachServerPollsItsOwnLineAtOnce) {
    auto slow = sim("COM1", "9600,E,8,2");
    auto fast = sim("COM2", "38400,E,8,2");
    PolledLine a(1, 9600), b(2, 38400);
    a.start();
    b.start();
    std::this_thread::sleep_for(1500ms);
    ASSERT_NO_FATAL_FAILURE(stopBoth(a, b));

    const auto ra = a.taken(), rb = b.taken();
    EXPECT_EQ(failures(ra), 0u);
    EXPECT_EQ(failures(rb), 0u);
    ASSERT_GT(ra.size(), 20u);
    // Each result is one value of its own line's server, handed over once.
    for (const Result& r : rb) {
        EXPECT_EQ(r.code, protocol::ReqEnq5);
        EXPECT_EQ(r.address, 1);
        EXPECT_EQ(r.line.Port, 2);
    }
    // A line four times as fast polls faster: neither server waits for the
    // other's line.
    EXPECT_GT(rb.size(), ra.size() * 5 / 4) << ra.size() << " against " << rb.size();
    // The ports are the servers' own, not the serial library's table.
    EXPECT_FALSE(serial::portSlot(1).snapshot().open);
    EXPECT_FALSE(serial::portSlot(2).snapshot().open);
}

TEST_F(TwoLines, ALineThatFailsLeavesTheOtherAlone) {
    auto first = sim("COM1", "9600,E,8,2");
    auto second = sim("COM2", "9600,E,8,2");
    PolledLine a(1, 9600), b(2, 9600);
    a.start();
    b.start();
    std::this_thread::sleep_for(500ms);
    // The first line's controller goes away: its requests fail, the
    // second's go on answering.
    first->stop();
    const std::size_t bBefore = b.taken().size();
    std::this_thread::sleep_for(2500ms);
    ASSERT_NO_FATAL_FAILURE(stopBoth(a, b));

    const auto ra = a.taken(), rb = b.taken();
    EXPECT_GT(failures(ra), 0u);
    EXPECT_NE(ra.back().error, protocol::ErrNone);
    EXPECT_EQ(failures(rb), 0u);
    EXPECT_GT(rb.size(), bBefore + 20);
    EXPECT_EQ(b.server.stat()->Errors, 0u);
    EXPECT_GT(a.server.stat()->Errors, 0u);
}

} // namespace
} // namespace kvr::test
