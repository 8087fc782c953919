// The main function's frame: an exception that escapes the start or an event
// handler of the message loop (also one of a nested loop) is shown and ends
// the function with its exit code. Its own main, since the exceptions of event
// handlers are caught by the program's application object.

#include "box_texts.h"
#include "kvr/app/shell/program.h"

#include <QEventLoop>
#include <QWidget>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace kvr::app;

namespace {

// Throws from its show event, so an exception can escape while start is showing a window.
class ThrowsWhenShown : public QWidget {
  protected:
    void showEvent(QShowEvent*) override { throw std::runtime_error("no picture"); }
};

// Queues f on qApp, so it runs only once the message loop is running.
void later(std::function<void()> f) {
    QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection);
}

enum class Where { Nowhere, Start, StartOther, ShowInStart, Handler, NestedLoop };

// box is the one expected message box as "title|text|flag", or null for none; code is the expected
// exit code.
struct MainCase {
    const char* name;
    Where where;
    bool batchRunning;
    const char* box; // null: none
    int code;
    bool startFailed;
};

// Lets gtest print a case by its name.
void PrintTo(const MainCase& c, std::ostream* os) {
    *os << c.name;
}

class MainFunctionTest : public ::testing::TestWithParam<MainCase> {
  protected:
    void SetUp() override {
        // The start flag and the batch state are global, so each test begins and ends with them
        // cleared.
        Program().StartFailed = false;
        CmdLineData().BatchFlags.clear(0xFF);
        CmdLineData().BatchError = 0;
    }
    void TearDown() override { SetUp(); }
};

TEST_P(MainFunctionTest, ShowsTheExceptionAndGivesTheExitCode) {
    const MainCase& c = GetParam();
    if (c.batchRunning) CmdLineData().BatchFlags.set(bfBatchMode);
    kvr::test::BoxTexts messages;
    bool nestedLoopEnded = false;
    ThrowsWhenShown widget;
    const int code = MainFunction(*static_cast<TApplication*>(qApp), messages, [&] {
        switch (c.where) {
        // With no exception, the queued quit ends the loop and MainFunction returns ExitOk.
        case Where::Nowhere: later([] { QCoreApplication::quit(); }); break;
        case Where::Start: throw std::runtime_error("no forms");
        // An exception that is not a std::exception gives an empty text between the bars.
        case Where::StartOther: throw 42;
        // The show event's exception counts as a start failure, as an exception thrown by start
        // itself does.
        case Where::ShowInStart: widget.show(); break;
        case Where::Handler: later([] { throw std::logic_error("in a handler"); }); break;
        // The exception thrown inside the nested loop is shown, and the code after that loop's
        // exec still runs, as nestedLoopEnded shows.
        case Where::NestedLoop:
            later([&] {
                QEventLoop nested;
                later([] { throw std::runtime_error("in a box"); });
                nested.exec();
                nestedLoopEnded = true;
            });
            break;
        }
    });
    EXPECT_EQ(code, c.code);
    if (c.box)
        EXPECT_EQ(messages.boxes, std::vector<std::string>{std::string(c.box)});
    else
        EXPECT_TRUE(messages.boxes.empty());
    EXPECT_EQ(Program().StartFailed, c.startFailed);
    // ExitCode() agrees with StartFailed.
    EXPECT_EQ(ExitCode() == ExitStartFailed, c.startFailed) << "the exit routine's view";
    if (c.where == Where::NestedLoop) {
        EXPECT_TRUE(nestedLoopEnded);
    }
    if (c.batchRunning) {
        // An exception in a handler during a batch marks the batch as failed, and the exit code
        // becomes ExitBatchFailed.
        EXPECT_TRUE(CmdLineData().BatchFlags.has(bfFailed));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, MainFunctionTest,
    ::testing::Values(
        MainCase{"NoException", Where::Nowhere, false, nullptr, ExitOk, false},
        MainCase{"InStart", Where::Start, false, "KVR630UI|no forms|owned", ExitStartFailed, true},
        MainCase{"NotAStdExceptionInStart", Where::StartOther, false, "KVR630UI||owned",
                 ExitStartFailed, true},
        MainCase{"InAShowEventOfStart", Where::ShowInStart, false, "KVR630UI|no picture|owned",
                 ExitStartFailed, true},
        MainCase{"InAHandler", Where::Handler, false, "KVR630UI|in a handler|owned", ExitOk, false},
        MainCase{"InAHandlerDuringABatch", Where::Handler, true, "KVR630UI|in a handler|owned",
                 ExitBatchFailed, false},
        MainCase{"InANestedLoop", Where::NestedLoop, false, "KVR630UI|in a box|owned", ExitOk,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform is used unless one is already chosen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's own application object is made before gtest runs, so qApp is the object that
    // catches the handlers' exceptions.
    TApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
