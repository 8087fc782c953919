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
    // What the protocol server's worker does when a request ends: it tells
    // of it from its own thread.
    void tellFromWorker() {
        std::thread worker([this] { core->requestDone(); });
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

// The completion carries the machine on: the answer is taken and the next
// request sent by the thread that told of it, with no turn of the timing
// thread in between (here it never runs).
TEST_F(PanelCoreTest, ACompletionTakesTheAnswerAndSendsTheNextRequestOnTheWorker) {
    tellFromWorker();
    ASSERT_EQ(server.issued, std::vector<std::string>{"F1"});
    server.complete(0, ack());
    tellFromWorker();
    server.complete(0, Version);
    tellFromWorker();
    server.complete(0, reply(2, 'U', 1, 1, {7}));
    tellFromWorker();
    EXPECT_EQ(server.issued, (std::vector<std::string>{"F1", "V", "E5", "E5"}));
    EXPECT_EQ(core->tables().received('I', 1), 7);
    EXPECT_EQ(core->exchange().answersTaken(), 3u);
    EXPECT_EQ(scheduler.Turns(), 0u);
}

// The timing thread's turns and the worker's completions run the machine one
// at a time (the thread sanitizer watches this test).
TEST_F(PanelCoreTest, TimingTurnsAndCompletionsTakeTurnsAtTheMachine) {
    scheduler.Resume();
    core->requestDone();
    const auto finish = [&](const kvr::protocol::DataBlock& answer) {
        scheduler.Wake(); // a turn of the timing thread beside each completion
        server.complete(0, answer);
        tellFromWorker();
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
        server.complete(0, answer);
        tellFromWorker();
    };
    tellFromWorker();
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
