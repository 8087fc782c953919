#include "fake_server.h"
#include "kvr/app/core/busscan.h"
#include "kvr/app/core/exchange.h"
#include "kvr/app/core/panelstatus.h"
#include "kvr/app/texts.h"
#include "kvr/portaccess.h"

#include <cstring>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

using namespace kvr::app;
using kvr::protocol::DataBlock;
using kvr::test::ack;
using kvr::test::FakeServer;
using kvr::test::nothing;
using kvr::test::reply;

namespace {

class ExchangeTest : public ::testing::Test {
  protected:
    // Steps the machine until it has issued one more request (or 20 turns).
    std::string nextRequest() {
        const std::size_t before = server_.issued.size();
        for (int i = 0; i < 20 && server_.issued.size() == before; ++i)
            exchange_.step();
        return server_.issued.size() > before ? server_.issued.back() : "<none>";
    }
    void steps(int n) {
        for (int i = 0; i < n; ++i)
            exchange_.step();
    }
    // Force 1 and version answered: the machine is at its first poll.
    void startPolling(std::uint16_t product = 104, std::uint16_t firmware = 23) {
        ASSERT_EQ(nextRequest(), "F1");
        server_.complete(0, ack());
        ASSERT_EQ(nextRequest(), "V");
        server_.complete(0, reply(2, 'V', 0, 7, {product, firmware, 'A', 0, 12, 31, 1}));
        ASSERT_EQ(nextRequest(), "E5");
    }
    void pend(char type, int address, std::int16_t value) {
        tables_.setPending(type, address, value);
        tables_.setWriteFlag(type, address);
    }

    ValueTables tables_;
    FakeServer server_;
    _CmdLineData cmdLine_;
    TExchange exchange_{tables_, server_, cmdLine_};
};

TEST_F(ExchangeTest, ResynchronisesReadsTheVersionAndStoresPollAnswers) {
    startPolling();
    VersionData v = exchange_.version();
    EXPECT_EQ(v.productCode, 104);
    EXPECT_EQ(v.firmwareRevision, 23);
    EXPECT_EQ(v.keyRevision, 12);
    EXPECT_EQ(v.hardwareRevision, 31);
    EXPECT_EQ(v.networkAddress, 1);
    EXPECT_EQ(exchange_.takePicture(), Picture::Kvr6);
    EXPECT_EQ(exchange_.takePicture(), Picture::Unchanged);

    server_.complete(0, reply(2, 'S', 3, 2, {0xFFFF, 500}));
    EXPECT_EQ(nextRequest(), "E5");
    EXPECT_EQ(tables_.received('A', 3), -1);
    EXPECT_EQ(tables_.received('A', 4), 500);
    EXPECT_TRUE(tables_.takeRefresh('A', 3));
    EXPECT_EQ(tables_.shown('A', 3), -1);

    server_.complete(0, reply(2, 'U', 7, 1, {42}));
    EXPECT_EQ(nextRequest(), "E5");
    EXPECT_EQ(tables_.received('I', 7), 42);
}

struct PictureCase {
    std::uint16_t product;
    std::uint16_t firmware;
    Picture picture;
};

void PrintTo(const PictureCase& c, std::ostream* os) {
    *os << "product " << c.product << " firmware " << c.firmware;
}

class PictureChoice : public ExchangeTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(PictureChoice, FollowsProductAndFirmware) {
    const PictureCase& c = GetParam();
    startPolling(c.product, c.firmware);
    EXPECT_EQ(exchange_.takePicture(), c.picture);
}

INSTANTIATE_TEST_SUITE_P(Versions, PictureChoice,
                         ::testing::Values(PictureCase{104, 0, Picture::Null},
                                           PictureCase{205, 0, Picture::Null},
                                           PictureCase{205, 7, Picture::Key},
                                           PictureCase{104, 7, Picture::Kvr6},
                                           PictureCase{99, 7, Picture::Unchanged}));

// A server error in the interactive cycle: the error text, the cycle starts
// over at force 1 and a pending write stays pending; only a failed force 1
// shows the null picture.
struct ServerErrorCase {
    const char* name;
    int failing; // 0 force 1, 1 the version request, 2 the poll
    std::uint16_t error;
    const char* message;
    Picture picture;
};

void PrintTo(const ServerErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerErrors : public ExchangeTest, public ::testing::WithParamInterface<ServerErrorCase> {};

TEST_P(ServerErrors, ShowTheErrorTextAndStartOverAtForce1) {
    const ServerErrorCase& c = GetParam();
    pend('D', 4, 1);
    const char* const requests[] = {"F1", "V", "E5"};
    const DataBlock answers[] = {ack(), reply(2, 'V', 0, 7, {104, 23, 'A', 0, 12, 31, 1})};
    for (int i = 0; i < c.failing; ++i) {
        ASSERT_EQ(nextRequest(), requests[i]);
        server_.complete(0, answers[i]);
    }
    ASSERT_EQ(nextRequest(), requests[c.failing]);
    exchange_.takePicture(); // the version's
    server_.complete(c.error);
    EXPECT_EQ(nextRequest(), "F1");
    EXPECT_EQ(exchange_.statusMessage().text, c.message);
    EXPECT_EQ(exchange_.takePicture(), c.picture);
    EXPECT_TRUE(tables_.writeFlag('D', 4));
}

INSTANTIATE_TEST_SUITE_P(
    States, ServerErrors,
    ::testing::Values(ServerErrorCase{"Force1", 0, 2, "T.O. WAITING ANSWER", Picture::Null},
                      ServerErrorCase{"Version", 1, 1, "BAD CHECKSUM", Picture::Unchanged},
                      ServerErrorCase{"Poll", 2, 3, "T.O. WAITING CHAR", Picture::Unchanged}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExchangeTest, BitBlockFillsDigitalCellsFromBothBytes) {
    startPolling();
    server_.complete(0, reply(2, 'B', 10, 12, {0b10100101, 0b11110110}));
    nextRequest();
    const int expected[] = {1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 1, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(tables_.received('D', 10 + i), expected[i]) << i;
    EXPECT_EQ(tables_.received('D', 22), 0) << "bits past Count are not stored";
}

TEST_F(ExchangeTest, AnswersBeyondTheTablesAreCut) {
    startPolling();
    server_.complete(0, reply(2, 'U', 250, 12, {1, 2, 3, 4, 5, 6, 7, 8}));
    nextRequest();
    EXPECT_EQ(tables_.received('I', 255), 6);
    EXPECT_EQ(exchange_.valuesReceived(), 8u) << "Count is cut to the eight values of a block";
}

TEST_F(ExchangeTest, DigitalWritesGoFirstThenRequestedWritesHighestAddressIntegerFirst) {
    pend('A', 3, 30);
    pend('A', 7, 70);
    pend('A', 5, 50);
    pend('I', 9, 91);
    pend('A', 9, 90);
    pend('D', 2, 1);
    pend('D', 4, 0);
    startPolling();
    server_.complete(0, nothing());
    EXPECT_EQ(nextRequest(), "W D4=0");
    server_.complete(0, ack());
    EXPECT_EQ(nextRequest(), "W D2=1");
    server_.complete(0, ack());
    EXPECT_EQ(nextRequest(), "E5") << "analog and integer writes wait for the write request";

    exchange_.requestWrite();
    server_.complete(0, nothing());
    for (const char* w : {"W I9=91", "W A9=90", "W A7=70", "W A5=50", "W A3=30"}) {
        EXPECT_EQ(nextRequest(), w);
        server_.complete(0, ack());
    }
    EXPECT_EQ(nextRequest(), "E5");
    EXPECT_FALSE(exchange_.writeRequested());
    EXPECT_EQ(exchange_.valuesWritten(), 7u);
}

// How a write ends, in the interactive cycle and in a batch write. A batch
// write stops at the first write that does not end with an acknowledge, and
// then leaves the write flag of that cell as it is.
struct WriteOutcome {
    const char* name;
    bool batch;
    std::uint16_t error;
    kvr::protocol::DataBlock answer;
    bool flagStays;
    const char* message;
    const char* next; // the next request; "<none>" when there is none
    bool unacknowledged;
};

void PrintTo(const WriteOutcome& c, std::ostream* os) {
    *os << c.name;
}

class WriteOutcomes : public ExchangeTest, public ::testing::WithParamInterface<WriteOutcome> {};

TEST_P(WriteOutcomes, DecideTheFlagTheMessageAndTheNextRequest) {
    const WriteOutcome& c = GetParam();
    pend('A', 5, 50);
    pend('A', 3, 30);
    if (c.batch) {
        cmdLine_.BatchFlags.set(bfBatchMode | bfWrite);
        exchange_.step();
        cmdLine_.BatchFlags.set(bfStarted);
    } else {
        exchange_.requestWrite();
        startPolling();
        server_.complete(0, nothing());
    }
    ASSERT_EQ(nextRequest(), "W A5=50");
    server_.complete(c.error, c.answer);
    EXPECT_EQ(nextRequest(), c.next);
    EXPECT_EQ(tables_.writeFlag('A', 5), c.flagStays);
    EXPECT_EQ(exchange_.statusMessage().text, c.message);
    EXPECT_EQ(cmdLine_.BatchState.has(bsSequenceDone), c.batch && std::string(c.next) == "<none>");
    EXPECT_EQ(exchange_.unacknowledgedWrite(), c.unacknowledged);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, WriteOutcomes,
    ::testing::Values(
        WriteOutcome{"Ignored", false, 5, {}, false, "VARIAZIONE NON ESEGUITA", "W A3=30", false},
        WriteOutcome{"Timeout", false, 2, {}, true, "T.O. WAITING ANSWER", "F1", false},
        WriteOutcome{"Unknown", false, 0, nothing(), false, "RISPOSTA SCONOSCIUTA", "F1", false},
        WriteOutcome{"BatchAcknowledged", true, 0, ack(), false, "", "W A3=30", false},
        WriteOutcome{"BatchIgnored", true, 5, {}, true, "VARIAZIONE NON ESEGUITA", "<none>", false},
        WriteOutcome{"BatchTimeout", true, 2, {}, true, "T.O. WAITING ANSWER", "<none>", false},
        WriteOutcome{"BatchUnknown", true, 0, nothing(), true, "RISPOSTA SCONOSCIUTA", "<none>",
                     true},
        WriteOutcome{"BatchAnsweredWithData", true, 0, reply(2, 'A', 5, 1, {50}), true,
                     "RISPOSTA SCONOSCIUTA", "<none>", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExchangeTest, AnEditDuringItsWriteIsSentAgain) {
    pend('D', 4, 1);
    startPolling();
    server_.complete(0, nothing());
    EXPECT_EQ(nextRequest(), "W D4=1");
    pend('D', 4, 0); // the operator toggles again while the first write is on the line
    server_.complete(0, ack());
    EXPECT_EQ(nextRequest(), "W D4=0");
}

TEST_F(ExchangeTest, ReadRequestTakesEffectAfterTheWritesAndTheNextPoll) {
    pend('D', 1, 1);
    startPolling();
    server_.complete(0, nothing());
    EXPECT_EQ(nextRequest(), "W D1=1");
    exchange_.requestRead();
    server_.complete(0, ack());
    EXPECT_EQ(nextRequest(), "F1");
}

TEST_F(ExchangeTest, RefusedRequestsAreRetriedOnLaterTurns) {
    server_.refusals = 3;
    exchange_.step();
    EXPECT_EQ(server_.refused, 1) << "one try per turn, no spinning";
    EXPECT_EQ(nextRequest(), "F1");
    EXPECT_EQ(server_.refused, 3);
}

// The turn that takes an answer also sends the next request; a turn that
// only sends (or finds nothing) does one step.
TEST_F(ExchangeTest, ATurnTakesTheAnswerAndSendsTheNextRequest) {
    startPolling();
    server_.complete(0, nothing());
    ASSERT_EQ(nextRequest(), "E5"); // the interactive poll, after the writes are chosen
    const std::size_t issued = server_.issued.size();
    exchange_.turn();
    EXPECT_EQ(server_.issued.size(), issued) << "nothing answered yet";
    server_.complete(0, reply(2, 'U', 1, 1, {7}));
    exchange_.turn();
    EXPECT_EQ(tables_.received('I', 1), 7);
    ASSERT_EQ(server_.issued.size(), issued + 1);
    EXPECT_EQ(server_.issued.back(), "E5");

    server_.complete(0, nothing());
    server_.refusals = 1;
    exchange_.turn();
    EXPECT_EQ(server_.issued.size(), issued + 1) << "refused: tried again next turn";
    exchange_.turn();
    EXPECT_EQ(server_.issued.size(), issued + 2);
}

// The timing thread sleeps after a turn unless the machine says it can move
// on by itself; whatever it waits for wakes the thread.
TEST_F(ExchangeTest, NeedsATurnOnlyWhenItCanMoveOnWithoutWaiting) {
    int wakes = 0;
    exchange_.setWakeUp([&] { ++wakes; });
    EXPECT_TRUE(exchange_.needsTurn()) << "the resynchronisation is to be sent";
    server_.refusals = 1;
    exchange_.turn();
    EXPECT_TRUE(exchange_.needsTurn()) << "a refused request is tried again";
    exchange_.turn();
    EXPECT_FALSE(exchange_.needsTurn()) << "waiting for the answer";
    server_.complete(0, ack());
    ASSERT_EQ(nextRequest(), "V");
    server_.complete(0, reply(2, 'V', 0, 7, {104, 23, 'A', 0, 12, 31, 1}));
    exchange_.turn();
    EXPECT_FALSE(exchange_.needsTurn()) << "the poll is on the line";
    exchange_.requestWrite();
    exchange_.requestRead();
    EXPECT_EQ(wakes, 2);
    server_.complete(0, nothing());
    exchange_.turn();
    EXPECT_TRUE(exchange_.needsTurn()) << "a write request found nothing to write";
    cmdLine_.BatchFlags.set(bfBatchMode);
    exchange_.turn(); // on to polling, the read request, the resynchronisation: batch mode
    ASSERT_EQ(exchange_.state(), 8);
    EXPECT_FALSE(exchange_.needsTurn()) << "a batch pass wakes it when it begins";
}

TEST_F(ExchangeTest, BatchReadEndsAfterTwoEmptyAnswersInARow) {
    cmdLine_.BatchFlags.set(bfBatchMode | bfRead | bfExitAfter);
    steps(3);
    EXPECT_EQ(exchange_.state(), 8);
    EXPECT_TRUE(server_.issued.empty());
    cmdLine_.BatchFlags.set(bfStarted);
    EXPECT_EQ(nextRequest(), "F1");
    EXPECT_FALSE(cmdLine_.BatchFlags.has(bfStarted));
    server_.complete(0, ack());
    EXPECT_EQ(nextRequest(), "E5");
    for (auto answer : {nothing(), reply(2, 'U', 1, 1, {5}), nothing()}) {
        server_.complete(0, answer);
        EXPECT_EQ(nextRequest(), "E5");
    }
    server_.complete(0, nothing());
    steps(3);
    EXPECT_TRUE(cmdLine_.BatchState.has(bsSequenceDone));
    EXPECT_EQ(exchange_.state(), 8) << "with X the machine waits for the end";
    EXPECT_EQ(tables_.received('I', 1), 5);
}

TEST_F(ExchangeTest, BatchWriteSendsEveryPendingValueAndStopsAtTheFirstFailure) {
    cmdLine_.BatchFlags.set(bfBatchMode | bfWrite);
    pend('I', 9, 1);
    pend('A', 8, 2);
    pend('A', 7, 3);
    exchange_.step();
    cmdLine_.BatchFlags.set(bfStarted);
    EXPECT_EQ(nextRequest(), "W I9=1");
    server_.complete(0, ack());
    EXPECT_EQ(nextRequest(), "W A8=2");
    server_.complete(5);
    steps(3);
    EXPECT_TRUE(cmdLine_.BatchState.has(bsSequenceDone));
    EXPECT_EQ(exchange_.statusMessage().text, "VARIAZIONE NON ESEGUITA");
    EXPECT_TRUE(tables_.writeFlag('A', 7)) << "nothing more is sent";
    EXPECT_EQ(server_.issued.size(), 2u);
}

// State 8: what the machine does with the batch flags as it finds them.
struct BatchWaitCase {
    const char* name;
    std::uint8_t flags;
    int state;        // after one step
    const char* next; // the next request
};

void PrintTo(const BatchWaitCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchWaits : public ExchangeTest, public ::testing::WithParamInterface<BatchWaitCase> {};

TEST_P(BatchWaits, FollowTheBatchFlags) {
    const BatchWaitCase& c = GetParam();
    cmdLine_.BatchFlags.set(bfBatchMode);
    exchange_.step();
    ASSERT_EQ(exchange_.state(), 8);
    cmdLine_.BatchFlags.clear(0xFF);
    cmdLine_.BatchFlags.set(c.flags);
    exchange_.step();
    EXPECT_EQ(exchange_.state(), c.state);
    EXPECT_FALSE(cmdLine_.BatchFlags.has(bfStarted));
    EXPECT_EQ(nextRequest(), c.next);
    EXPECT_FALSE(cmdLine_.BatchState.has(bsSequenceDone));
}

INSTANTIATE_TEST_SUITE_P(State8, BatchWaits,
                         ::testing::Values(BatchWaitCase{"StartedWithNeitherReadNorWrite",
                                                         bfBatchMode | bfStarted, 8, "<none>"},
                                           BatchWaitCase{"BatchModeOn", bfBatchMode, 8, "<none>"},
                                           BatchWaitCase{"BatchModeOverWithExitAfter", bfExitAfter,
                                                         8, "<none>"},
                                           BatchWaitCase{"BatchModeOver", 0, 0, "F1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// How a batch read ends, and where the machine goes from there. It waits in
// state 8, sending nothing, until the batch is over; then, with X, it stays
// there; otherwise it goes to the version request after empty answers, else
// to state 0.
struct BatchReadEnd {
    const char* name;
    std::vector<std::pair<std::uint16_t, DataBlock>> answers; // force 1, then the polls
    bool exitAfter;
    const char* message;
    int state; // after the step that follows the end of batch mode
};

void PrintTo(const BatchReadEnd& c, std::ostream* os) {
    *os << c.name;
}

class BatchReadEnds : public ExchangeTest, public ::testing::WithParamInterface<BatchReadEnd> {};

TEST_P(BatchReadEnds, ReportTheEndAndChooseTheNextState) {
    const BatchReadEnd& c = GetParam();
    cmdLine_.BatchFlags.set(bfBatchMode | bfRead | (c.exitAfter ? bfExitAfter : 0));
    exchange_.step();
    cmdLine_.BatchFlags.set(bfStarted);
    for (const auto& [error, answer] : c.answers) {
        ASSERT_NE(nextRequest(), "<none>");
        server_.complete(error, answer);
    }
    for (int i = 0; i < 5 && !cmdLine_.BatchState.has(bsSequenceDone); ++i)
        exchange_.step();
    ASSERT_TRUE(cmdLine_.BatchState.has(bsSequenceDone));
    EXPECT_EQ(exchange_.statusMessage().text, c.message);
    const PassResult pass = exchange_.passResult();
    EXPECT_EQ(pass.error, c.answers.back().first);
    EXPECT_EQ(pass.text, c.message);
    steps(3);
    EXPECT_EQ(exchange_.state(), 8);
    EXPECT_EQ(server_.issued.size(), c.answers.size()) << "nothing more was asked";
    cmdLine_.BatchFlags.clear(bfBatchMode);
    exchange_.step();
    EXPECT_EQ(exchange_.state(), c.state);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, BatchReadEnds,
    ::testing::Values(
        BatchReadEnd{"Force1Fails", {{2, {}}}, false, "T.O. WAITING ANSWER", 0},
        BatchReadEnd{"FirstPollFails", {{0, ack()}, {1, {}}}, false, "BAD CHECKSUM", 0},
        BatchReadEnd{"PollFailsAfterAnEmptyAnswer",
                     {{0, ack()}, {0, nothing()}, {3, {}}},
                     false,
                     "T.O. WAITING CHAR",
                     1},
        BatchReadEnd{"TwoEmptyAnswers", {{0, ack()}, {0, nothing()}, {0, nothing()}}, false, "", 1},
        BatchReadEnd{"TwoEmptyAnswersWithExitAfter",
                     {{0, ack()}, {0, nothing()}, {0, nothing()}},
                     true,
                     "",
                     8},
        BatchReadEnd{"Force1FailsWithExitAfter", {{2, {}}}, true, "T.O. WAITING ANSWER", 8}),
    [](const auto& info) { return std::string(info.param.name); });

// A batch read whose answers ran dry before every cell it must receive came
// (noise taken for the answer "nothing") asks the controller to send
// everything again, a bounded number of times; the requests the machine
// issues, each ended with the answer given.
struct RereadCase {
    const char* name;
    std::vector<std::pair<const char*, DataBlock>> exchange; // request, its answer
    int rereads;
};

void PrintTo(const RereadCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchRereads : public ExchangeTest, public ::testing::WithParamInterface<RereadCase> {};

TEST_P(BatchRereads, AskAgainWhileExpectedCellsAreMissing) {
    const RereadCase& c = GetParam();
    cmdLine_.BatchFlags.set(bfBatchMode | bfRead | bfExitAfter);
    exchange_.expectCells({{{'I', 1}, "Gain"}, {{'A', 2}, "Setpoint"}});
    exchange_.step();
    cmdLine_.BatchFlags.set(bfStarted);
    for (const auto& [request, answer] : c.exchange) {
        ASSERT_EQ(nextRequest(), request);
        server_.complete(0, answer);
    }
    steps(3);
    EXPECT_TRUE(cmdLine_.BatchState.has(bsSequenceDone));
    EXPECT_EQ(server_.issued.size(), c.exchange.size()) << "nothing more was asked";
    EXPECT_EQ(exchange_.rereads(), c.rereads);
    EXPECT_EQ(exchange_.passResult().error, 0u);
}

const DataBlock I1 = reply(2, 'U', 1, 1, {5});
const DataBlock A2 = reply(2, 'S', 2, 1, {7});
INSTANTIATE_TEST_SUITE_P(
    Reads, BatchRereads,
    ::testing::Values(
        RereadCase{"AllCame",
                   {{"F1", ack()}, {"E5", I1}, {"E5", A2}, {"E5", nothing()}, {"E5", nothing()}},
                   0},
        RereadCase{"OneMissingThenResent",
                   {{"F1", ack()},
                    {"E5", I1},
                    {"E5", nothing()},
                    {"E5", nothing()},
                    {"F1", ack()},
                    {"E5", A2},
                    {"E5", nothing()},
                    {"E5", nothing()}},
                   1},
        RereadCase{"NeverSentGivesUpAfterThreeRereads",
                   {{"F1", ack()},
                    {"E5", I1},
                    {"E5", nothing()},
                    {"E5", nothing()},
                    {"F1", ack()},
                    {"E5", nothing()},
                    {"E5", nothing()},
                    {"F1", ack()},
                    {"E5", nothing()},
                    {"E5", nothing()},
                    {"F1", ack()},
                    {"E5", nothing()},
                    {"E5", nothing()}},
                   MaxRereads}),
    [](const auto& info) { return std::string(info.param.name); });

// After READ the panel looks that every row it shows came: when the answers
// run dry with rows missing the controller is asked again (force 1), three
// times at most, and the rows still missing are named. Without READ, empty
// answers are just polling.
struct PanelReadCase {
    const char* name;
    bool read;
    bool neverSendsA2;
    int forces; // force-1 requests after the READ
    const char* message;
};

void PrintTo(const PanelReadCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelReads : public ExchangeTest, public ::testing::WithParamInterface<PanelReadCase> {};

TEST_P(PanelReads, LookThatEveryRowCame) {
    const PanelReadCase& c = GetParam();
    exchange_.setPanelCells({{{'I', 1}, "[HEAT] Gain"}, {{'A', 2}, "Setpoint"}});
    startPolling();
    if (c.read) exchange_.requestRead();
    server_.complete(0, nothing());
    bool sentA2 = false;
    int forces = 0;
    for (int i = 0; i < 60; ++i) {
        const std::string request = nextRequest();
        if (request == "F1") {
            ++forces;
            server_.complete(0, ack());
        } else if (request == "V") {
            server_.complete(0, reply(2, 'V', 0, 7, {104, 23, 'A', 0, 12, 31, 1}));
        } else if (request == "E5" && i < 3) {
            server_.complete(0, I1);
        } else if (request == "E5" && !sentA2 && !c.neverSendsA2 && forces == 2) {
            sentA2 = true;
            server_.complete(0, A2);
        } else {
            ASSERT_EQ(request, "E5");
            server_.complete(0, nothing());
        }
    }
    EXPECT_EQ(forces - (c.read ? 1 : 0), c.forces);
    EXPECT_EQ(exchange_.statusMessage().text, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Panel, PanelReads,
    ::testing::Values(PanelReadCase{"NoReadNoCheck", false, true, 0, ""},
                      PanelReadCase{"MissingRowComesAfterAForce", true, false, 1, ""},
                      PanelReadCase{"MissingRowIsNamed", true, true, MaxRereads,
                                    "RIGHE NON RICEVUTE DAL CONTROLLORE 1: Setpoint"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first pass on a controller of a list asks for its version once with a
// short time-out: silence ends the pass at once; any answer, a garbled one
// too, lets the pass begin.
struct ProbeCase {
    const char* name;
    std::uint16_t error;
    DataBlock answer;
    const char* next; // the request after the probe
    unsigned passError;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchProbes : public ExchangeTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(BatchProbes, DecideWhetherThePassBegins) {
    const ProbeCase& c = GetParam();
    cmdLine_.BatchFlags.set(bfBatchMode | bfRead | bfExitAfter);
    exchange_.probeNextPass(17, 97);
    exchange_.step();
    cmdLine_.BatchFlags.set(bfStarted);
    ASSERT_EQ(nextRequest(), "R1 @17 tries 1 check 1 97ms");
    EXPECT_EQ(exchange_.state(), 15);
    server_.complete(c.error, c.answer);
    EXPECT_EQ(nextRequest(), c.next);
    if (c.passError != 0) {
        EXPECT_TRUE(cmdLine_.BatchState.has(bsSequenceDone));
        EXPECT_EQ(exchange_.passResult().error, c.passError);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Probes, BatchProbes,
    ::testing::Values(ProbeCase{"Answered", 0, reply(2, 'V', 0, 7, {104, 23, 'A', 0, 12, 10, 17}),
                                "F1", 0},
                      ProbeCase{"Garbled", kvr::protocol::ErrBadChecksum, {}, "F1", 0},
                      ProbeCase{"Silent",
                                kvr::protocol::ErrTimeoutAnswer,
                                {},
                                "<none>",
                                kvr::protocol::ErrTimeoutAnswer},
                      ProbeCase{"PortUnusable",
                                kvr::protocol::ErrPortUnusable,
                                {},
                                "<none>",
                                kvr::protocol::ErrPortUnusable}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExchangeTest, AProbeServesOnePassOnly) {
    cmdLine_.BatchFlags.set(bfBatchMode | bfRead | bfExitAfter);
    exchange_.probeNextPass(3, 50);
    exchange_.step();
    cmdLine_.BatchFlags.set(bfStarted);
    ASSERT_EQ(nextRequest(), "R1 @3 tries 1 check 1 50ms");
    server_.complete(0, reply(2, 'V', 0, 7, {104, 23, 'A', 0, 12, 10, 3}));
    ASSERT_EQ(nextRequest(), "F1");
    server_.complete(0, ack());
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(nextRequest(), "E5");
        server_.complete(0, nothing());
    }
    steps(3);
    ASSERT_TRUE(cmdLine_.BatchState.has(bsSequenceDone));
    cmdLine_.BatchState.clear(bsSequenceDone);
    cmdLine_.BatchFlags.set(bfStarted);
    EXPECT_EQ(nextRequest(), "F1") << "the next pass begins without a probe";
}

// An answer that starts at address 0: that value has no cell and is dropped,
// the others go to addresses 1 and up.
struct IndexZeroCase {
    const char* name;
    DataBlock answer;
    char table;
    std::vector<std::int16_t> cells; // the received values of addresses 1, 2, ...
};

void PrintTo(const IndexZeroCase& c, std::ostream* os) {
    *os << c.name;
}

class IndexZero : public ExchangeTest, public ::testing::WithParamInterface<IndexZeroCase> {};

TEST_P(IndexZero, DropsTheValueOfAddressZero) {
    const IndexZeroCase& c = GetParam();
    startPolling();
    server_.complete(0, c.answer);
    EXPECT_EQ(nextRequest(), "E5");
    for (std::size_t i = 0; i < c.cells.size(); ++i)
        EXPECT_EQ(tables_.received(c.table, static_cast<int>(i) + 1), c.cells[i]) << i + 1;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, IndexZero,
    ::testing::Values(IndexZeroCase{"Integers", reply(2, 'U', 0, 3, {7, 8, 9}), 'I', {8, 9, 0}},
                      IndexZeroCase{"Analog", reply(2, 'S', 0, 2, {7, 8}), 'A', {8, 0}},
                      IndexZeroCase{"Bits", reply(2, 'B', 0, 3, {0b111}), 'D', {1, 1, 0}},
                      IndexZeroCase{"OneDigital", reply(2, 'D', 0, 1, {1}), 'D', {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// What the operator sees of the line, with the built-in Italian texts: the
// port and why it is not usable while it is down, then that it is back; the
// values are not current from the start until an answer is stored, nor while
// the line is down or since a request failed.
TEST_F(ExchangeTest, ThePortsStateShowsUntilItIsBackAndValuesAreCurrentOnlyWithAnswers) {
    useStringTable(nullptr);
    const auto cause = [](kvr::PortCause c) { return static_cast<std::uint8_t>(c); };
    EXPECT_FALSE(exchange_.valuesCurrent()) << "nothing received yet";
    startPolling();
    server_.complete(0, reply(2, 'A', 3, 1, {7}));
    ASSERT_EQ(nextRequest(), "E5");
    EXPECT_TRUE(exchange_.valuesCurrent());
    const std::uint32_t t0 = exchange_.statusMessage().tick;
    EXPECT_EQ(exchange_.statusText(t0), "");

    server_.line = {1, 0, cause(kvr::PortCause::Lost), 0, {}};
    EXPECT_FALSE(exchange_.valuesCurrent());
    EXPECT_EQ(exchange_.statusText(t0), "COM1: DISPOSITIVO SCOLLEGATO - IN ATTESA DELLA PORTA");
    server_.line.Cause = cause(kvr::PortCause::NoPermission);
    std::strcpy(server_.line.Group, "dialout");
    EXPECT_EQ(exchange_.statusText(t0 + 10000),
              "COM1: PERMESSO NEGATO, L'UTENTE DEVE APPARTENERE AL GRUPPO dialout - IN ATTESA "
              "DELLA PORTA")
        << "for as long as it lasts";
    server_.line.TryCause = cause(kvr::PortCause::Busy);
    server_.complete(kvr::protocol::ErrPortUnusable);
    EXPECT_EQ(nextRequest(), "F1");

    server_.line = {1, 1, 0, cause(kvr::PortCause::Busy), {}};
    const std::string back = exchange_.statusText(t0);
    EXPECT_EQ(back, "COM1: PORTA DI NUOVO DISPONIBILE");
    const std::uint32_t backTick = exchange_.statusMessage().tick;
    EXPECT_EQ(exchange_.statusText(backTick + MessageTimeout), back);
    EXPECT_EQ(exchange_.statusText(backTick + MessageTimeout + 1), "");
    EXPECT_FALSE(exchange_.valuesCurrent()) << "a request failed since the last answer";

    server_.complete(kvr::protocol::ErrPortUnusable);
    steps(1);
    EXPECT_EQ(exchange_.statusText(exchange_.statusMessage().tick),
              "COM1: OCCUPATA, IN USO DA UN ALTRO PROGRAMMA")
        << "a request that failed on the port names the cause of its last try";
    EXPECT_EQ(exchange_.portFailureText(), "COM1: OCCUPATA, IN USO DA UN ALTRO PROGRAMMA");
}

// What the status line said stays in the recent events with its severity: a
// line that goes down is told once however often the line is looked at, a
// failed request is an error (a port failure with the operator's text for
// its cause), the port back is news; the link state and the last answer's
// tick follow the answers.
TEST_F(ExchangeTest, RecentEventsKeepWhatTheStatusLineSaidWithItsSeverity) {
    useStringTable(nullptr);
    const auto cause = [](kvr::PortCause c) { return static_cast<std::uint8_t>(c); };
    EXPECT_EQ(exchange_.linkState(), LinkState::Retrying) << "no answer yet";
    EXPECT_FALSE(exchange_.lastAnswerTick());
    startPolling();
    server_.complete(0, reply(2, 'A', 3, 1, {7}));
    ASSERT_EQ(nextRequest(), "E5");
    EXPECT_EQ(exchange_.linkState(), LinkState::Answering);
    EXPECT_TRUE(exchange_.lastAnswerTick());
    const std::uint32_t t0 = exchange_.statusMessage().tick;

    server_.complete(kvr::protocol::ErrTimeoutAnswer);
    ASSERT_EQ(nextRequest(), "F1");
    EXPECT_EQ(exchange_.linkState(), LinkState::Retrying);
    EXPECT_EQ(exchange_.statusLine(t0).severity, Severity::Error);

    server_.line = {1, 0, cause(kvr::PortCause::Lost), 0, {}};
    EXPECT_EQ(exchange_.linkState(), LinkState::Lost);
    const StatusLine down = exchange_.statusLine(t0);
    EXPECT_EQ(down.severity, Severity::Error);
    EXPECT_EQ(exchange_.statusLine(t0 + 5000).text, down.text);
    server_.line.TryCause = cause(kvr::PortCause::Busy);
    server_.complete(kvr::protocol::ErrPortUnusable);
    nextRequest();
    server_.line = {1, 1, 0, 0, {}};
    const StatusLine back = exchange_.statusLine(t0);
    EXPECT_EQ(back.severity, Severity::Info);
    exchange_.showMessage("VARIAZIONE NON ESEGUITA", Severity::Warning);

    std::vector<std::pair<std::string, Severity>> told;
    for (const RecentEvent& e : exchange_.events().list())
        told.emplace_back(e.text, e.severity);
    const std::vector<std::pair<std::string, Severity>> expected = {
        {kvr::protocol::errorText(kvr::protocol::ErrTimeoutAnswer), Severity::Error},
        {"COM1: DISPOSITIVO SCOLLEGATO - IN ATTESA DELLA PORTA", Severity::Error},
        {"COM1: OCCUPATA, IN USO DA UN ALTRO PROGRAMMA", Severity::Error},
        {"COM1: PORTA DI NUOVO DISPONIBILE", Severity::Info},
        {"VARIAZIONE NON ESEGUITA", Severity::Warning}};
    EXPECT_EQ(told, expected);
}

// A hold asked while a request is on the line: the machine takes its answer
// first, then stops; held, it issues nothing and leaves Done to whoever
// holds it; released, it starts again with a resync.
struct HoldCase {
    const char* name;
    int answered;       // requests answered before the hold: F1, V, E5, then a write
    const char* onLine; // the request on the line when the hold is asked
};

void PrintTo(const HoldCase& c, std::ostream* os) {
    *os << c.name;
}

class Holds : public ExchangeTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(Holds, WaitForTheRequestOnTheLineAndResyncAfterTheRelease) {
    const HoldCase& c = GetParam();
    pend('D', 4, 1);
    const DataBlock answers[] = {ack(), reply(2, 'V', 0, 7, {104, 23, 'A', 0, 12, 31, 1}),
                                 nothing()};
    for (int i = 0; i < c.answered; ++i) {
        nextRequest();
        server_.complete(0, answers[i]);
    }
    ASSERT_EQ(nextRequest(), c.onLine);
    exchange_.hold();
    steps(3);
    EXPECT_FALSE(exchange_.held()) << "its request is still on the line";
    server_.complete(0, c.onLine[0] == 'W' ? ack() : answers[c.answered]);
    exchange_.turn();
    ASSERT_TRUE(exchange_.held());
    EXPECT_EQ(exchange_.answersTaken(), static_cast<std::uint64_t>(c.answered) + 1)
        << "its own answer taken";
    EXPECT_FALSE(exchange_.needsTurn());

    // A request of the holder: its result goes to the holder alone.
    int holderResults = 0;
    ASSERT_TRUE(server_.submit(kvr::app::scanRequest(9, 50),
                               [&](const kvr::protocol::Result&) { ++holderResults; }));
    const std::size_t issued = server_.issued.size();
    server_.complete(0, ack());
    steps(20);
    EXPECT_EQ(server_.issued.size(), issued) << "no request while held";
    EXPECT_EQ(holderResults, 1) << "the result left to the holder";
    EXPECT_EQ(exchange_.answersTaken(), static_cast<std::uint64_t>(c.answered) + 1);

    exchange_.release();
    EXPECT_EQ(nextRequest(), "F1");
    server_.complete(0, ack());
    EXPECT_EQ(nextRequest(), "V");
}

INSTANTIATE_TEST_SUITE_P(Exchange, Holds,
                         ::testing::Values(HoldCase{"DuringTheResync", 0, "F1"},
                                           HoldCase{"DuringTheVersion", 1, "V"},
                                           HoldCase{"DuringAPoll", 2, "E5"},
                                           HoldCase{"DuringAWrite", 3, "W D4=1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExchangeTest, AHoldGivesUpARefusedRequestAndAReleaseBeforeItStopsChangesNothing) {
    server_.refusals = 100;
    exchange_.step();
    exchange_.hold();
    exchange_.step();
    EXPECT_TRUE(exchange_.held());
    server_.refusals = 0;
    exchange_.release();
    EXPECT_EQ(nextRequest(), "F1");

    server_.complete(0, ack());
    ASSERT_EQ(nextRequest(), "V");
    exchange_.hold();
    exchange_.release();
    server_.complete(0, reply(2, 'V', 0, 7, {104, 23, 'A', 0, 12, 31, 1}));
    EXPECT_EQ(nextRequest(), "E5") << "not held: no resync";
}

TEST_F(ExchangeTest, AHoldWaitsForTheBatchPassToEnd) {
    cmdLine_.BatchFlags.set(bfBatchMode | bfRead | bfExitAfter);
    exchange_.step();
    cmdLine_.BatchFlags.set(bfStarted);
    ASSERT_EQ(nextRequest(), "F1");
    exchange_.hold();
    server_.complete(0, ack());
    EXPECT_EQ(nextRequest(), "E5");
    server_.complete(0, nothing());
    EXPECT_EQ(nextRequest(), "E5");
    EXPECT_FALSE(exchange_.held());
    server_.complete(0, nothing());
    steps(3);
    EXPECT_TRUE(cmdLine_.BatchState.has(bsSequenceDone));
    EXPECT_TRUE(exchange_.held());
    exchange_.release();
    steps(3);
    EXPECT_EQ(exchange_.state(), 8) << "back to waiting for the next batch pass";
}

// The writes pending for the controller before are not sent to the new one.
TEST_F(ExchangeTest, ASwitchOfControllerDropsPendingWritesAndResyncs) {
    startPolling();
    pend('A', 9, 30);
    pend('D', 4, 1);
    exchange_.requestWrite();
    exchange_.switchController(17);
    server_.complete(0, reply(2, 'U', 1, 1, {7}));
    EXPECT_EQ(nextRequest(), "F1");
    EXPECT_EQ(server_.requests.back().address, 17) << "the resync goes to the new controller";
    EXPECT_FALSE(tables_.writeFlag('A', 9));
    EXPECT_FALSE(tables_.writeFlag('D', 4));
    EXPECT_FALSE(exchange_.writeRequested());
    EXPECT_FALSE(exchange_.valuesCurrent());
    server_.complete(0, ack());
    EXPECT_EQ(nextRequest(), "V");
}

} // namespace

// The status strip's texts, with the built-in Italian texts: the port with
// its settings, the address, the age of the last answer (none before the
// first), the writes still to go and the recording's file name, the last two
// only while there is something to tell.
TEST_F(ExchangeTest, ThePanelStatusNamesTheLineItsAddressAgeWritesAndRecording) {
    useStringTable(nullptr);
    kvr::app::TSPort port;
    port.com = 3;
    port.baudRate = 9600;
    port.parity = kvr::app::ParityEven;
    port.byteSize = 8;
    port.stopBits = kvr::app::TwoStopBits;
    PanelStatus status = panelStatus(exchange_, port, 17, tables_, "", 0);
    EXPECT_EQ(status.line, "COM3 9600 8E2");
    EXPECT_EQ(status.address, "INDIRIZZO 17");
    EXPECT_EQ(status.lastAnswer, "NESSUNA RISPOSTA");
    EXPECT_EQ(status.writes, "");
    EXPECT_EQ(status.recording, "");

    startPolling();
    server_.complete(0, reply(2, 'A', 3, 1, {7}));
    ASSERT_EQ(nextRequest(), "E5");
    const std::uint32_t answered = *exchange_.lastAnswerTick();
    tables_.setWriteFlag('A', 3);
    tables_.setWriteFlag('D', 9);
    status = panelStatus(exchange_, port, 17, tables_, "/home/op/REC/trend 1.csv", answered + 2450);
    EXPECT_EQ(status.state, LinkState::Answering);
    EXPECT_EQ(status.stateText, "IN LINEA");
    EXPECT_EQ(status.lastAnswer, "ULTIMA RISPOSTA 2.4 s");
    EXPECT_EQ(status.writes, "DA SCRIVERE 2");
    EXPECT_EQ(status.recording, "REGISTRAZIONE trend 1.csv");
}

TEST(AgeText, ReadsAsAPersonWouldSayIt) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "0.0 s"},      {450, "0.4 s"},    {9999, "9.9 s"},    {10000, "10 s"},
        {119999, "119 s"}, {120000, "2 min"}, {3599999, "59 min"}};
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(ageText(ms), text) << ms;
}
