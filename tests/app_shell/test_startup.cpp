// The start-up and exit routines against a capturing log service and a real
// protocol server whose port does not exist.

#include "box_texts.h"
#include "capture_log.h"
#include "kvr/app/core/panelcore.h"
#include "kvr/app/shell/dxlnkapi.h"
#include "kvr/app/shell/program.h"
#include "kvr/app/shell/qtsinks.h"
#include "simprocess.h"

#include <QApplication>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

using namespace kvr::app;
namespace fs = std::filesystem;

namespace {

// Each test works on a fresh copy of the example program folder in a temporary directory.
class StartUpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The capturing log service keeps its lines and calls across tests, so they are cleared
        // first; the device folder points to a path inside the temporary directory.
        kvr::test::clearCapturedLines();
        ::setenv("LINEDRV_DEVICE_DIR", dir_.file("nodev").c_str(), 1);
        fs::copy(KVR_EXAMPLES, dir_.path(), fs::copy_options::recursive);
        // Program() is shared state that keeps StartFailed from one test to the next, so it is
        // reset here.
        Program().StartFailed = false;
    }
    // StartUp expects the folder with a trailing slash, which is why the expected box texts join
    // it directly to "IN/appstr.cfg".
    std::string programDir() const { return dir_.path() + "/"; }
    std::size_t position(const std::vector<std::string>& lines, const std::string& line) {
        // An absent line gives lines.size(), so an order check fails when the earlier line is
        // missing.
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    }

    kvr::simdriver::TempDir dir_;
    ApplicationWindow window_;
    kvr::test::BoxTexts boxes_;
    JotBoxLog log_;
};

TEST_F(StartUpTest, AMissingStringTableStopsAtOnceButTheExitCallsAreMade) {
    fs::remove(dir_.file("IN/appstr.cfg"));
    // Without the string table StartUp fails before any log service call, yet ExitRoutine still
    // ends, destroys and unsubscribes it.
    EXPECT_FALSE(StartUp({}, programDir(), window_, boxes_, log_));
    // Each recorded box is a single string with its parts joined by '|'.
    EXPECT_EQ(boxes_.boxes, std::vector<std::string>{"FATAL ERROR|FILE NOT EXISTS: " +
                                                     programDir() + "IN/appstr.cfg|owned"});
    EXPECT_TRUE(kvr::test::capturedCalls().empty());
    ExitRoutine();
    EXPECT_EQ(kvr::test::capturedCalls(),
              (std::vector<std::string>{"_JOTBOXEnd", "_JOTBOXDestroy", "_JOTBOXUnsubscribe"}));
    EXPECT_EQ(
        kvr::test::capturedLines(),
        (std::vector<std::string>{"PROTOCOL END", "PROTOCOL DESTROY", "PROTOCOL UNSUBSCRIBE"}));
    EXPECT_EQ(ExitCode(), ExitStartFailed);
}

TEST_F(StartUpTest, AFullStartUpOpensEverythingInOrderAndTheExitClosesIt) {
    // ASSERT, since the rest of the test reads the state of a started program.
    ASSERT_TRUE(StartUp({}, programDir(), window_, boxes_, log_));
    EXPECT_TRUE(boxes_.boxes.empty());
    EXPECT_EQ(kvr::test::capturedCalls(),
              (std::vector<std::string>{"_JOTBOXSubscribe", "_JOTBOXCreate", "_JOTBOXEnDisReq"}));
    const auto lines = kvr::test::capturedLines();
    const std::vector<std::string> order = {
        "UI ROW DEFINITIONS", "DXLNKSubscribe",    "DXLNKProtocolCreate", "DXLNKSetComParams",
        "DXLNKSetConfig",     "DXLNKResetDLLStat", "DXLNKProtocolBegin",  "BEGIN APPLICATION"};
    // Comparing each adjacent pair proves the order of the whole sequence; the streamed name tells
    // which step came too early or is missing.
    for (std::size_t i = 1; i < order.size(); ++i)
        EXPECT_LT(position(lines, order[i - 1]), position(lines, order[i])) << order[i];
    // The pair checks only prove order; this proves that the last line was written.
    EXPECT_LT(position(lines, "BEGIN APPLICATION"), lines.size());

    ExitRoutine();
    const auto all = kvr::test::capturedLines();
    // Each log line of the exit comes before its matching protocol server call.
    const std::vector<std::string> exitOrder = {"PROTOCOL END",         "DXLNKProtocolEnd",
                                                "PROTOCOL DESTROY",     "DXLNKProtocolDestroy",
                                                "PROTOCOL UNSUBSCRIBE", "DXLNKUnsubscribe"};
    for (std::size_t i = 1; i < exitOrder.size(); ++i)
        EXPECT_LT(position(all, exitOrder[i - 1]), position(all, exitOrder[i])) << exitOrder[i];
    EXPECT_EQ(ExitCode(), ExitOk);
}

TEST_F(StartUpTest, AMissingUIDefinitionIsReportedAndTheProtocolServerStillStarts) {
    fs::remove(dir_.file("DATA/UI.csv"));
    // A missing UI definition fails the start only after the protocol server has begun, so the
    // exit still has to close it.
    EXPECT_FALSE(StartUp({}, programDir(), window_, boxes_, log_));
    EXPECT_EQ(boxes_.boxes, std::vector<std::string>{"FATAL ERROR|FILE NOT EXISTS: " +
                                                     programDir() + "DATA/UI.csv|owned"});
    const auto lines = kvr::test::capturedLines();
    EXPECT_LT(position(lines, "DXLNKProtocolBegin"), lines.size());
    ExitRoutine();
    EXPECT_EQ(ExitCode(), ExitStartFailed);
}

// Without a display Qt's messages go to the log: those before the log
// service opens are held (up to the limit) and written when it opens.
TEST_F(StartUpTest, QtMessagesWithoutADisplayGoToTheLogAndNotToStandardError) {
    // One warning more than the limit is sent: with a limit of 3, "early 0" to "early 3" are sent,
    // 0 to 2 are held and 3 is dropped, and "late" makes four QT lines.
    sendQtMessagesToLog();
    ::testing::internal::CaptureStderr();
    for (std::size_t i = 0; i <= MaxHeldQtMessages; ++i)
        qWarning("early %zu", i);
    // Nothing reaches the log before StartUp opens the log service.
    EXPECT_TRUE(kvr::test::capturedLines().empty());
    ASSERT_TRUE(StartUp({}, programDir(), window_, boxes_, log_));
    qCritical("late");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Qt's default handler is restored before the exit routine and before later tests.
    qInstallMessageHandler(nullptr);
    ExitRoutine();

    // Neither the held nor the late messages reach standard error.
    EXPECT_EQ(err, "");
    std::vector<std::string> qt;
    for (const auto& line : kvr::test::capturedLines())
        if (line.rfind("QT ", 0) == 0) qt.push_back(line);
    ASSERT_EQ(qt.size(), MaxHeldQtMessages + 1);
    EXPECT_EQ(qt.front(), "QT warning: early 0");
    EXPECT_EQ(qt[MaxHeldQtMessages - 1],
              "QT warning: early " + std::to_string(MaxHeldQtMessages - 1));
    EXPECT_EQ(qt.back(), "QT critical: late");
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search goes on one character after each match, so overlapping matches count: "aa" in
    // "aaa" counts 2.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Warnings that do not stop the start: once on standard error at once, no
// box, and in the panel's status line once the panel core exists.
TEST_F(StartUpTest, AStartWarningGoesToStandardErrorAndToTheStatusLine) {
    // Each case spoils the program folder so that the start gives exactly one non-fatal warning;
    // only the start of its text is compared.
    const struct {
        const char* what;
        void (*prepare)(const std::string& dir);
        std::string warning; // its start
    } cases[] = {
        {"a log folder that cannot be made",
         [](const std::string& dir) {
             // A plain file named LOG stands where the log folder would be made.
             kvr::simdriver::writeFile(dir + "LOG", "a file where the log folder should be");
         },
         "LA CARTELLA DEL LOG NON E' SCRIVIBILE, IL LOG NON SARA' SCRITTO: " + programDir() +
             "LOG ("},
        {"a gateway address without a port",
         [](const std::string& dir) { fs::create_symlink("tcp://gw1", dir + "nodev/COM1"); },
         "COM1: INDIRIZZO DEL GATEWAY NON VALIDO: tcp://gw1 (MANCA LA PORTA (HOST:PORTA))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture, so the log and device folders, StartFailed and the boxes
        // are reset before each case.
        fs::remove_all(dir_.file("LOG"));
        fs::remove_all(dir_.file("nodev"));
        fs::create_directories(dir_.file("nodev"));
        c.prepare(programDir());
        Program().StartFailed = false;
        boxes_.boxes.clear();
        ::testing::internal::CaptureStderr();
        const bool started = StartUp({}, programDir(), window_, boxes_, log_);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(started);
        EXPECT_TRUE(boxes_.boxes.empty()) << boxes_.boxes.front();
        // A count of exactly 1 shows the warning is printed once and not repeated.
        EXPECT_EQ(count(err, "ATTENZIONE: " + c.warning), 1u) << err;
        ASSERT_EQ(Program().StartWarnings.size(), 1u);
        const std::string warning = Program().StartWarnings.front();
        // rfind(prefix, 0) == 0 is a starts-with test.
        EXPECT_EQ(warning.rfind(c.warning, 0), 0u) << warning;
        {
            // The block destroys core and protocol before ExitRoutine runs.
            DxLnkApi protocol;
            TPanelCore core(CmdLineData(), *Program().UIFile, protocol, boxes_, log_, nullptr);
            ShowStartWarnings(core);
            EXPECT_EQ(core.exchange().statusMessage().text, warning);
            EXPECT_EQ(core.exchange().statusMessage().severity, Severity::Warning);
        }
        ExitRoutine();
        // A start with only warnings still ends with ExitOk.
        EXPECT_EQ(ExitCode(), ExitOk);
    }
}

// A parameter that would be dropped without a word ends the start before the
// log service or the protocol server is called.
TEST_F(StartUpTest, ATimeOutWithoutAValueIsAStartError) {
    // "/T" with no value fails the start with a box before any log service call.
    EXPECT_FALSE(StartUp({"/T"}, programDir(), window_, boxes_, log_));
    EXPECT_EQ(boxes_.boxes,
              std::vector<std::string>{"FATAL ERROR|/T: PARAMETRO SENZA VALORE|owned"});
    EXPECT_TRUE(kvr::test::capturedCalls().empty());
    ExitRoutine();
    EXPECT_EQ(ExitCode(), ExitStartFailed);
}

} // namespace
