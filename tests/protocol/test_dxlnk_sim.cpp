// The protocol server against the controller simulator on a pseudo-terminal,
// with the simulator's faults.

#include "dxlnk_fixture.h"
#include "kvr/portaccess.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace kvr::test {
namespace {

// Runs the protocol worker from DxLnkClient against a separate simulator process serving the COM1
// link in the test directory. The simulator also writes a trace of every byte it sees.
class SimTest : public DxLnkClient {
  protected:
    // The client side is torn down first, while the simulator still serves the link; resetting the
    // pointer then ends the simulator process.
    void TearDown() override {
        DxLnkClient::TearDown();
        sim.reset();
    }

    // Each test starts the simulator itself, so a test can open the pseudo-terminal or add faults
    // before the worker starts.
    void startSim(const std::vector<std::string>& extra) {
        // A drift of 0 and tracing are always on. The extra options come after them in the
        // argument list.
        std::vector<std::string> args{
            "--ui", KVR_EXAMPLE_UI, "--link", dir.file("COM1"), "--drift-ms", "0", "--trace"};
        args.insert(args.end(), extra.begin(), extra.end());
        // The trace file is the one traced() reads, so acknowledgements can be counted on the
        // simulator's side.
        sim = std::make_unique<simdriver::SimProcess>(args, dir.file("sim.trace"));
    }

    // The simulator's trace lines that contain the text.
    Lines traced(const std::string& text) const {
        // The whole trace file is read again on each call, so callers can poll it. If the file
        // does not exist yet, the result is empty.
        Lines found;
        std::ifstream in(dir.file("sim.trace"));
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos) found.push_back(line);
        return found;
    }

    // Null until startSim is called; tests that read sim-> must call startSim first.
    std::unique_ptr<simdriver::SimProcess> sim;
};

// One fault or line setup, one request, and what the worker's counters, answer block, log and
// simulator trace must show once that request has ended.
struct Scenario {
    const char* name;
    std::vector<std::string> simOptions;
    std::uint8_t (*call)();
    std::uint16_t lastError;
    // Expected counts from DLLStat after the request. Errors is checked against retries too.
    unsigned txFrames, okRequests, goodAnswers, retries;
    std::uint8_t ctrl;     // of the answer block afterwards
    std::size_t acks;      // acknowledgements the controller received
    // Prefix of the "Frame Len" line just before the first "[BAD] Rx" line. Null means that check
    // is skipped.
    const char* badLength; // start of the trace of the first failed attempt
    const char* badBytes;
    Lines log; // the whole log of the request, when it is fixed
};

// Makes gtest print the scenario's name rather than dumping its bytes.
void PrintTo(const Scenario& c, std::ostream* os) {
    *os << c.name;
}

// Combines the simulator fixture with the parameter list given to INSTANTIATE_TEST_SUITE_P below.
class Scenarios : public SimTest, public ::testing::WithParamInterface<Scenario> {};

// Submits one request against one simulator setup, waits for it to end, then checks the counters,
// the answer block, the log and the acknowledgements in the simulator's trace.
TEST_P(Scenarios, EndWithTheirErrorCountersAndLog) {
    const Scenario& c = GetParam();
    startSim(c.simOptions);
    startWorker();
    // The call returns 1 once the request is accepted; it is retried for up to two seconds until
    // the worker takes it.
    ASSERT_TRUE(waitUntil([&c] { return c.call() == 1; }, 2000ms));
    // Fifteen seconds covers the six attempts of the slowest failing scenario.
    ASSERT_TRUE(finished(15000ms));

    const DLLStat s = statNow();
    EXPECT_EQ(s.LastError, c.lastError);
    EXPECT_STREQ(s.ErrorText, protocol::errorText(c.lastError));
    EXPECT_EQ(s.TxFrames, c.txFrames);
    EXPECT_EQ(s.OkRequests, c.okRequests);
    EXPECT_EQ(s.GoodAnswers, c.goodAnswers);
    EXPECT_EQ(s.Retries, c.retries);
    // In these scenarios every error leads to a retry, so the two counters must agree.
    EXPECT_EQ(s.Errors, c.retries);
    EXPECT_EQ(answerNow().Ctrl, c.ctrl);

    const Lines log = capturedLines();
    // An empty expected log means the log is not compared for that scenario.
    if (!c.log.empty()) {
        EXPECT_EQ(log, c.log);
    }
    if (c.badLength) {
        const auto bad = std::find_if(log.begin(), log.end(), [](const std::string& l) {
            return l.starts_with("Protocol:[BAD] Rx:");
        });
        ASSERT_NE(bad, log.end());
        // Only the prefix is checked, so the received length is pinned while the rest of that line
        // is not.
        EXPECT_TRUE((bad - 1)->starts_with(c.badLength)) << *(bad - 1);
        EXPECT_TRUE(bad->starts_with(c.badBytes)) << *bad;
    }
    // When no acknowledgement is expected, the wait below would succeed at once with a count of 0.
    // The pause gives a stray ACK time to reach the trace first.
    if (c.acks == 0) std::this_thread::sleep_for(200ms);
    // " RX 06 " is how the simulator's trace shows an ACK it received from the worker.
    EXPECT_TRUE(waitUntil([&] { return traced(" RX 06 ").size() == c.acks; }, 1000ms))
        << traced(" RX 06 ").size() << " acknowledgements";
}

// One failed attempt when the simulator answers 07 each time. The worker logs it as a bad answer
// and retries, and it is used six times in BelEveryTime.
const Lines belAttempt{
    "TProtocol:Tx",    "Frame Len: 2 18",       "Protocol:Tx:05 31 ", "TProtocol:Wait Start Rx",
    "Frame Len: 1 21", "Protocol:[BAD] Rx:07 ", "TProtocol:Retry"};

// Scenarios with a bad first attempt show one retry, two frames sent and one acknowledgement. Only
// the good answer is acknowledged. NUL noise before an answer costs no retry, whether paced or
// not. The force and version answers are never acknowledged.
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
                                   times(6, belAttempt) + Lines{"TProtocol:Tx"} +
                                   endOfFailedRequest("5 COMMAND IGNORED BY TARGET")},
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
                      // A NUL at the turn of the line ahead of every answer
                      // is noise, paced at the line's rate or not.
                      Scenario{"NulNoiseBeforeEveryPacedAnswer",
                               {"--fault", "noise:rate=1,byte=0x00", "--line", "9600,E,8,2"},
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
                      Scenario{"NulNoiseBeforeEveryAnswer",
                               {"--fault", "noise:rate=1,byte=0x00"},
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

// One request from its submission to its result, as the operator program
// takes it.
struct Outcome {
    // Stays false if the request was not accepted or did not end within the limit.
    bool ended = false;
    std::uint16_t lastError = 0;
    std::string text;
    std::chrono::steady_clock::time_point at;
};

// Submits a request and waits until the worker marks it done. It then reads the result and clears
// the done flag, so that the next ask sees only its own request end.
Outcome ask(std::uint8_t (*call)(), std::chrono::milliseconds limit = 15000ms) {
    Outcome o;
    // If the worker does not accept the request within two seconds, the default Outcome is
    // returned with ended false.
    if (!waitUntil([call] { return call() == 1; }, 2000ms)) return o;
    o.ended = waitUntil([] { return protocol::loadDone(*_DXLNKGetDLLStatPtr()) == 1; }, limit);
    // Taken when completion was observed, so the outage test can measure how soon after the port
    // came back a request ended.
    o.at = std::chrono::steady_clock::now();
    const DLLStat s = statNow();
    o.lastError = s.LastError;
    o.text = s.ErrorText;
    // Left at 1, the done flag would make the next ask return before its own request had run.
    protocol::storeDone(*_DXLNKGetDLLStatPtr(), 0);
    return o;
}

// Counts exact matches only; lines that merely contain the text are not counted.
std::size_t countLines(const Lines& log, const std::string& line) {
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), line));
}

// The simulator closes its pseudo-terminal for two seconds and opens a new
// one under the same link: the requests in between keep their tries across
// the outage and none fails; polling goes on soon after the port is back.
TEST_F(SimTest, PollingGoesOnAcrossAShortOutage) {
    // The fourth fault point drops the pseudo-terminal for 2000 ms.
    startSim({"--fault", "vanish:nth=4,ms=2000"});
    startWorker();
    std::vector<Outcome> outcomes;
    std::atomic<bool> stop{false};
    // Keeps requests coming throughout the outage. The outcomes vector is read only after join.
    std::thread client([&] {
        while (!stop)
            outcomes.push_back(ask(_DXLNKEnq5Req));
    });
    // The simulator reports "gone" when it closes the port and "ready" when the new one is open;
    // each wait allows five seconds.
    const bool gone = sim->waitFor("gone", 5000ms);
    const bool ready = sim->waitFor("ready", 5000ms);
    const auto readyAt = std::chrono::steady_clock::now();
    // Leaves time for requests that end after the port is back, so firstAfter can be found.
    std::this_thread::sleep_for(2500ms);
    stop = true;
    client.join();
    ASSERT_TRUE(gone && ready);

    for (const Outcome& o : outcomes) {
        EXPECT_TRUE(o.ended);
        EXPECT_EQ(o.lastError, 0) << o.text;
    }
    // The first request to end after the port came back; it must end within two seconds.
    const auto firstAfter = std::find_if(outcomes.begin(), outcomes.end(),
                                         [&](const Outcome& o) { return o.at > readyAt; });
    ASSERT_NE(firstAfter, outcomes.end());
    EXPECT_LT(firstAfter->at - readyAt, 2000ms);

    const Lines log = capturedLines();
    // The loss and the reopening are each logged once, however many requests spanned the outage.
    EXPECT_EQ(countLines(log, "TProtocol:PORT NOT USABLE COM1: DEVICE LOST (UNPLUGGED)"), 1u);
    EXPECT_EQ(countLines(log, "TProtocol:PORT OPEN COM1"), 1u);
    protocol::LineStatus line;
    ASSERT_EQ(_DXLNKGetLineState(&line), 1);
    EXPECT_EQ(line.Usable, 1);
    EXPECT_EQ(line.Port, 1);
}

// A log at level 0 holds the events only: polling that goes well sends its
// requests and frames to the trace, and nothing to the events.
TEST_F(SimTest, PollingSendsEveryFrameToTheTraceAndNoEvent) {
    // No faults: every answer is good, so only trace lines should appear.
    startSim({});
    startWorker();
    // The first request's lines are discarded, so only the polls are counted.
    ASSERT_TRUE(ask(_DXLNKForce1Req).ended);
    clearCapturedLines();
    for (int i = 0; i < 10; ++i) {
        const Outcome poll = ask(_DXLNKEnq5Req);
        ASSERT_TRUE(poll.ended);
        ASSERT_EQ(poll.lastError, 0) << poll.text;
    }
    EXPECT_EQ(countLines(capturedLines(), "DXIF:DXLNKEnq5Req"), 10u);
    EXPECT_EQ(countLines(capturedLines(), "Protocol:Tx:05 31 "), 10u);
    // A run with no failures must leave the event log empty.
    EXPECT_EQ(capturedEventLines(), Lines{});
}

// Another program holds the port (an exclusive lock on the device, as a
// second tool takes it): every try finds it busy, and the request says so
// instead of timing out; the port is taken once the holder lets go.
TEST_F(SimTest, AHeldPortFailsNamingTheCauseAndIsTakenOnceFree) {
    startSim({});
    // Opens the simulator's side of the link the way another program would, before the worker
    // starts.
    const int holder = ::open(sim->slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    // The lock is non-blocking, so the test fails at once if the lock cannot be taken, rather than
    // hanging.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    startWorker();

    const auto start = std::chrono::steady_clock::now();
    const Outcome busy = ask(_DXLNKEnq5Req);
    ASSERT_TRUE(busy.ended);
    EXPECT_EQ(busy.lastError, protocol::ErrPortUnusable);
    EXPECT_EQ(busy.text, "COM1: BUSY, IN USE BY ANOTHER PROGRAM");
    // Six tries must fail as busy well before they would have run out as timeouts.
    EXPECT_LT(busy.at - start, 7500ms);
    const DLLStat s = statNow();
    // No frame was ever sent, yet each of the six failed tries counts as a retry.
    EXPECT_EQ(s.TxFrames, 0u);
    EXPECT_EQ(s.Retries, 6u);
    protocol::LineStatus line;
    ASSERT_EQ(_DXLNKGetLineState(&line), 1);
    EXPECT_EQ(line.Usable, 0);
    EXPECT_EQ(line.Cause, static_cast<std::uint8_t>(PortCause::Busy));
    EXPECT_EQ(line.TryCause, static_cast<std::uint8_t>(PortCause::Busy));
    EXPECT_EQ(countLines(capturedLines(),
                         "TProtocol:PORT NOT USABLE COM1: BUSY, IN USE BY ANOTHER PROGRAM"),
              0u)
        << "told once at the start, not again at each attempt to open it";

    // A second request is submitted while the port is still held.
    ASSERT_TRUE(waitUntil([] { return _DXLNKEnq5Req() == 1; }, 2000ms));
    // Lets that request start its tries against the busy port before the lock is released.
    std::this_thread::sleep_for(300ms);
    const auto freedAt = std::chrono::steady_clock::now();
    ::close(holder);
    ASSERT_TRUE(finished());
    EXPECT_EQ(statNow().LastError, 0);
    // The port is taken and the request ends within two seconds of the holder closing it.
    EXPECT_LT(std::chrono::steady_clock::now() - freedAt, 2000ms);
    EXPECT_EQ(countLines(capturedLines(), "TProtocol:PORT OPEN COM1"), 1u);
}

} // namespace
} // namespace kvr::test
