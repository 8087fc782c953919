/*
 * Tests the hook that the fixture builds over a window, a list of tick handlers and an end
 * callback, and installs before each test. Scheduler ticks posted from another thread are expected
 * to merge, so a burst runs the handlers once per pass of the event loop. Ticks posted while the
 * handlers run are dropped, and completion and slow-tick messages run no handler. A completion
 * callback runs at once on the posting thread, and Alt+F4 sent to any widget is consumed and ends
 * the program once.
 */
#include "kvr/app/shell/appwindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace kvr::app;

namespace {

class MessageHookTest : public ::testing::Test {
  protected:
    // hook_ is declared after window_ and tickHandlers_, so both exist when its constructor
    // receives them; the lambda counts each requested end.
    MessageHookTest() : hook_(window_, tickHandlers_, [this] { ++terminations_; }) {
        tickHandlers_.push_back(std::make_unique<TFuncPtr>(TFuncPtr{[this] { ++ticks_; }}));
        hook_.install();
    }
    // The filter is removed before the members go, so qApp keeps no pointer to a destroyed hook_
    // for later tests.
    ~MessageHookTest() override { qApp->removeEventFilter(&hook_); }

    void postFromAnotherThread(std::uint32_t msg, int times) {
        // The lambda captures by reference; join() ends the thread before msg and times go out of
        // scope.
        std::thread poster([&] {
            for (int i = 0; i < times; ++i)
                EXPECT_TRUE(window_.post(msg, 0, 0));
        });
        poster.join();
    }

    ApplicationWindow window_;
    TFuncList tickHandlers_;
    MessageHook hook_;
    int ticks_ = 0;
    int terminations_ = 0;
};

TEST_F(MessageHookTest, ABurstOfQueuedTicksRunsTheHandlersOnce) {
    // Seven ticks are posted before any processing and give one run; one more tick then gives a
    // second run, so the merging starts over after each pass.
    postFromAnotherThread(kvr::MsgSchedulerTick, 7);
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks_, 1);
    postFromAnotherThread(kvr::MsgSchedulerTick, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks_, 2);
}

TEST_F(MessageHookTest, TicksThatArriveWhileTheHandlersRunAreDropped) {
    // If the tick posted from inside the handlers were kept, the second processEvents pass would
    // run them again and ticks_ would reach 2.
    tickHandlers_.push_back(std::make_unique<TFuncPtr>(
        TFuncPtr{[this] { window_.post(kvr::MsgSchedulerTick, 0, 0); }}));
    window_.post(kvr::MsgSchedulerTick, 0, 0);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks_, 1);
}

TEST_F(MessageHookTest, CompletionMessagesAndSlowTicksRunNothing) {
    postFromAnotherThread(kvr::MsgRequestDone, 2);
    postFromAnotherThread(kvr::MsgSlowTick, 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks_, 0);
}

TEST_F(MessageHookTest, ACompletionWakesAtOnceOnThePostingThreadUntilCleared) {
    std::vector<std::thread::id> calls;
    window_.onRequestDone([&] { calls.push_back(std::this_thread::get_id()); });
    std::thread::id poster;
    std::thread([&] {
        poster = std::this_thread::get_id();
        window_.post(kvr::MsgRequestDone, 1, 0);
    }).join();
    // No processEvents ran, so the callback ran inside post() on the poster thread.
    EXPECT_EQ(calls, std::vector<std::thread::id>{poster});
    window_.onRequestDone(nullptr);
    // With the callback cleared, post() still succeeds but records nothing.
    EXPECT_TRUE(window_.post(kvr::MsgRequestDone, 1, 0));
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(MessageHookTest, AltF4InAnyWindowTerminatesOtherKeysPass) {
    QWidget other;
    QKeyEvent altF4(QEvent::KeyPress, Qt::Key_F4, Qt::AltModifier);
    QKeyEvent f4(QEvent::KeyPress, Qt::Key_F4, Qt::NoModifier);
    // true means the filter consumed the event; plain F4 returns false and goes on to the widget.
    EXPECT_TRUE(hook_.eventFilter(&other, &altF4));
    EXPECT_FALSE(hook_.eventFilter(&other, &f4));
    EXPECT_EQ(terminations_, 1);
}

} // namespace
