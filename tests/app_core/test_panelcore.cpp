#include "fake_server.h"
#include "kvr/app/core/panelcore.h"
#include "kvr/app/uifile.h"
#include "support.h"

#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <thread>

using namespace kvr::app;
using kvr::test::ack;
using kvr::test::reply;

namespace {

class PanelCoreTest : public kvr::test::ProgramDirTest {
  protected:
    void SetUp() override {
        ProgramDirTest::SetUp();
        uiFile = std::make_unique<TUIFile>(dir, "DATA", messages, log);
        core = std::make_unique<TPanelCore>(cmdLine, *uiFile, server, messages, log, &progress);
        core->attach(scheduler, ticks);
    }
    // What the protocol server does when a request ends: it hands the
    // result over from its own thread.
    void finishOnWorker(const kvr::protocol::DataBlock& answer) {
        std::thread worker([&] { ASSERT_TRUE(server.complete(0, answer)); });
        worker.join();
    }

    kvr::test::CapturedMessages messages;
    kvr::test::CapturedLog log;
    kvr::test::FakeServer server;
    _CmdLineData cmdLine;
    std::ostringstream progress;
    std::unique_ptr<TUIFile> uiFile;
    std::unique_ptr<TPanelCore> core;
    // Created suspended: the timing thread runs only where a test resumes it.
    TScheduler scheduler{0};
    TFuncList ticks;
};

const kvr::protocol::DataBlock Version = reply(2, 'V', 0, 7, {104, 23, 'A', 0, 12, 31, 1});

// The result carries the machine on: the answer is taken and the next
// request sent by the thread that handed the result over, with no turn of
// the timing thread in between (here it never runs).
TEST_F(PanelCoreTest, AResultTakesTheAnswerAndSendsTheNextRequestOnTheWorker) {
    core->exchange().turn();
    ASSERT_EQ(server.issued, std::vector<std::string>{"F1"});
    finishOnWorker(ack());
    finishOnWorker(Version);
    finishOnWorker(reply(2, 'U', 1, 1, {7}));
    EXPECT_EQ(server.issued, (std::vector<std::string>{"F1", "V", "E5", "E5"}));
    EXPECT_EQ(core->tables().received('I', 1), 7);
    EXPECT_EQ(core->exchange().answersTaken(), 3u);
    EXPECT_EQ(scheduler.Turns(), 0u);
}

// The timing thread's turns and the results handed over on the worker run
// the machine one at a time (the thread sanitizer watches this test).
TEST_F(PanelCoreTest, TimingTurnsAndResultsTakeTurnsAtTheMachine) {
    scheduler.Resume();
    core->requestDone(); // the first request, beside the timing thread's turns
    const auto finish = [&](const kvr::protocol::DataBlock& answer) {
        scheduler.Wake(); // a turn of the timing thread beside each result
        finishOnWorker(answer);
    };
    finish(ack());
    finish(Version);
    for (std::uint16_t value = 1; value <= 300; ++value)
        finish(reply(2, 'U', 1, 1, {value}));
    scheduler.Terminate();
    EXPECT_EQ(core->tables().received('I', 1), 300);
}

// A controller that falls silent keeps its last values in the tables while
// its tries run; they count as its own only up to the staleness limit after
// its last answer, and again from its next one.
TEST_F(PanelCoreTest, ValuesAreConfirmedUpToTheStalenessLimitAfterTheLastAnswer) {
    const auto answerAt = [&](std::uint32_t tick, const kvr::protocol::DataBlock& answer) {
        Clock().publishTick(tick);
        finishOnWorker(answer);
    };
    core->exchange().turn();
    answerAt(10000, ack());
    answerAt(10010, Version);
    EXPECT_FALSE(core->valuesConfirmed()) << "no values yet";
    answerAt(10020, reply(2, 'U', 1, 1, {7}));
    const struct {
        std::uint32_t now;
        std::uint32_t limit;
        bool confirmed;
    } cases[] = {
        {10020, DefaultStaleLimitMs, true},
        {12020, DefaultStaleLimitMs, true},
        {12021, DefaultStaleLimitMs, false},
        {14000, 5000, true},
        {15021, 5000, false},
    };
    for (const auto& c : cases) {
        Clock().publishTick(c.now);
        core->setStaleLimit(c.limit);
        EXPECT_EQ(core->valuesConfirmed(), c.confirmed) << c.now << " limit " << c.limit;
        EXPECT_TRUE(core->exchange().valuesCurrent()) << "no request has failed";
    }
    core->setStaleLimit(DefaultStaleLimitMs);
    answerAt(20000, kvr::test::nothing());
    EXPECT_TRUE(core->valuesConfirmed()) << "an answer without data confirms them too";
}

} // namespace
