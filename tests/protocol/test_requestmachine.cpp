// The request machine alone: byte strings that arrive at given times, a clock
// that the test moves, no thread and no terminal.

#include "harness.h"
#include "kvr/protocol/requestmachine.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kvr::protocol;
using kvr::test::Bytes;
using kvr::test::bytes;
using kvr::test::frame;

namespace {

constexpr std::uint64_t Ms = UnitsPerMs;

// Bytes that reach the line at a time, counted from the first frame sent.
struct Arrival {
    std::uint64_t atMs;
    Bytes bytes;
};

// The line of a test: what the peer sends, released as the clock reaches its
// time; what the machine writes, with the time it wrote it.
class ScriptedLine : public RequestLine {
  public:
    std::vector<Arrival> script;
    bool lineUp = true;
    std::uint64_t now = 0;
    std::uint64_t firstWrite = 0;
    std::vector<std::pair<std::uint64_t, Bytes>> written;
    Bytes waiting; // arrived and not yet read

    bool up() const override { return lineUp; }
    bool readByte(std::uint8_t& byte) override {
        release();
        if (waiting.empty()) return false;
        byte = waiting.front();
        waiting.erase(waiting.begin());
        return true;
    }
    void write(const std::uint8_t* data, std::int16_t count) override {
        if (written.empty()) firstWrite = now;
        written.emplace_back(now, Bytes(data, data + count));
    }
    void failedTryText(char* text, std::size_t size) override {
        std::snprintf(text, size, "COM1: DEVICE LOST (UNPLUGGED)");
    }
    // When the next arrival comes, absolute; none: max.
    std::uint64_t nextArrival() const {
        std::uint64_t next = UINT64_MAX;
        for (const Arrival& a : script)
            next = std::min(next, base() + a.atMs * Ms);
        return next;
    }

  private:
    std::uint64_t base() const { return written.empty() ? UINT64_MAX / 2 : firstWrite; }
    void release() {
        for (auto it = script.begin(); it != script.end();) {
            if (!written.empty() && base() + it->atMs * Ms <= now) {
                waiting.insert(waiting.end(), it->bytes.begin(), it->bytes.end());
                it = script.erase(it);
            } else {
                ++it;
            }
        }
    }
};

struct RequestRun {
    DLLStat stat{};
    std::vector<std::string> log;
    ScriptedLine line;
    TRequestMachine machine{stat, line, [this](const char* text) { log.emplace_back(text); }};
    std::uint64_t ended = 0;

    // Steps the request to its end. A step takes no time on this clock; one
    // that finds nothing to read moves it to the next arrival or the
    // deadline, whichever comes first, as the worker's wait on the line would.
    void request(const RequestOrder& order, std::uint64_t start = 1000 * Ms) {
        line.now = start;
        for (int steps = 0; steps < 100000; ++steps) {
            const TRequestMachine::Step result = machine.step(line.now, &order);
            if (result == TRequestMachine::Step::Ended) {
                ended = line.now;
                return;
            }
            // A step that leaves nothing to read waits, as the worker does.
            const bool idle = machine.takeIdle() || machine.receiving();
            if (idle && line.waiting.empty())
                line.now = std::max(line.now, std::min(line.nextArrival(), machine.deadline()));
        }
        FAIL() << "the request never ended";
    }
    std::uint64_t msFromFirstFrame() const { return (ended - line.firstWrite) / Ms; }
    bool logged(const std::string& text) const {
        return std::find(log.begin(), log.end(), text) != log.end();
    }
    std::string errorText() const { return std::string(stat.ErrorText); }
};

RequestOrder version(std::uint8_t address = 1) {
    RequestOrder order;
    order.code = ReqVersion;
    order.address = address;
    return order;
}

RequestOrder scanOf(std::uint8_t address) {
    RequestOrder order = version(address);
    order.tries = 1;
    order.timeout = 100 * Ms;
    order.checkAddress = true;
    return order;
}

const Bytes Version1 = frame("V12A3451", 1);
const Bytes Version17 = frame("V12A3451", 17);

Bytes badChecksum(Bytes answer) {
    answer.back() ^= 0x01;
    return answer;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct MachineCase {
    friend void PrintTo(const MachineCase& c, std::ostream* out) { *out << c.name; }
    const char* name;
    RequestOrder order;
    std::vector<Arrival> peer; // times from the first frame
    std::uint8_t lastError;
    std::uint32_t frames;      // TxFrames
    std::uint32_t goodAnswers; // GoodAnswers
    std::uint64_t endsAtMs;    // from the first frame
};

class RequestMachineCases : public ::testing::TestWithParam<MachineCase> {};

TEST_P(RequestMachineCases, EndWithTheirErrorFramesAndTime) {
    const MachineCase& c = GetParam();
    RequestRun run;
    run.line.script = c.peer;
    run.request(c.order);
    EXPECT_EQ(run.stat.LastError, c.lastError);
    EXPECT_EQ(run.stat.TxFrames, c.frames);
    EXPECT_EQ(run.stat.GoodAnswers, c.goodAnswers);
    EXPECT_EQ(run.stat.Retries, c.frames - (c.lastError == ErrNone ? 1 : 0));
    EXPECT_EQ(run.stat.OkRequests, c.lastError == ErrNone ? 1u : 0u);
    EXPECT_EQ(run.msFromFirstFrame(), c.endsAtMs);
    EXPECT_EQ(run.errorText(), c.lastError ? std::string(errorText(c.lastError)) : "");
}

INSTANTIATE_TEST_SUITE_P(
    Machine, RequestMachineCases,
    ::testing::Values(
        // Six frames a second apart, then the time-out of the last.
        MachineCase{"SilentController", version(), {}, ErrTimeoutAnswer, 6, 0, 6000},
        MachineCase{"AnswersAtOnce", version(), {{20, Version1}}, ErrNone, 1, 1, 20},
        MachineCase{"AckEndsWithoutChecksum",
                    [] {
                        RequestOrder o;
                        o.code = ReqForce1;
                        o.address = 1;
                        return o;
                    }(),
                    {{5, bytes("06")}},
                    ErrNone,
                    1,
                    0,
                    5},
        MachineCase{"IgnoredEveryTime",
                    version(),
                    {{5, bytes("07")},
                     {10, bytes("07")},
                     {15, bytes("07")},
                     {20, bytes("07")},
                     {25, bytes("07")},
                     {30, bytes("07")}},
                    ErrIgnored,
                    6,
                    0,
                    30},
        MachineCase{"BadChecksumThenGood",
                    version(),
                    {{10, badChecksum(Version1)}, {510, Version1}},
                    ErrNone,
                    2,
                    1,
                    510},
        // A gap of more than the time-out inside a data answer.
        MachineCase{"GapInsideTheAnswer",
                    [] {
                        RequestOrder o = version();
                        o.tries = 1;
                        return o;
                    }(),
                    {{10, Bytes(Version1.begin(), Version1.begin() + 4)},
                     {1500, Bytes(Version1.begin() + 4, Version1.end())}},
                    ErrTimeoutChar,
                    1,
                    0,
                    1010},
        // The checksum characters in two steps far apart, inside the time-out.
        MachineCase{"ChecksumInTwoSteps",
                    version(),
                    {{10, Bytes(Version1.begin(), Version1.end() - 1)},
                     {900, Bytes(Version1.end() - 1, Version1.end())}},
                    ErrNone,
                    1,
                    1,
                    900},
        // A scan's request: one try under its own short time-out.
        MachineCase{"ScanOfASilentAddress", scanOf(5), {}, ErrTimeoutAnswer, 1, 0, 100},
        // Another controller's late answer is dropped; the request's own
        // answer behind it is taken.
        MachineCase{"OtherAddressBeforeItsOwn",
                    scanOf(1),
                    {{10, join({Version17, Version1})}},
                    ErrNone,
                    1,
                    2,
                    10},
        MachineCase{"OnlyAnotherAddressAnswers",
                    scanOf(1),
                    {{10, Version17}},
                    ErrTimeoutAnswer,
                    1,
                    1,
                    110}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes that come one at a time, every step ms from first ms on, count of them.
std::vector<Arrival> trickle(std::uint64_t first, std::uint64_t step, int count, Bytes lead = {}) {
    std::vector<Arrival> peer;
    if (!lead.empty()) peer.push_back({first, lead});
    for (int i = 0; i < count; ++i)
        peer.push_back({first + step * static_cast<std::uint64_t>(i + 1), bytes("55")});
    return peer;
}

RequestOrder once(RequestOrder order) {
    order.tries = 1;
    return order;
}

// A lone 0x00 followed by more bytes within the quiet time (three characters
// at 9600 8E2, 3.75 ms) is noise; followed by silence it is the answer
// "nothing". Noise ahead of a one-byte answer garbles it.
struct NoiseCase {
    friend void PrintTo(const NoiseCase& c, std::ostream* out) { *out << c.name; }
    const char* name;
    std::vector<Arrival> peer;
    std::uint8_t lastError;
    std::uint8_t ctrl; // of the answer block
    std::uint8_t cmd;
    std::uint64_t endsAtMs;
};

class NoiseAtTheTurnOfTheLine : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(NoiseAtTheTurnOfTheLine, IsNotTakenForTheAnswer) {
    const NoiseCase& c = GetParam();
    RequestRun run;
    run.line.script = c.peer;
    run.request(once(version()));
    EXPECT_EQ(run.stat.LastError, c.lastError);
    EXPECT_EQ(run.machine.answer().Ctrl, c.ctrl);
    EXPECT_EQ(run.machine.answer().Cmd, c.cmd);
    EXPECT_EQ(run.msFromFirstFrame(), c.endsAtMs);
}

INSTANTIATE_TEST_SUITE_P(
    Machine, NoiseAtTheTurnOfTheLine,
    ::testing::Values(NoiseCase{"LoneNulIsNothing", {{10, bytes("00")}}, ErrNone, NUL, 0, 13},
                      NoiseCase{"NulWithTheAnswerBehindIt",
                                {{10, join({bytes("00"), Version1})}},
                                ErrNone,
                                STX,
                                'V',
                                10},
                      NoiseCase{"NulThenTheAnswerWithinTheQuiet",
                                {{10, bytes("00")}, {12, Version1}},
                                ErrNone,
                                STX,
                                'V',
                                12},
                      NoiseCase{"NulsThenTheAnswer",
                                {{10, bytes("00 00")}, {11, bytes("00")}, {13, Version1}},
                                ErrNone,
                                STX,
                                'V',
                                13},
                      NoiseCase{"NulThenTheAnswerAfterTheQuiet",
                                {{10, bytes("00")}, {20, Version1}},
                                ErrNone,
                                NUL,
                                0,
                                13},
                      NoiseCase{"NulThenNoiseThenNul",
                                {{10, bytes("00")}, {11, bytes("78 00")}},
                                ErrBadChecksum,
                                0,
                                0,
                                11},
                      NoiseCase{"NoiseThenNul", {{10, bytes("78 00")}}, ErrBadChecksum, 0, 0, 10},
                      NoiseCase{"NoiseThenAck", {{10, bytes("78 06")}}, ErrBadChecksum, 0, 0, 10},
                      // The quiet time only follows a NUL: an acknowledgement ends at once.
                      NoiseCase{"AckAtOnce", {{10, bytes("06")}}, ErrNone, ACK, 0, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// A peer that never stops sending cannot hold a try open: it ends at its
// time-out plus the time of 128 characters (160 ms at 9600), or at once when
// it brought more bytes than any answer holds.
INSTANTIATE_TEST_SUITE_P(
    Floods, RequestMachineCases,
    ::testing::Values(
        MachineCase{
            "FloodAtFullSpeed", once(version()), {{10, Bytes(100000, 'U')}}, ErrFlooded, 1, 0, 10},
        MachineCase{"FloodInsideAnAnswer",
                    once(version()),
                    {{10, join({bytes("02 31"), Bytes(100000, 'U')})}},
                    ErrFlooded,
                    1,
                    0,
                    10},
        // An answer that checked is taken, whatever follows it.
        MachineCase{"AnswerThenAFlood",
                    once(version()),
                    {{10, join({Version1, Bytes(100000, 'U')})}},
                    ErrNone,
                    1,
                    1,
                    10},
        MachineCase{
            "SixTriesOfAFlood", version(), {{10, Bytes(100000, 'U')}}, ErrFlooded, 6, 0, 10},
        MachineCase{"NoiseEvery10MsBeforeTheAnswer", once(version()), trickle(10, 10, 400),
                    ErrTimeoutAnswer, 1, 0, 1160},
        MachineCase{"ByteEvery10MsInsideTheAnswer", once(version()),
                    trickle(10, 10, 400, bytes("02 31")), ErrTimeoutChar, 1, 0, 1160},
        MachineCase{"ByteEvery2MsBeyondTheBuffer", once(version()), trickle(10, 2, 2000),
                    ErrFlooded, 1, 0, 524}),
    [](const auto& info) { return std::string(info.param.name); });

// The drain before a frame stops after a bounded number of bytes, so a
// flooded line still gets its frame, and the try ends on the flood.
TEST(RequestMachine, DrainsAFloodedLineOnlySoFarBeforeItsFrame) {
    RequestRun run;
    run.line.waiting = Bytes(100000, 'U');
    run.request(once(version()));
    EXPECT_TRUE(run.logged("TProtocol:LATE BYTES DROPPED " + std::to_string(LateBytesDropped)));
    EXPECT_EQ(run.line.written.size(), 1u);
    EXPECT_EQ(run.stat.LastError, ErrFlooded);
    EXPECT_EQ(run.errorText(), "LINE FLOODED");
}

// A garbled answer fails and is retried; a data answer with a letter that
// is not known leaves nothing of the answer before it.
TEST(RequestMachine, AGarbledAnswerDoesNotHandOutTheAnswerBeforeIt) {
    RequestRun run;
    run.line.script = {{10, Version1}};
    run.request(version());
    ASSERT_EQ(run.machine.answer().Cmd, 'V');
    run.line.script = {{10, bytes("78 00")}};
    run.line.written.clear();
    run.request(once(version()), run.line.now + 5000 * Ms);
    EXPECT_EQ(run.stat.LastError, ErrBadChecksum);
    run.line.script = {{10, frame("Z1")}};
    run.line.written.clear();
    run.request(once(version()), run.line.now + 5000 * Ms);
    EXPECT_EQ(run.stat.LastError, ErrNone);
    EXPECT_EQ(run.machine.answer().Ctrl, STX);
    EXPECT_EQ(run.machine.answer().Cmd, 0);
    const std::uint16_t value = run.machine.answer().Value[0]; // a packed block
    EXPECT_EQ(value, 0);
}

TEST(RequestMachine, DropsWhatAnEarlierRequestLeftOnTheLineBeforeItsFrame) {
    RequestRun run;
    run.line.waiting = Version17; // an answer that came after its time-out
    run.line.script = {{15, Version1}};
    run.request(version());
    EXPECT_EQ(run.stat.LastError, ErrNone);
    EXPECT_TRUE(run.logged("TProtocol:LATE BYTES DROPPED " + std::to_string(Version17.size())));
    EXPECT_EQ(run.machine.answer().Ctrl, STX) << "a data answer";
    // The frame went out after the drop, and nothing was acknowledged for a
    // version answer.
    ASSERT_EQ(run.line.written.size(), 1u);
    EXPECT_EQ(run.line.written[0].second, frame("?", 1));
}

TEST(RequestMachine, APortThatGoesAwayFailsTheTryWithItsCause) {
    RequestRun run;
    RequestOrder order = version();
    order.tries = 2;
    run.line.lineUp = false;
    run.request(order);
    EXPECT_EQ(run.stat.LastError, ErrPortUnusable);
    EXPECT_EQ(run.errorText(), "COM1: DEVICE LOST (UNPLUGGED)");
    EXPECT_EQ(run.stat.TxFrames, 0u) << "nothing is written to a port that is not there";
    EXPECT_EQ(run.stat.Retries, 2u);
}

TEST(RequestMachine, AnUnknownCodeEndsAtOnceWithoutAFrame) {
    RequestRun run;
    RequestOrder order;
    order.code = 42;
    run.request(order);
    EXPECT_EQ(run.stat.LastError, ErrUnknownRequest);
    EXPECT_TRUE(run.line.written.empty());
}

// The log of a request in the server's words and order: the frame, the wait,
// the answer, the end; a data answer other than a version is acknowledged.
TEST(RequestMachine, LogsAndAcknowledgesAsTheServerDoes) {
    RequestRun run;
    const Bytes answer = frame("S12" + std::string(4, '0'), 1);
    run.line.script = {{10, answer}};
    RequestOrder order;
    order.code = ReqEnq5;
    order.address = 1;
    run.request(order);
    ASSERT_EQ(run.stat.LastError, ErrNone);
    ASSERT_EQ(run.line.written.size(), 2u);
    EXPECT_EQ(run.line.written[1].second, bytes("06")) << "the acknowledgement";
    const std::vector<std::string> opening = {"TProtocol:Wait start", "TProtocol:Tx",
                                              "Frame Len: 2 18", "Protocol:Tx:05 31 ",
                                              "TProtocol:Wait Start Rx"};
    ASSERT_GE(run.log.size(), opening.size());
    EXPECT_EQ(std::vector<std::string>(run.log.begin(), run.log.begin() + opening.size()), opening);
    EXPECT_TRUE(run.logged("TProtocol:End"));
    // Done is left to the owner, who sets it once the answer is copied out.
    EXPECT_EQ(loadDone(run.stat), 0);
}

TEST(RequestMachine, ANewRequestStartsAfterTheEndWithItsOwnOrder) {
    RequestRun run;
    run.line.script = {{10, Version1}};
    run.request(version());
    EXPECT_EQ(run.machine.state(), psWaitStart);
    EXPECT_EQ(run.machine.step(run.line.now, nullptr), TRequestMachine::Step::NoRequest);
    run.line.script = {{10, Version17}};
    run.line.written.clear();
    run.request(version(17), run.line.now + 5000 * Ms);
    EXPECT_EQ(run.stat.LastError, ErrNone);
    EXPECT_EQ(run.line.written.at(0).second, frame("?", 17));
    EXPECT_EQ(run.stat.OkRequests, 2u);
}

} // namespace
