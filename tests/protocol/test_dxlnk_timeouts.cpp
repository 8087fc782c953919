// The protocol server's time-outs on a clock that the test moves on, against
// a peer on a pseudo-terminal: a second passes without being waited for.

#include "dxif.h"
#include "dxlnk_fixture.h"
#include "dxmng.h"
#include "kvr/portaccess.h"

#include <algorithm>
#include <filesystem>
#include <thread>

namespace kvr::test {
namespace {

using protocol::ACK;

// Time in 100-ns units that moves only when the test moves it. Moving it also
// breaks the worker's wait on the line, which would otherwise last until the
// deadline came in real time.
class TestClock {
  public:
    std::uint64_t now() const { return now_.load(); }
    void advance(std::chrono::milliseconds by) {
        now_ += static_cast<std::uint64_t>(by.count()) * 10'000;
        _ComBreakWait(1);
    }

  private:
    std::atomic<std::uint64_t> now_{1'000'000'000};
};

// Well within the second that a worker on the real clock would take.
constexpr auto Soon = 500ms;

class ClockedPeerTest : public PeerTest {
  protected:
    ClockedPeerTest() {
        protocol::setWorkerClock([this] { return clock.now(); });
    }
    ~ClockedPeerTest() override { protocol::setWorkerClock(time100ns); }

    TestClock clock;
};

TEST_F(ClockedPeerTest, SilentControllerGetsSixFramesAboutASecondApart) {
    startWorker();
    ASSERT_EQ(_DXLNKEnq5Req(), 1);
    std::vector<std::uint64_t> requests;
    for (int attempt = 0; attempt < 6; ++attempt) {
        ASSERT_EQ(peer.receive(Soon), bytes("05 31")) << attempt;
        requests.push_back(clock.now());
        clock.advance(990ms);
        EXPECT_EQ(peer.receive(50ms), Bytes{}) << "no frame before the second is over";
        clock.advance(10ms);
    }
    ASSERT_TRUE(finished(15000ms));

    const DLLStat s = statNow();
    EXPECT_EQ(s.TxFrames, 6u);
    EXPECT_EQ(s.Retries, 6u);
    EXPECT_EQ(s.Errors, 6u);
    EXPECT_EQ(s.OkRequests, 0u);
    EXPECT_EQ(s.LastError, 2);
    EXPECT_STREQ(s.ErrorText, "T.O. WAITING ANSWER");
    const Lines attempt{"TProtocol:Tx",    "Frame Len: 2 18",    "Protocol:Tx:05 31 ",
                        "Frame Len: 0 18", "Protocol:[BAD] Rx:", "TProtocol:Retry"};
    const Lines expected = Lines{"DXIF:DXLNKEnq5Req", "TProtocol:Wait start"} + times(6, attempt) +
                           Lines{"TProtocol:Tx"} + endOfFailedRequest("2 T.O. WAITING ANSWER");
    EXPECT_EQ(capturedLines(), expected);

    ASSERT_EQ(requests.size(), 6u);
    for (std::size_t i = 1; i < requests.size(); ++i) {
        const double apart = (requests[i] - requests[i - 1]) / 1e7;
        EXPECT_GE(apart, 0.99) << i;
        EXPECT_LE(apart, 1.5) << i;
    }
}

TEST_F(ClockedPeerTest, SuspendStopsARequestThatBeginResumes) {
    startWorker();
    request(_DXLNKForceReq);
    peer.writeMaster({ACK});
    ASSERT_TRUE(finished());
    clearCapturedLines();

    request(_DXLNKEnq5Req);
    ASSERT_EQ(_DXLNKProtocolSuspend(), 1);
    ASSERT_TRUE(waitUntil(
        [] {
            const Lines log = capturedLines();
            return std::find(log.begin(), log.end(), "TProtocol:Suspend") != log.end();
        },
        1000ms));
    clock.advance(1500ms);
    EXPECT_EQ(peer.receive(200ms), Bytes{}) << "no retry while asleep";
    EXPECT_EQ(_DXLNKIsProtocolBusy(), 1);
    EXPECT_EQ(_DXLNKEnq5Req(), 0);
    EXPECT_EQ(_DXLNKProtocolSuspend(), 0);
    EXPECT_EQ(protocol::loadDone(*_DXLNKGetDLLStatPtr()), 0) << "cleared when the frame was built";

    ASSERT_EQ(_DXLNKProtocolBegin(), 1);
    EXPECT_EQ(peer.receive(Soon), bytes("05 31")) << "the expired deadline makes it retry";
    peer.writeMaster({ACK});
    ASSERT_TRUE(finished());
    const DLLStat s = statNow();
    EXPECT_EQ(s.LastError, 0);
    EXPECT_EQ(s.TxFrames, 3u);
    EXPECT_EQ(s.Retries, 1u);
    EXPECT_EQ(s.OkRequests, 2u);
}

class ClockedClientTest : public DxLnkClient {
  protected:
    ClockedClientTest() {
        protocol::setWorkerClock([this] { return clock.now(); });
    }
    ~ClockedClientTest() override { protocol::setWorkerClock(time100ns); }

    static std::size_t retries() {
        const Lines log = capturedLines();
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), "TProtocol:Retry"));
    }

    TestClock clock;
};

// COM1 is a link to a device that is not there: each try waits its second for
// it and the request ends naming the port and the cause, with nothing sent
// and one log line for the port, not one per attempt. A link made later
// (the adapter plugged in) is found as soon as it comes, not at the next
// attempt by the clock.
TEST_F(ClockedClientTest, AMissingDeviceEndsTheRequestWithItsCauseAndIsFoundWhenItComes) {
    namespace fs = std::filesystem;
    fs::create_symlink("/dev/no-such-adapter", dir.file("COM1"));
    startWorker();
    protocol::LineStatus line;
    ASSERT_EQ(_DXLNKGetLineState(&line), 1);
    EXPECT_EQ(line.Usable, 0);
    EXPECT_EQ(line.Cause, static_cast<std::uint8_t>(PortCause::NotPresent));

    ASSERT_EQ(_DXLNKEnq5Req(), 1);
    for (std::size_t attempt = 1; attempt <= 6; ++attempt) {
        std::this_thread::sleep_for(20ms);
        clock.advance(1000ms);
        ASSERT_TRUE(waitUntil([attempt] { return retries() == attempt; }, 2000ms)) << attempt;
    }
    ASSERT_TRUE(finished());
    const DLLStat s = statNow();
    EXPECT_EQ(s.LastError, protocol::ErrPortUnusable);
    EXPECT_STREQ(s.ErrorText, "COM1: DEVICE NOT PRESENT");
    EXPECT_EQ(s.TxFrames, 0u);
    EXPECT_EQ(s.Retries, 6u);
    const Lines attempt{"TProtocol:Tx", "Frame Len: 0 18", "Protocol:[BAD] Rx:", "TProtocol:Retry"};
    const Lines expected = Lines{"DXIF:DXLNKEnq5Req", "TProtocol:Wait start"} + times(6, attempt) +
                           Lines{"TProtocol:Tx"} + endOfFailedRequest("6 COM1: DEVICE NOT PRESENT");
    EXPECT_EQ(capturedLines(), expected);
    takeResult();
    clearCapturedLines();

    // A quarter of a second on, the next attempt by the clock is still far;
    // the link's coming is what brings it forward.
    clock.advance(250ms);
    fs::remove(dir.file("COM1"));
    PtyLink adapter(dir.path(), 1);
    ASSERT_EQ(_DXLNKEnq5Req(), 1);
    EXPECT_EQ(adapter.receive(Soon), bytes("05 31"));
    adapter.writeMaster({ACK});
    ASSERT_TRUE(finished());
    EXPECT_EQ(statNow().LastError, 0);
    const Lines log = capturedLines();
    EXPECT_EQ(std::count(log.begin(), log.end(), "TProtocol:PORT OPEN COM1"), 1);
}

// A device that appears where no watched folder shows it (COM1 leads into a
// folder of its own) is still found within two seconds, on the real clock:
// the attempt that needs no news comes at the end of a try.
TEST_F(DxLnkClient, AMissingDeviceIsTriedAgainWithinTwoSecondsWithoutNews) {
    namespace fs = std::filesystem;
    const std::string hidden = dir.file("hidden");
    fs::create_directory(hidden);
    fs::create_symlink(hidden + "/COM1", dir.file("COM1"));
    startWorker();
    ASSERT_EQ(_DXLNKEnq5Req(), 1);
    std::this_thread::sleep_for(300ms); // the first try waits for the port
    PtyLink adapter(hidden, 1);
    EXPECT_EQ(adapter.receive(2500ms), bytes("05 31"));
    adapter.writeMaster({ACK});
    ASSERT_TRUE(finished());
    EXPECT_EQ(statNow().LastError, 0);
}

// The quiet that a lone NUL needs: three characters of the line, at least
// 2 ms, and a gateway's round trip on top.
TEST(LinePace, QuietAfterANulFollowsTheLineSettings) {
    struct Case {
        unsigned baud, parity, bits, stop;
        std::uint32_t roundTripUs;
        std::uint64_t charTime, quiet; // 100-ns units
    } const cases[] = {
        {9600, 2, 8, 2, 0, 12'500, 37'500},     // 12 bits
        {9600, 0, 8, 0, 0, 10'417, 31'251},     // 10 bits
        {1200, 1, 7, 1, 0, 87'500, 262'500},    // 10.5 bits
        {115200, 0, 8, 0, 0, 869, 20'000},      // the 2 ms floor
        {9600, 2, 8, 2, 3'000, 12'500, 67'500}, // through a gateway
    };
    for (const Case& c : cases) {
        const std::uint64_t t = protocol::charTime(c.baud, c.parity, c.bits, c.stop);
        EXPECT_EQ(t, c.charTime) << c.baud;
        EXPECT_EQ(protocol::nulQuiet(t, c.roundTripUs), c.quiet) << c.baud;
    }
}

} // namespace
} // namespace kvr::test
