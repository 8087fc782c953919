// The protocol server's time-outs on a clock that the test moves on, against
// a peer on a pseudo-terminal: a second passes without being waited for.

#include "dxif.h"
#include "dxlnk_fixture.h"

#include <algorithm>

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
                           Lines{"TProtocol:Tx"} + endOfRequest;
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

} // namespace
} // namespace kvr::test
