#include "kvr/app/shell/signalend.h"

#include <QCoreApplication>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

using namespace kvr::app;

namespace {

TEST(SignalEnd, ASignalIsHandedToTheGuiThread) {
    int got = 0;
    SignalEnd end([&got](int signal) { got = signal; });
    std::thread([] { ::kill(::getpid(), SIGTERM); }).join();
    for (int i = 0; i < 200 && got == 0; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(got, SIGTERM);
}

// The program's end is decided once it is gone: a signal in the last of the
// end leaves the exit code as it was.
TEST(SignalEndDeathTest, ASignalAfterItIsGoneDoesNotKillTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            {
                SignalEnd end([](int) {});
            }
            std::raise(SIGTERM);
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

} // namespace
