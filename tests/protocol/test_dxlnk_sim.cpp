// The protocol server against the controller simulator on a pseudo-terminal,
// with the simulator's faults.

#include "dxlnk_fixture.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <thread>

namespace kvr::test {
namespace {

class SimTest : public DxLnkClient {
  protected:
    void TearDown() override {
        DxLnkClient::TearDown();
        sim.reset();
    }

    void startSim(const std::vector<std::string>& extra) {
        std::vector<std::string> args{
            "--ui", KVR_EXAMPLE_UI, "--link", dir.file("COM1"), "--drift-ms", "0", "--trace"};
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<simdriver::SimProcess>(args, dir.file("sim.trace"));
    }

    // The simulator's trace lines that contain the text.
    Lines traced(const std::string& text) const {
        Lines found;
        std::ifstream in(dir.file("sim.trace"));
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos) found.push_back(line);
        return found;
    }

    std::unique_ptr<simdriver::SimProcess> sim;
};

struct Scenario {
    const char* name;
    std::vector<std::string> simOptions;
    std::uint8_t (*call)();
    std::uint16_t lastError;
    unsigned txFrames, okRequests, goodAnswers, retries;
    std::uint8_t ctrl;     // of the answer block afterwards
    std::size_t acks;      // acknowledgements the controller received
    const char* badLength; // start of the trace of the first failed attempt
    const char* badBytes;
    Lines log; // the whole log of the request, when it is fixed
};

void PrintTo(const Scenario& c, std::ostream* os) {
    *os << c.name;
}

class Scenarios : public SimTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Scenarios, EndWithTheirErrorCountersAndLog) {
    const Scenario& c = GetParam();
    startSim(c.simOptions);
    startWorker();
    ASSERT_TRUE(waitUntil([&c] { return c.call() == 1; }, 2000ms));
    ASSERT_TRUE(finished(15000ms));

    const DLLStat s = statNow();
    EXPECT_EQ(s.LastError, c.lastError);
    EXPECT_STREQ(s.ErrorText, protocol::errorText(c.lastError));
    EXPECT_EQ(s.TxFrames, c.txFrames);
    EXPECT_EQ(s.OkRequests, c.okRequests);
    EXPECT_EQ(s.GoodAnswers, c.goodAnswers);
    EXPECT_EQ(s.Retries, c.retries);
    EXPECT_EQ(s.Errors, c.retries);
    EXPECT_EQ(answerNow().Ctrl, c.ctrl);

    const Lines log = capturedLines();
    if (!c.log.empty()) {
        EXPECT_EQ(log, c.log);
    }
    if (c.badLength) {
        const auto bad = std::find_if(log.begin(), log.end(), [](const std::string& l) {
            return l.starts_with("Protocol:[BAD] Rx:");
        });
        ASSERT_NE(bad, log.end());
        EXPECT_TRUE((bad - 1)->starts_with(c.badLength)) << *(bad - 1);
        EXPECT_TRUE(bad->starts_with(c.badBytes)) << *bad;
    }
    if (c.acks == 0) std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(waitUntil([&] { return traced(" RX 06 ").size() == c.acks; }, 1000ms))
        << traced(" RX 06 ").size() << " acknowledgements";
}

const Lines belAttempt{
    "TProtocol:Tx",    "Frame Len: 2 18",       "Protocol:Tx:05 31 ", "TProtocol:Wait Start Rx",
    "Frame Len: 1 21", "Protocol:[BAD] Rx:07 ", "TProtocol:Retry"};

INSTANTIATE_TEST_SUITE_P(
    DxLnk, Scenarios,
    ::testing::Values(Scenario{"BelEveryTime",
                               {"--fault", "bel:rate=1"},
                               _DXLNKEnq5Req,
                               5,
                               6,
                               0,
                               0,
                               6,
                               0,
                               0,
                               nullptr,
                               nullptr,
                               Lines{"DXIF:DXLNKEnq5Req", "TProtocol:Wait start"} +
                                   times(6, belAttempt) + Lines{"TProtocol:Tx"} + endOfRequest},
                      Scenario{"SingleAck",
                               {},
                               _DXLNKForceReq,
                               0,
                               1,
                               1,
                               0,
                               0,
                               6,
                               0,
                               nullptr,
                               nullptr,
                               Lines{"DXIF:DXLNKForceReq", "TProtocol:Wait start", "TProtocol:Tx",
                                     "Frame Len: 6 30", "Protocol:Tx:02 31 46 03 37 3C ",
                                     "TProtocol:Wait Start Rx", "TProtocol:End", "Frame Len: 1 15",
                                     "Protocol:Rx:06 ", "", "TProtocol:Suspend"}},
                      Scenario{"VersionIsNotAcknowledged",
                               {},
                               _DXLNKVersionReq,
                               0,
                               1,
                               1,
                               1,
                               0,
                               2,
                               0,
                               nullptr,
                               nullptr,
                               {}},
                      Scenario{"PacedDataAnswer",
                               {"--line", "9600,E,8,2"},
                               _DXLNKEnq5Req,
                               0,
                               1,
                               1,
                               1,
                               0,
                               2,
                               1,
                               nullptr,
                               nullptr,
                               {}},
                      Scenario{"NoiseBeforeStx",
                               {"--fault", "noise:nth=1"},
                               _DXLNKEnq5Req,
                               0,
                               2,
                               1,
                               1,
                               1,
                               2,
                               1,
                               "Frame Len: 41 ",
                               "Protocol:[BAD] Rx:55 02 31 53 ",
                               {}},
                      Scenario{"ChecksumMismatchThenGood",
                               {"--fault", "checksum:nth=1"},
                               _DXLNKEnq5Req,
                               0,
                               2,
                               1,
                               1,
                               1,
                               2,
                               1,
                               "Frame Len: 40 ",
                               "Protocol:[BAD] Rx:02 31 53 ",
                               {}},
                      Scenario{"GapInsideTheAnswer",
                               {"--fault", "gap:nth=1"},
                               _DXLNKEnq5Req,
                               0,
                               2,
                               1,
                               1,
                               1,
                               2,
                               1,
                               "Frame Len: 20 ",
                               "Protocol:[BAD] Rx:02 31 53 ",
                               {}},
                      Scenario{"LongerThanTheBuffer",
                               {"--fault", "oversize:nth=1"},
                               _DXLNKEnq5Req,
                               0,
                               2,
                               1,
                               1,
                               1,
                               2,
                               1,
                               "Frame Len: 140 ",
                               "Protocol:[BAD] Rx:02 31 53 ",
                               {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvr::test
