/*
 * Tests that run the controller simulator as a separate process with a 28-variable UI definition,
 * then talk to it over its pty link with SimLine. Each Sim test starts the process with start, and
 * TearDown then expects it to exit with status 0 and remove its link. The simulator writes its
 * variables to a state file; parseState turns that into the same "letter address" map that
 * pollToNul builds from enquiry answers, so what is sent over the line is checked against what is
 * saved. Further suites cover faults injected per request, several controllers on one bus, line
 * pacing, trace output and refused command lines.
 */
#include "kvr/protocol/frames.h"
#include "kvr/sim/wire.h"
#include "simprocess.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kvr::protocol;
using namespace kvr::simdriver;
using std::chrono::milliseconds;

namespace {

// One fixed-width line of the UI definition ending in CR LF. Only name, window, type letter and
// address vary, and snprintf cuts anything past the 96-byte buffer.
std::string row(const std::string& name, int window, char type, int address) {
    char line[96];
    std::snprintf(line, sizeof line, "%-20s%-11s%d   %-2d  %-3d %c   %d\r\n", name.c_str(), "u", 1,
                  window, 255, type, address);
    return line;
}

// Measurements A 1..3 and I 1, digital inputs D 1..10, a mode page A 21..30
// with D 20, globals: mode index I 20 (two modes), type index I 21 (three
// types), A 40.
std::string smallUi() {
    // Counted up: 3 + 1 + 10 + 10 + 1 + 3 = 28 variables, the size every full enumeration and
    // state file must have. The two mode names and three type names set the ranges the
    // refused-write cases rely on: 0 to 1 for I 20, and 0 to 2 for I 21.
    std::string ui = "[PARAMETRI]\r\n";
    for (int a = 1; a <= 3; ++a)
        ui += row("Misura", 1, 'A', a);
    ui += row("Contatore", 1, 'I', 1);
    for (int a = 1; a <= 10; ++a)
        ui += row("Ingresso", 2, 'D', a);
    for (int a = 21; a <= 30; ++a)
        ui += row("Parametro", 3, 'A', a);
    ui += row("Uscita", 3, 'D', 20);
    ui += row("Modo regolazione", 7, 'I', 20) + row("Tipo regolazione", 7, 'I', 21) +
          row("Soglia", 7, 'A', 40);
    return ui +
           "[MODI REGOLAZIONE]\r\nCALDO\r\nFREDDO\r\n[TIPI REGOLAZIONE]\r\nON-OFF\r\nPI\r\nPID\r\n";
}

// Parameter cases print as their name.
template <typename Case>
requires requires(const Case& c) {
    // Only parameter types with a name member match. Argument-dependent lookup finds this PrintTo
    // for the case structs of this namespace, so gtest prints them by name.
    c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

using State = std::map<std::string, long>; // "A 12" -> value

// Reads whitespace-separated triples such as "A 21 570" until the first one that does not parse. A
// repeated key keeps the last value.
State parseState(const std::string& text) {
    State s;
    std::istringstream in(text);
    std::string type;
    int address = 0;
    long value = 0;
    while (in >> type >> address >> value)
        s[type + " " + std::to_string(address)] = value;
    return s;
}

bool linkExists(const std::string& path) {
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

class Sim : public ::testing::Test {
  protected:
    // Measurement drift is switched off, so state-file comparisons do not race with moving values.
    // Extra options are appended after the fixed ones. The line is opened only after the process
    // object is built, since it connects through the link path.
    void start(std::vector<std::string> extra = {}) {
        writeFile(ui_, smallUi());
        std::vector<std::string> args{"--ui",    ui_,    "--link",     link_,
                                      "--state", state_, "--drift-ms", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        sim_ = std::make_unique<SimProcess>(args, err_);
        line_ = std::make_unique<SimLine>(link_);
    }

    void TearDown() override {
        // The line is closed before the process is stopped. A test that never called start, or
        // reset sim_ itself, skips the exit checks.
        line_.reset();
        if (!sim_) return;
        EXPECT_EQ(sim_->stop(SIGTERM), 0);
        EXPECT_FALSE(linkExists(link_)) << "the link is removed on exit";
    }

    // Reads the state file afresh on every call, so it reflects the latest write.
    State state() const { return parseState(readFile(state_)); }

    SimLine::Answer version() { return line_->exchange(ReqVersion); }

    // The paths below are built from dir_ in their initialisers, and members are initialised in
    // declaration order, so dir_ must stay first.
    TempDir dir_;
    const std::string ui_ = dir_.file("UI.csv");
    const std::string link_ = dir_.file("dev/COM1");
    const std::string state_ = dir_.file("state.txt");
    const std::string err_ = dir_.file("stderr.txt");
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<SimLine> line_;
};

struct VersionCase {
    const char* name;
    std::vector<std::string> args;
    std::uint8_t address;
    std::uint16_t product, firmware, key, hardware;
};

class VersionAnswer : public Sim, public ::testing::WithParamInterface<VersionCase> {};

// Byte 3 carries the product code plus 0x30, cut to 8 bits: 104 gives 0x98 and 205 gives 0xFD.
// After decoding, Value slots 0, 1, 4, 5 and 6 hold product, firmware, key, hardware and address.
TEST_P(VersionAnswer, CarriesWhatTheOperatorProgramReads) {
    const VersionCase& c = GetParam();
    start(c.args);
    const auto answer = line_->exchange(ReqVersion, c.address);
    ASSERT_TRUE(answer.complete);
    ASSERT_TRUE(checksumOk(answer.bytes));
    EXPECT_EQ(answer.bytes[3], static_cast<std::uint8_t>(c.product + 0x30))
        << "value + 0x30, modulo 256";
    const DataBlock v = line_->decodeAndAck(answer.bytes);
    EXPECT_EQ(v.Cmd, 'V');
    EXPECT_EQ(v.Value[0], c.product);
    EXPECT_EQ(v.Value[1], c.firmware);
    EXPECT_EQ(v.Value[4], c.key);
    EXPECT_EQ(v.Value[5], c.hardware);
    EXPECT_EQ(v.Value[6], c.address);
}

INSTANTIATE_TEST_SUITE_P(Sim, VersionAnswer,
                         ::testing::Values(VersionCase{"Defaults", {}, 1, 104, 23, 12, 10},
                                           VersionCase{"FromOptions",
                                                       {"--address", "7", "--product", "205",
                                                        "--firmware", "31", "--key", "4",
                                                        "--hardware", "15"},
                                                       7,
                                                       205,
                                                       31,
                                                       4,
                                                       15}),
                         [](const auto& info) { return std::string(info.param.name); });

// Polls until NUL, acknowledging every block; returns the values seen.
struct Poll {
    State values;
    std::vector<Bytes> blocks;
    bool endedWithNul = false;
};

// At most 60 exchanges are made, so a simulator that never sends NUL ends the loop with
// endedWithNul false.
Poll pollToNul(SimLine& line, std::uint8_t code, std::uint8_t address = 1) {
    Poll p;
    for (int i = 0; i < 60; ++i) {
        const auto a = line.exchange(code, address);
        if (a.bytes == Bytes{NUL}) {
            p.endedWithNul = true;
            return p;
        }
        EXPECT_TRUE(a.complete && checksumOk(a.bytes));
        p.blocks.push_back(a.bytes);
        const DataBlock b = line.decodeAndAck(a.bytes);
        // S blocks carry analogs, U blocks integers, and any other command is read as digital
        // bits.
        const char type = b.Cmd == 'S' ? 'A' : b.Cmd == 'U' ? 'I' : 'D';
        EXPECT_LE(b.Count, b.Cmd == 'B' ? 64 : 8);
        for (int k = 0; k < b.Count; ++k) {
            // A bit packet puts variable k in bit k % 8 of word k / 8, so k = 10 is bit 2 of
            // Value[1]. Word values are read as signed 16 bits, so 0xFB2E becomes -1234.
            const long v = b.Cmd == 'B' ? (b.Value[k / 8] >> (k % 8)) & 1
                                        : static_cast<std::int16_t>(b.Value[k]);
            p.values[std::string(1, type) + " " + std::to_string(b.Index + k)] = v;
        }
    }
    return p;
}

class Enumeration : public Sim, public ::testing::WithParamInterface<std::uint8_t> {};

// Force 1 restarts the enumeration, after which one pass must give all 28 variables exactly as in
// the state file and end in NUL. A second force 1 must replay the same blocks byte for byte.
TEST_P(Enumeration, SendsEveryVariableOnceThenNul) {
    start();
    EXPECT_EQ(line_->exchange(ReqForce1).bytes, Bytes{ACK});
    const Poll first = pollToNul(*line_, GetParam());
    EXPECT_TRUE(first.endedWithNul);
    EXPECT_EQ(first.values, state());
    EXPECT_EQ(first.values.size(), 28u);
    EXPECT_EQ(line_->exchange(GetParam()).bytes, Bytes{NUL}) << "nothing changed since";

    EXPECT_EQ(line_->exchange(ReqForce1).bytes, Bytes{ACK});
    const Poll again = pollToNul(*line_, GetParam());
    EXPECT_EQ(again.blocks, first.blocks) << "force 1 restarts the enumeration";
}

INSTANTIATE_TEST_SUITE_P(Sim, Enumeration, ::testing::Values(ReqEnq5, ReqEnq),
                         [](const auto& info) {
                             return info.param == ReqEnq5 ? "Enquiry5" : "Enquiry";
                         });

// Until a block is acknowledged, each enquiry offers the same bytes again; only after the ACK does
// the next block come.
TEST_F(Sim, ABlockThatIsNotAcknowledgedIsOfferedAgain) {
    start();
    const auto first = line_->exchange(ReqEnq5);
    EXPECT_EQ(line_->exchange(ReqEnq5).bytes, first.bytes);
    line_->decodeAndAck(first.bytes);
    EXPECT_NE(line_->exchange(ReqEnq5).bytes, first.bytes);
}

// After a full pass, the plain force and force 2 are acknowledged, but the next enquiry still gets
// NUL, so neither restarted the enumeration.
TEST_F(Sim, OtherForcesAreAcknowledgedWithoutRestart) {
    start();
    pollToNul(*line_, ReqEnq5);
    EXPECT_EQ(line_->exchange(ReqForce).bytes, Bytes{ACK});
    EXPECT_EQ(line_->exchange(ReqForce2).bytes, Bytes{ACK});
    EXPECT_EQ(line_->exchange(ReqEnq5).bytes, Bytes{NUL});
}

struct WriteCase {
    const char* name;
    std::uint8_t code;
    DataBlock block;
    State expected;
};

class Write : public Sim, public ::testing::WithParamInterface<WriteCase> {};

// Polling to NUL first clears the pending changes, so the enquiry after the write reports only the
// written variables.
TEST_P(Write, IsAcknowledgedAndInTheStateFile) {
    const WriteCase& c = GetParam();
    start();
    pollToNul(*line_, ReqEnq5);
    EXPECT_EQ(line_->exchange(c.code, 1, c.block).bytes, Bytes{ACK});
    const State now = state();
    for (const auto& [key, value] : c.expected)
        EXPECT_EQ(now.at(key), value) << key;

    const Poll changes = pollToNul(*line_, ReqEnq5);
    EXPECT_EQ(changes.values, c.expected) << "the enquiry reports what changed";
}

INSTANTIATE_TEST_SUITE_P(
    Sim, Write,
    ::testing::Values(
        WriteCase{"OneAnalog", ReqSndOne, writeBlock('A', 21, {0xFB2E}), {{"A 21", -1234}}},
        WriteCase{"OneInteger", ReqSndOne, writeBlock('I', 20, {1}), {{"I 20", 1}}},
        WriteCase{"OneDigital", ReqSndOne, writeBlock('D', 20, {1}), {{"D 20", 1}}},
        WriteCase{"PacketOfAnalogs",
                  ReqSndPacket,
                  writeBlock('S', 22, {100, 200, 300}),
                  {{"A 22", 100}, {"A 23", 200}, {"A 24", 300}}},
        WriteCase{"PacketOfBits",
                  ReqSndPacket,
                  writeBlock('B', 7, {0, 1, 0}),
                  {{"D 7", 0}, {"D 8", 1}, {"D 9", 0}}},
        WriteCase{"PacketOfIntegers",
                  ReqSndPacket,
                  writeBlock('U', 20, {1, 2}),
                  {{"I 20", 1}, {"I 21", 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    std::uint8_t code;
    DataBlock block;
};

class Refused : public Sim, public ::testing::WithParamInterface<RefusedCase> {};

// A refused write answers BEL and must leave the state file exactly as it was.
TEST_P(Refused, WriteGetsBelAndChangesNothing) {
    start();
    const State before = state();
    EXPECT_EQ(line_->exchange(GetParam().code, 1, GetParam().block).bytes, Bytes{BEL});
    EXPECT_EQ(state(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, Refused,
    ::testing::Values(RefusedCase{"UnknownAddress", ReqSndOne, writeBlock('A', 99, {1})},
                      RefusedCase{"ReadOnlyMeasurement", ReqSndOne, writeBlock('A', 1, {1})},
                      RefusedCase{"ModeBeyondNames", ReqSndOne, writeBlock('I', 20, {2})},
                      RefusedCase{"TypeBeyondNames", ReqSndOne, writeBlock('I', 21, {3})},
                      RefusedCase{"UnknownLetter", ReqSndOne, writeBlock('X', 21, {1})},
                      RefusedCase{"PacketWithOneUnknown", ReqSndPacket,
                                  writeBlock('S', 29, {5, 6, 7})}),
    [](const auto& info) { return std::string(info.param.name); });

struct SilentCase {
    const char* name;
    std::function<Bytes()> frame;
};

class NotAnswered : public Sim, public ::testing::WithParamInterface<SilentCase> {};

// Nothing may come back within 300 ms, and a version request afterwards must still get a
// well-formed answer.
TEST_P(NotAnswered, GetsSilenceAndTheLineStaysUsable) {
    start();
    line_->write(GetParam().frame());
    EXPECT_EQ(line_->readFor(milliseconds(300)), Bytes{});
    EXPECT_TRUE(checksumOk(version().bytes));
}

// buildFrame fills the buffer and returns the used length, and only that many bytes are copied
// out. The block is empty because these frames carry no data.
Bytes frameOf(std::uint8_t code, std::uint8_t address) {
    Buffer tx{};
    const auto len = buildFrame(code, address, DataBlock{}, tx);
    return Bytes(tx, tx + len);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, NotAnswered,
    ::testing::Values(SilentCase{"OtherAddress", [] { return frameOf(ReqVersion, 2); }},
                      SilentCase{"EnquiryToOtherAddress", [] { return frameOf(ReqEnq5, 0); }},
                      SilentCase{"BadChecksum",
                                 [] {
                                     Bytes f = frameOf(ReqVersion, 1);
                                     f.back() ^= 1;
                                     return f;
                                 }},
                      SilentCase{"Noise",
                                 [] {
                                     return Bytes{0x55, 0xAA, 0x06, 0x03};
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// Each fault on the first request (a version request), then a clean answer.
struct FaultCase {
    const char* name;
    const char* fault;
    std::function<void(const SimLine::Answer&, const Bytes& clean)> check;
};

class Fault : public Sim, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Fault, SpoilsTheAnswerItPromises) {
    // The fault spec nth=1 spoils only the first request on the line. The clean answer is built
    // from the default version data for address 1. After the spoiled answer, 100 ms of reading
    // drains any leftover bytes before the next request is judged.
    start({"--fault", GetParam().fault});
    const Bytes clean = kvr::sim::versionAnswer(1, kvr::sim::VersionInfo{});
    line_->writeRequest(ReqVersion, 1);
    GetParam().check(line_->readAnswer(milliseconds(1500), milliseconds(2500)), clean);
    line_->readFor(milliseconds(100));
    EXPECT_EQ(version().bytes, clean) << "the next request is answered normally";
}

// Largest gap between the arrival times of consecutive bytes. It is zero for answers of fewer than
// two bytes.
milliseconds longestPause(const SimLine::Answer& a) {
    milliseconds longest{0};
    for (std::size_t i = 1; i < a.at.size(); ++i)
        longest =
            std::max(longest, std::chrono::duration_cast<milliseconds>(a.at[i] - a.at[i - 1]));
    return longest;
}

INSTANTIATE_TEST_SUITE_P(
    Sim, Fault,
    ::testing::Values(FaultCase{"Silence", "silence:nth=1",
                                [](const auto& a, auto&) { EXPECT_EQ(a.bytes, Bytes{}); }},
                      FaultCase{"Bel", "bel:nth=1",
                                [](const auto& a, auto&) { EXPECT_EQ(a.bytes, Bytes{BEL}); }},
                      FaultCase{"Checksum", "checksum:nth=1",
                                [](const auto& a, const Bytes& clean) {
                                    // Only the checksum byte differs: every byte before the last
                                    // matches the clean answer.
                                    EXPECT_TRUE(a.complete);
                                    EXPECT_FALSE(checksumOk(a.bytes));
                                    EXPECT_EQ(Bytes(a.bytes.begin(), a.bytes.end() - 1),
                                              Bytes(clean.begin(), clean.end() - 1));
                                }},
                      FaultCase{"Noise", "noise:nth=1",
                                [](const auto& a, const Bytes& clean) {
                                    // Noise puts one 0x55 in front of an otherwise clean answer.
                                    EXPECT_EQ(a.bytes.front(), 0x55);
                                    EXPECT_EQ(Bytes(a.bytes.begin() + 1, a.bytes.end()), clean);
                                }},
                      FaultCase{"Truncate", "truncate:nth=1",
                                [](const auto& a, const Bytes& clean) {
                                    // The answer stops 3 bytes short of the clean one, so it is
                                    // not complete.
                                    EXPECT_FALSE(a.complete);
                                    EXPECT_EQ(a.bytes, Bytes(clean.begin(), clean.end() - 3));
                                }},
                      FaultCase{"Oversize", "oversize:nth=1",
                                [](const auto& a, const Bytes& clean) {
                                    // An oversize answer runs past 128 bytes with a valid checksum
                                    // and starts with the clean answer's first 10 bytes.
                                    EXPECT_GT(a.bytes.size(), 128u);
                                    EXPECT_TRUE(checksumOk(a.bytes));
                                    EXPECT_EQ(Bytes(a.bytes.begin(), a.bytes.begin() + 10),
                                              Bytes(clean.begin(), clean.begin() + 10));
                                }},
                      FaultCase{"Gap", "gap:nth=1",
                                [](const auto& a, const Bytes& clean) {
                                    // Gap delivers the clean bytes, but with a pause of over a
                                    // second somewhere inside.
                                    EXPECT_EQ(a.bytes, clean);
                                    EXPECT_GT(longestPause(a), milliseconds(1000));
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

struct DroppedWriteCase {
    const char* name;
    const char* fault;
    Bytes answer;
};

class DroppedWrite : public Sim, public ::testing::WithParamInterface<DroppedWriteCase> {};

// A write answered with silence or BEL must not change A 25. Repeating the same write gets ACK and
// stores 777.
TEST_P(DroppedWrite, IsNotCarriedOutUntilRepeated) {
    start({"--fault", GetParam().fault});
    const DataBlock w = writeBlock('A', 25, {777});
    EXPECT_EQ(line_->exchange(ReqSndOne, 1, w).bytes, GetParam().answer);
    EXPECT_NE(state().at("A 25"), 777);
    EXPECT_EQ(line_->exchange(ReqSndOne, 1, w).bytes, Bytes{ACK});
    EXPECT_EQ(state().at("A 25"), 777);
}

INSTANTIATE_TEST_SUITE_P(Sim, DroppedWrite,
                         ::testing::Values(DroppedWriteCase{"Silence", "silence:nth=1", {}},
                                           DroppedWriteCase{"Bel", "bel:nth=1", {BEL}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Requests 1 and 2 carry the faults, yet both answers are single bytes. The ACKs arrive untouched,
// because data faults apply only to data answers.
TEST_F(Sim, DataFaultsLeaveOneByteAnswersAlone) {
    start({"--fault", "checksum:nth=1", "--fault", "truncate:nth=2"});
    EXPECT_EQ(line_->exchange(ReqForce1).bytes, Bytes{ACK});
    EXPECT_EQ(line_->exchange(ReqSndOne, 1, writeBlock('A', 21, {5})).bytes, Bytes{ACK});
}

// The second request, the first enquiry after force 1, gets a bad checksum. Since it is not
// acknowledged, that block is offered again, and one full poll still matches the whole state file.
TEST_F(Sim, ASpoiledBlockIsSentAgainSoNothingIsLost) {
    start({"--fault", "checksum:nth=2"});
    EXPECT_EQ(line_->exchange(ReqForce1).bytes, Bytes{ACK});
    const auto spoiled = line_->exchange(ReqEnq5);
    EXPECT_FALSE(checksumOk(spoiled.bytes));
    const Poll all = pollToNul(*line_, ReqEnq5);
    EXPECT_EQ(all.values, state());
}

TEST_F(Sim, VanishedPortComesBackUnderTheSameLink) {
    // The vanish fault silences the first request. The simulator then reports "gone" and removes
    // its link, and the open line sees POLLHUP. After "ready", the same link path points to the
    // new slave, and a fresh SimLine gets a valid version answer.
    start({"--fault", "vanish:nth=1,ms=500"});
    EXPECT_EQ(line_->exchange(ReqVersion).bytes, Bytes{});
    ASSERT_TRUE(sim_->waitFor("gone", milliseconds(2000)));
    EXPECT_FALSE(linkExists(link_));
    pollfd p{line_->fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & POLLHUP) << "the tool's end sees the hang-up";

    ASSERT_TRUE(sim_->waitFor("ready", milliseconds(5000)));
    EXPECT_EQ(std::filesystem::read_symlink(link_).string(), sim_->slavePath());
    line_ = std::make_unique<SimLine>(link_);
    EXPECT_TRUE(checksumOk(version().bytes));
}

// Three controllers on one line, each with its own firmware revision and
// state file.
class Bus : public Sim {
  protected:
    static constexpr std::uint8_t addresses[] = {3, 17, 200};

    void startBus(std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), {"--address", "3,17,200", "--firmware", "11,12,13"});
        start(extra);
    }
    // Each controller's state file is named after the address, for example state-17.txt next to
    // the plain state.txt.
    std::string stateOf(std::uint8_t address) const {
        return dir_.file("state-" + std::to_string(address) + ".txt");
    }
    State stateAt(std::uint8_t address) const { return parseState(readFile(stateOf(address))); }
    Bytes versionOf(std::uint8_t address) { return line_->exchange(ReqVersion, address).bytes; }
};

TEST_F(Bus, EachControllerAnswersWithItsOwnVersion) {
    startBus();
    const std::uint16_t firmware[] = {11, 12, 13};
    for (std::size_t i = 0; i < 3; ++i) {
        const Bytes answer = versionOf(addresses[i]);
        ASSERT_TRUE(checksumOk(answer)) << int(addresses[i]);
        // Byte 1 is the address plus 0x30: 3 gives 0x33, 17 gives 0x41, 200 gives 0xF8.
        EXPECT_EQ(answer[1], addresses[i] + 0x30) << "the answer carries its address";
        const DataBlock v = line_->decodeAndAck(answer);
        EXPECT_EQ(v.Value[1], firmware[i]);
        EXPECT_EQ(v.Value[0], 104) << "one product code for all";
        EXPECT_EQ(v.Value[6], addresses[i]);
    }
}

// No controller answers address 4 to a version request, an enquiry or force 1, and controller 17
// still answers afterwards.
TEST_F(Bus, AnAddressNoControllerHasGetsNoAnswer) {
    startBus();
    for (const std::uint8_t code : {ReqVersion, ReqEnq5, ReqForce1}) {
        line_->write(frameOf(code, 4));
        EXPECT_EQ(line_->readFor(milliseconds(300)), Bytes{}) << int(code);
    }
    EXPECT_TRUE(checksumOk(versionOf(17)));
}

TEST_F(Bus, AWriteChangesOnlyTheAddressedController) {
    // Every controller is first polled to NUL, so each enquiry afterwards shows only new changes.
    // A write to 17 then leaves 3's state file as it was, and 17's next poll reports only A 21.
    // After force 1, controller 3 re-enumerates exactly its saved state.
    startBus();
    for (const std::uint8_t a : addresses)
        pollToNul(*line_, ReqEnq5, a);
    const State before3 = stateAt(3);
    EXPECT_EQ(line_->exchange(ReqSndOne, 17, writeBlock('A', 21, {777})).bytes, Bytes{ACK});
    EXPECT_EQ(stateAt(17).at("A 21"), 777);
    EXPECT_EQ(stateAt(3), before3);

    EXPECT_EQ(pollToNul(*line_, ReqEnq5, 17).values, (State{{"A 21", 777}}));
    EXPECT_EQ(line_->exchange(ReqEnq5, 3).bytes, Bytes{NUL}) << "nothing changed on 3";
    EXPECT_EQ(line_->exchange(ReqForce1, 3).bytes, Bytes{ACK});
    EXPECT_EQ(pollToNul(*line_, ReqEnq5, 3).values, before3);
}

// The default values move up by the controller's address, so a full read
// tells the controllers apart; each state file holds its own controller.
TEST_F(Bus, EachStateFileHoldsItsControllersValues) {
    // Each address gets its own 28 values, and replaying them with force 1 and a poll must match
    // its own file.
    startBus();
    EXPECT_FALSE(linkExists(state_)) << "no file under the plain name on a bus";
    for (const std::uint8_t a : addresses) {
        const State s = stateAt(a);
        EXPECT_EQ(s.size(), 28u);
        EXPECT_EQ(s.at("A 21"), 570 + a) << "10 + (21 x 7) mod 50, one decimal, plus " << int(a);
        EXPECT_EQ(s.at("I 20"), 0) << "the mode index starts at 0 everywhere";
        EXPECT_EQ(line_->exchange(ReqForce1, a).bytes, Bytes{ACK});
        EXPECT_EQ(pollToNul(*line_, ReqEnq5, a).values, s) << int(a);
    }
    EXPECT_NE(stateAt(3), stateAt(17));
}

TEST_F(Bus, InitialValuesFromAFileGoToEveryController) {
    // The values file sets A 21 on every controller. A 22 keeps its shifted default: 10 + (22 x 7)
    // mod 50 = 14, so 140 plus the address.
    writeFile(dir_.file("values.txt"), "A 21 -40\n");
    startBus({"--init", dir_.file("values.txt")});
    for (const std::uint8_t a : addresses) {
        EXPECT_EQ(stateAt(a).at("A 21"), -40) << int(a);
        EXPECT_EQ(stateAt(a).at("A 22"), 140 + a) << "the others keep their shifted defaults";
    }
}

// The master's ACK after a data answer is for the controller that sent it.
TEST_F(Bus, AnAcknowledgementIsForTheControllerThatAnsweredLast) {
    // Both 3 and 17 are left with a block outstanding. The ACK follows 17's answer, so only 17
    // moves on, and 3 repeats its first block.
    startBus();
    const Bytes first3 = line_->exchange(ReqEnq5, 3).bytes;
    const Bytes first17 = line_->exchange(ReqEnq5, 17).bytes;
    line_->decodeAndAck(first17);
    EXPECT_EQ(line_->exchange(ReqEnq5, 3).bytes, first3) << "3 was not acknowledged";
    EXPECT_NE(line_->exchange(ReqEnq5, 17).bytes, first17) << "17 was";
}

// Faults count the requests on the line, whichever controller they are for;
// a frame for an absent address is no request.
TEST_F(Bus, FaultsCountTheRequestsOnTheLine) {
    // Request 1 is to 3, and the frame for 4 does not count. The first request to 200 is therefore
    // the second on the line and gets BEL, and the next request is answered normally.
    startBus({"--fault", "bel:nth=2"});
    EXPECT_TRUE(checksumOk(versionOf(3)));
    line_->write(frameOf(ReqVersion, 4));
    EXPECT_EQ(line_->readFor(milliseconds(200)), Bytes{});
    EXPECT_EQ(versionOf(200), Bytes{BEL});
    EXPECT_TRUE(checksumOk(versionOf(200)));
}

TEST_F(Bus, TraceSaysWhichAddressARequestWasFor) {
    // The trace marks each request with its number and target address. A frame for an absent
    // address is logged as not answered.
    startBus({"--trace"});
    versionOf(17);
    line_->write(frameOf(ReqVersion, 4));
    line_->readFor(milliseconds(200));
    sim_->stop();
    const std::string err = readFile(err_);
    EXPECT_NE(err.find(" RX 02 41 3F 03 38 35 ; #1 @17 version\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" TX 02 41 56 98 3C 41 30 3C 3A 41 03 "), std::string::npos) << err;
    EXPECT_NE(err.find("; #1 @17\n"), std::string::npos) << err;
    EXPECT_NE(err.find("; for address 4, not answered\n"), std::string::npos) << err;
}

// Which of n version requests got a BEL.
std::string belPattern(SimLine& line, int n) {
    std::string pattern;
    for (int i = 0; i < n; ++i)
        pattern += line.exchange(ReqVersion).bytes == Bytes{BEL} ? 'B' : '.';
    return pattern;
}

TEST_F(Sim, RatesFollowTheSeed) {
    // At rate 0.5 with seed 7, both outcomes appear within 24 requests. A second process started
    // with the same seed must give the identical pattern. TearDown stops that second process.
    start({"--fault", "bel:rate=0.5", "--seed", "7"});
    const std::string first = belPattern(*line_, 24);
    EXPECT_NE(first.find('B'), std::string::npos);
    EXPECT_NE(first.find('.'), std::string::npos);
    sim_->stop();
    line_.reset();
    start({"--fault", "bel:rate=0.5", "--seed", "7"});
    EXPECT_EQ(belPattern(*line_, 24), first) << "the same seed gives the same faults";
}

TEST_F(Sim, RateOneAlwaysRateZeroNever) {
    // rate=0 never fires, so silence stays off, and rate=1 makes every answer a BEL.
    start({"--fault", "silence:rate=0", "--fault", "bel:rate=1"});
    EXPECT_EQ(belPattern(*line_, 5), "BBBBB");
}

// Lower bounds only, from the moment the request left: byte k of the answer
// is due no earlier than turnaround + (k + 1) byte times after it. A busy
// machine can only make the bytes later.
TEST_F(Sim, PacingSpreadsTheBytesAtTheLineRate) {
    // At 1200 baud with 8N1, a byte takes 10 bits, or about 8.33 ms. The first byte is due at
    // least 150 + 8.33 = 158.3 ms after the request, and the 13th at least 150 + 108.3 = 258.3 ms
    // after it.
    start({"--line", "1200,N,8,1", "--turnaround", "150"});
    const auto sent = Clock::now();
    const auto a = line_->exchange(ReqVersion);
    ASSERT_EQ(a.bytes.size(), 13u);
    const double byteMs = 10 * 1000.0 / 1200;
    const auto ms = [&](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(t - sent).count();
    };
    EXPECT_GE(ms(a.at.front()), 150 + byteMs);
    EXPECT_GE(ms(a.at.back()), 150 + 13 * byteMs);
}

TEST_F(Sim, TraceShowsFramesWithTimes) {
    // RX and TX frames are logged in hex with the request number. Each trace line starts with a
    // time whose third character is a colon.
    start({"--trace"});
    version();
    sim_->stop();
    const std::string err = readFile(err_);
    EXPECT_NE(err.find(" RX 02 31 3F 03 37 35 ; #1 version\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" TX 02 31 56 98 47 41"), std::string::npos) << err;
    EXPECT_EQ(err[2], ':');
}

TEST_F(Sim, MeasurementsDriftAndParametersStay) {
    // With drift every 10 ms, over 600 ms at least one of A 1 to A 3 must change. Every variable
    // other than those, D 1 to D 10 and I 1 must keep its value.
    start({"--drift-ms", "10"});
    const State before = state();
    std::this_thread::sleep_for(milliseconds(600));
    const State after = state();
    int moved = 0;
    for (const auto& [key, value] : before) {
        const bool plant = key.rfind("A ", 0) == 0 && std::stoi(key.substr(2)) <= 3;
        const bool input = key.rfind("D ", 0) == 0 && std::stoi(key.substr(2)) <= 10;
        if (!plant && !input && key != "I 1") {
            EXPECT_EQ(after.at(key), value) << key;
        }
        moved += plant && after.at(key) != value;
    }
    EXPECT_GT(moved, 0);
}

TEST_F(Sim, InitialValuesFromAFile) {
    // The line starting with ';' is skipped; the three values after it are applied at start.
    writeFile(dir_.file("values.txt"), "; start\nA 21 -40\nI 20 1\nD 20 1\n");
    start({"--init", dir_.file("values.txt")});
    const State s = state();
    EXPECT_EQ(s.at("A 21"), -40);
    EXPECT_EQ(s.at("I 20"), 1);
    EXPECT_EQ(s.at("D 20"), 1);
}

TEST_F(Sim, AStaleLinkIsReplaced) {
    // A link already at the path that points nowhere is replaced by one to the simulator's own
    // slave.
    std::filesystem::create_directories(dir_.file("dev"));
    std::filesystem::create_symlink("/nonexistent/pts", link_);
    start();
    EXPECT_EQ(std::filesystem::read_symlink(link_).string(), sim_->slavePath());
}

TEST_F(Sim, InterruptEndsItCleanly) {
    // SIGINT ends the process with status 0 and removes the link. Resetting sim_ makes TearDown
    // skip its own stop.
    start();
    line_.reset();
    EXPECT_EQ(sim_->stop(SIGINT), 0);
    EXPECT_FALSE(linkExists(link_));
    sim_.reset();
}

// A state path where something else than a regular file is: refused at the
// start as a wrong option, and what is there stays as it was (nothing renamed
// over it, nothing written through it).
struct StatePathCase {
    const char* name;
    std::function<void(TempDir&, const std::string& path)> make;
    const char* message;
};

class StatePath : public ::testing::TestWithParam<StatePathCase> {};

TEST_P(StatePath, IsRefusedAndLeftAsItWas) {
    TempDir dir;
    writeFile(dir.file("UI.csv"), smallUi());
    writeFile(dir.file("elsewhere.txt"), "keep");
    const std::string path = dir.file("state.txt");
    GetParam().make(dir, path);
    // The inode and mode are compared before and after, to show the object at the path was neither
    // replaced nor changed.
    struct stat before {};
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    const RunResult r =
        runSimToEnd({"--ui", dir.file("UI.csv"), "--link", dir.file("dev/COM1"), "--state", path},
                    milliseconds(5000));
    // Status 2 with the named kind, no "ready", no leftover .tmp file and no link created.
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("the state file " + path + " is " + GetParam().message), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("ready"), std::string::npos);
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(readFile(dir.file("elsewhere.txt")), "keep");
    EXPECT_FALSE(linkExists(path + ".tmp"));
    EXPECT_FALSE(linkExists(dir.file("dev/COM1"))) << "refused before the port is made";
}

INSTANTIATE_TEST_SUITE_P(
    Sim, StatePath,
    ::testing::Values(
        StatePathCase{"LinkToAFileElsewhere",
                      [](TempDir& d, const std::string& p) {
                          std::filesystem::create_symlink(d.file("elsewhere.txt"), p);
                      },
                      "a symbolic link"},
        StatePathCase{"Pipe", [](TempDir&, const std::string& p) { ::mkfifo(p.c_str(), 0600); },
                      "a pipe (FIFO)"},
        StatePathCase{"Folder",
                      [](TempDir&, const std::string& p) { std::filesystem::create_directory(p); },
                      "a folder"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each case builds its own arguments in a fresh folder, then expects an exit status and a piece of
// the error text.
struct CommandCase {
    const char* name;
    std::function<std::vector<std::string>(TempDir&)> args;
    int exitCode;
    const char* message;
};

class CommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLine, ErrorsEndWithAMessage) {
    TempDir dir;
    writeFile(dir.file("UI.csv"), smallUi());
    const RunResult r = runSimToEnd(GetParam().args(dir), milliseconds(5000));
    EXPECT_EQ(r.exitCode, GetParam().exitCode);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("ready"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, CommandLine,
    ::testing::Values(
        CommandCase{"NoUi", [](TempDir&) { return std::vector<std::string>{}; }, 2,
                    "--ui FILE is required"},
        CommandCase{"UnknownOption",
                    [](TempDir& d) {
                        return std::vector<std::string>{"--ui", d.file("UI.csv"), "--bogus"};
                    },
                    2, "unknown option '--bogus'"},
        CommandCase{
            "BadFault",
            [](TempDir& d) {
                return std::vector<std::string>{"--ui", d.file("UI.csv"), "--fault", "smoke:nth=1"};
            },
            2, "unknown fault 'smoke'"},
        CommandCase{
            "BadLine",
            [](TempDir& d) {
                return std::vector<std::string>{"--ui", d.file("UI.csv"), "--line", "9600,Q,8,1"};
            },
            2, "line settings"},
        CommandCase{"MissingUi",
                    [](TempDir& d) {
                        return std::vector<std::string>{"--ui", d.file("none.csv")};
                    },
                    1, "cannot read the UI definition file"},
        CommandCase{
            "LinkOverAFile",
            [](TempDir& d) {
                writeFile(d.file("COM1"), "keep me");
                return std::vector<std::string>{"--ui", d.file("UI.csv"), "--link", d.file("COM1")};
            },
            1, "is not a symbolic link"},
        CommandCase{"BadValuesFile",
                    [](TempDir& d) {
                        writeFile(d.file("v.txt"), "A 21 1\nA 21 99999\n");
                        return std::vector<std::string>{"--ui", d.file("UI.csv"), "--init",
                                                        d.file("v.txt")};
                    },
                    1, "v.txt:2: value must fit 16 bits"},
        CommandCase{
            "ValuesFromDevZero",
            [](TempDir& d) {
                return std::vector<std::string>{"--ui", d.file("UI.csv"), "--init", "/dev/zero"};
            },
            2, "the values file /dev/zero is a character device"},
        CommandCase{"ValuesFromAPipe",
                    [](TempDir& d) {
                        ::mkfifo(d.file("v.fifo").c_str(), 0600);
                        return std::vector<std::string>{"--ui", d.file("UI.csv"), "--init",
                                                        d.file("v.fifo")};
                    },
                    2, "v.fifo is a pipe (FIFO)"},
        CommandCase{
            "ValuesFromAFolder",
            [](TempDir& d) {
                std::filesystem::create_directory(d.file("v"));
                return std::vector<std::string>{"--ui", d.file("UI.csv"), "--init", d.file("v")};
            },
            2, "is a folder"},
        CommandCase{"ValuesFileTooLarge",
                    [](TempDir& d) {
                        // (16 << 20) + 1 = 16777217 bytes, one byte more than 16 MiB.
                        writeFile(d.file("v.txt"), std::string((16u << 20) + 1, '\n'));
                        return std::vector<std::string>{"--ui", d.file("UI.csv"), "--init",
                                                        d.file("v.txt")};
                    },
                    2, "v.txt is larger than 16 MiB"},
        CommandCase{"UiFromAPipe",
                    [](TempDir& d) {
                        ::mkfifo(d.file("ui.fifo").c_str(), 0600);
                        return std::vector<std::string>{"--ui", d.file("ui.fifo")};
                    },
                    2, "the UI definition file " /* path follows */},
        CommandCase{
            "AddressAboveTheBus",
            [](TempDir& d) {
                // 208 is one above 207, the highest address accepted.
                return std::vector<std::string>{"--ui", d.file("UI.csv"), "--address", "3,208"};
            },
            2, "--address: 208 is above 207"},
        CommandCase{"VersionListOfTheWrongLength",
                    [](TempDir& d) {
                        return std::vector<std::string>{"--ui", d.file("UI.csv"), "--address",
                                                        "3,17", "--firmware",     "11,12,13"};
                    },
                    2, "--firmware: 3 values for 2 addresses"},
        CommandCase{"StateFileOfOneControllerIsAFolder",
                    [](TempDir& d) {
                        // With addresses 3 and 17, --state s.txt becomes s-3.txt and s-17.txt, and
                        // the folder at the second one is refused.
                        std::filesystem::create_directory(d.file("s-17.txt"));
                        return std::vector<std::string>{"--ui", d.file("UI.csv"), "--address",
                                                        "3,17", "--state",        d.file("s.txt")};
                    },
                    2, "s-17.txt is a folder"},
        CommandCase{"StateFileNowhere",
                    [](TempDir& d) {
                        // The folder for the state file does not exist, so it cannot be written,
                        // and the run ends with status 1.
                        return std::vector<std::string>{"--ui", d.file("UI.csv"), "--state",
                                                        d.file("no/such/dir/s.txt")};
                    },
                    1, "cannot write the state file"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
