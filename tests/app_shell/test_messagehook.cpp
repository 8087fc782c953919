#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <thread>

#include "appwindow.h"

using namespace kvr::app;

namespace {

class MessageHookTest : public ::testing::Test {
protected:
    MessageHookTest() : hook_(window_, tickHandlers_, [this] { ++terminations_; }) {
        tickHandlers_.push_back(std::make_unique<TFuncPtr>(TFuncPtr{[this] { ++ticks_; }}));
        qApp->installEventFilter(&hook_);
    }
    ~MessageHookTest() override { qApp->removeEventFilter(&hook_); }

    ApplicationWindow window_;
    TFuncList tickHandlers_;
    MessageHook hook_;
    int ticks_ = 0;
    int terminations_ = 0;
};

TEST_F(MessageHookTest, ABurstOfQueuedTicksRunsTheHandlersOnce) {
    std::thread poster([this] {
        for (int i = 0; i < 7; ++i) window_.post(kvr::MsgSchedulerTick, 0, 0);
    });
    poster.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks_, 1);
    window_.post(kvr::MsgSchedulerTick, 0, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks_, 2);
}

TEST_F(MessageHookTest, CompletionMessageIsSwallowedAndOthersPass) {
    PostedMessage done(kvr::MsgRequestDone, 3, 0);
    EXPECT_TRUE(hook_.eventFilter(&window_, &done));
    PostedMessage slow(kvr::MsgSlowTick, 0, 0);
    EXPECT_FALSE(hook_.eventFilter(&window_, &slow));
    EXPECT_EQ(ticks_, 0);
}

TEST_F(MessageHookTest, AltF4InAnyWindowTerminatesOtherKeysPass) {
    QWidget other;
    QKeyEvent altF4(QEvent::KeyPress, Qt::Key_F4, Qt::AltModifier);
    QKeyEvent f4(QEvent::KeyPress, Qt::Key_F4, Qt::NoModifier);
    EXPECT_TRUE(hook_.eventFilter(&other, &altF4));
    EXPECT_FALSE(hook_.eventFilter(&other, &f4));
    EXPECT_EQ(terminations_, 1);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
