// The operator program's forms on a real start-up, in a copy of the installed
// program directory, against the simulator: what the operator does in the
// user panel and the port setup dialog reaches the controller.

#include "box_texts.h"
#include "capture_log.h"
#include "e2e_support.h"
#include "kvr/app/forms/loadpreview.h"
#include "kvr/app/forms/menu.h"
#include "kvr/app/forms/panelbar.h"
#include "kvr/app/forms/portsetup.h"
#include "kvr/app/forms/scandialog.h"
#include "kvr/app/forms/ui.h"
#include "kvr/app/forms/wiring.h"
#include "kvr/app/shell/program.h"
#include "kvr/app/shell/qtsinks.h"
#include "scripted_dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <sstream>

using namespace kvr;
using namespace kvr::app;

namespace {

using namespace std::chrono_literals;

// The value the simulator holds for a variable, or nothing.
std::optional<int> stateValue(const std::string& path, char type, int address) {
    std::istringstream in(simdriver::readFile(path));
    char t;
    int a, v;
    while (in >> t >> a >> v)
        if (t == type && a == address) return v;
    return std::nullopt;
}

class PanelAgainstSimulator : public ::testing::Test {
  protected:
    void SetUp() override {
        test::clearCapturedLines();
        ::setenv("LINEDRV_DEVICE_DIR", dir_.file("dev").c_str(), 1);
        dir_.startSimulator(simulatorOptions());
    }
    virtual std::vector<std::string> simulatorOptions() const { return {}; }

    // Start-up and the forms as the program's main function makes them; then
    // the menu opens the user panel.
    void startProgram() {
        Program().StartFailed = false;
        program_ =
            std::make_unique<ProgramWiring>(window_, boxes_, log_, dialogs_, WiringOptions{[] {}});
        ASSERT_TRUE(program_->start({}, dir_.path() + "/"));
        menu_ = program_->menu();
        core_ = program_->core();
        panel_ = program_->panel();
        setup_ = program_->setup();
        QTest::keyClick(menu_, Qt::Key_F3);
        ASSERT_TRUE(panel_->isVisible());
    }

    void TearDown() override {
        ExitRoutine();
        program_.reset();
        QCoreApplication::removePostedEvents(&window_);
        SetActiveForm(nullptr);
    }

    QString label(const char* name) { return panel_->findChild<QLabel*>(name)->text(); }
    void click(QWidget* parent, const char* name) {
        QTest::mouseClick(parent->findChild<QPushButton*>(name), Qt::LeftButton);
    }

    e2e::ProgramDir dir_;
    ApplicationWindow window_;
    kvr::test::BoxTexts boxes_;
    JotBoxLog log_;
    test::ScriptedDialogs dialogs_;
    // The program as its main function puts it together, and its parts.
    std::unique_ptr<ProgramWiring> program_;
    TMenuForm* menu_ = nullptr;
    TPanelCore* core_ = nullptr;
    TUIForm* panel_ = nullptr;
    TSetupForm* setup_ = nullptr;
};

TEST_F(PanelAgainstSimulator, AValueEditedInThePanelReachesTheController) {
    startProgram();
    ASSERT_TRUE(QTest::qWaitFor([&] { return label("StFWVersion") == "2.3"; }, 10000));
    const std::string state = dir_.file(e2e::ProgramDir::stateFile());
    ASSERT_NE(stateValue(state, 'A', 61), std::optional<int>(75));

    // "Soglia antigelo" (analog, address 61, one decimal), the third global parameter.
    PanelGrid& global = panel_->grid(7);
    dialogs_.answer = "7,5";
    QTest::mouseClick(global.viewport(), Qt::RightButton, {},
                      QPoint(20, global.rowViewportPosition(2) + 8));
    ASSERT_EQ(dialogs_.edits, 1);
    EXPECT_EQ(dialogs_.offeredLabel.trimmed(), "Soglia antigelo");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return stateValue(state, 'A', 61) == std::optional<int>(75); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel_->tables().writeFlag('A', 61); }, 10000));
    EXPECT_EQ(panel_->tables().shown('A', 61), 75);
    EXPECT_TRUE(boxes_.boxes.empty());
}

// The simulator's values of the parameter rows (windows 3 to 7).
std::map<std::pair<char, int>, std::optional<int>> parameterState(const std::string& path) {
    std::map<std::pair<char, int>, std::optional<int>> values;
    for (const TUIWinDefRow& row : Program().UIFile->rows())
        if (isParameterRow(row))
            values[{row.type, row.address}] = stateValue(path, row.type, row.address);
    return values;
}

TEST_F(PanelAgainstSimulator, ALoadOfAPartialFileWritesOnlyTheRowsItNames) {
    startProgram();
    ASSERT_TRUE(QTest::qWaitFor([&] { return label("StFWVersion") == "2.3"; }, 10000));
    const std::string state = dir_.file(e2e::ProgramDir::stateFile());
    auto before = parameterState(state);
    ASSERT_NE(before.at({'A', 61}), std::optional<int>(75));

    simdriver::writeFile(dir_.file("USR/part.cfg"),
                         "[COMMON]\r\nSoglia antigelo         7.5 degC\r\n");
    dialogs_.openPath = QString::fromStdString(dir_.file("USR/part.cfg"));
    dialogs_.previewAnswer = LoadChoice::WriteDifferences;
    click(panel_, "BLoad");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return stateValue(state, 'A', 61) == std::optional<int>(75); }, 10000));
    QTest::qWait(500); // room for any further write to show
    before[{'A', 61}] = 75;
    EXPECT_EQ(parameterState(state), before);
    EXPECT_TRUE(boxes_.boxes.empty());
}

// The controller keeps its antifreeze threshold at 5.0 at most.
class PanelWithALimit : public PanelAgainstSimulator {
  protected:
    std::vector<std::string> simulatorOptions() const override { return {"--clamp", "A61=0..50"}; }
};

// LOAD writes the two rows that differ; the controller acknowledges both and
// keeps one at its limit: that row is marked in its grid and named.
TEST_F(PanelWithALimit, ALoadTellsWhichRowDidNotTake) {
    startProgram();
    ASSERT_TRUE(QTest::qWaitFor([&] { return label("StFWVersion") == "2.3"; }, 10000));
    const std::string state = dir_.file(e2e::ProgramDir::stateFile());
    auto before = parameterState(state);
    const int alarm = before.at({'A', 62}).value() + 10;
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel_->tables().wasReceived('A', 62); }, 10000));

    char alarmLine[64];
    std::snprintf(alarmLine, sizeof alarmLine, "%-20s%7.1f degC\r\n", "Temp. allarme",
                  alarm / 10.0);
    simdriver::writeFile(dir_.file("USR/plant.cfg"),
                         "[COMMON]\r\nSoglia antigelo         7.5 degC\r\n" +
                             std::string(alarmLine));
    dialogs_.openPath = QString::fromStdString(dir_.file("USR/plant.cfg"));
    dialogs_.previewAnswer = LoadChoice::WriteDifferences;
    click(panel_, "BLoad");
    ASSERT_EQ(dialogs_.previewRows.size(), 2u);
    EXPECT_EQ(dialogs_.previewRows[0].mark, PreviewMark::Differs);
    EXPECT_EQ(dialogs_.previewRows[1].mark, PreviewMark::Differs);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes_.boxes.empty(); }, 15000));
    EXPECT_EQ(boxes_.boxes.front(),
              "ATTENZIONE|VALORI NON PRESI DAL CONTROLLORE: [COMMON] Soglia antigelo: INVIATO 7.5, "
              "RILETTO 5.0");
    before[{'A', 61}] = 50;
    before[{'A', 62}] = alarm;
    EXPECT_EQ(parameterState(state), before);
    const PanelGridModel& global = panel_->grid(7).gridModel();
    EXPECT_EQ(global.data(global.index(2, 1), Qt::BackgroundRole).value<QColor>(), NotTakenColour);
    EXPECT_NE(global.data(global.index(3, 1), Qt::BackgroundRole).value<QColor>(), NotTakenColour);
}

// Seconds of the day of each frame the simulator traced, with its direction.
std::vector<std::pair<double, bool>> tracedFrames(const std::string& path) {
    std::vector<std::pair<double, bool>> frames;
    std::istringstream in(simdriver::readFile(path));
    for (std::string line; std::getline(in, line);) {
        int h = 0, m = 0;
        double s = 0;
        char dir[3] = {};
        if (std::sscanf(line.c_str(), "%d:%d:%lf %2s", &h, &m, &s, dir) == 4 &&
            (std::string(dir) == "RX" || std::string(dir) == "TX"))
            frames.emplace_back(h * 3600 + m * 60 + s, std::string(dir) == "RX");
    }
    return frames;
}

// The timing thread sleeps between its posts; the completion of a request
// wakes it, so the next request follows each answer at once, never a tick
// later.
TEST_F(PanelAgainstSimulator, EachAnswerIsFollowedByTheNextRequestAtOnce) {
    startProgram();
    ASSERT_TRUE(QTest::qWaitFor([&] { return label("StFWVersion") == "2.3"; }, 10000));
    QTest::qWait(1500);
    const auto frames = tracedFrames(dir_.file("sim.err"));
    std::vector<double> gaps;
    for (std::size_t i = 1; i < frames.size(); ++i)
        if (!frames[i - 1].second && frames[i].second)
            gaps.push_back(frames[i].first - frames[i - 1].first);
    ASSERT_GE(gaps.size(), 50u);
    std::sort(gaps.begin(), gaps.end());
    EXPECT_LT(gaps[gaps.size() / 2], 0.020) << "median from an answer to the next request";
    const auto tickLate =
        std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 0.25; });
    EXPECT_LE(tickLate, 1) << "a missed wake-up waits for the next tick, 300 ms";
}

TEST_F(PanelAgainstSimulator, ThePortSetupSwitchesTheLineToAnotherPort) {
    dir_.startSimulator({"--firmware", "45"}, 3);
    startProgram();
    ASSERT_TRUE(QTest::qWaitFor([&] { return label("StFWVersion") == "2.3"; }, 10000));

    click(panel_, "ComSetup");
    ASSERT_TRUE(QTest::qWaitForWindowActive(setup_));
    setup_->findChild<QComboBox*>("CBPort")->setCurrentIndex(2);
    click(setup_, "BSave");
    EXPECT_FALSE(setup_->isVisible());
    EXPECT_NE(simdriver::readFile(dir_.file("IN/KVR630UI.ini")).find("Com=3\r\n"),
              std::string::npos);

    // READ starts the cycle again with the version request, now on COM3.
    click(panel_, "BRead");
    EXPECT_TRUE(QTest::qWaitFor([&] { return label("StFWVersion") == "4.5"; }, 10000));
    const auto lines = test::capturedLines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Port:[3] Baud:[9600] Par:[2] Bits:[8] Stop:[2]"),
        lines.end());
}

// The simulator's port vanishes for three seconds once polling runs.
class PanelAcrossAnOutage : public PanelAgainstSimulator {
  protected:
    std::vector<std::string> simulatorOptions() const override {
        return {"--fault", "vanish:nth=40,ms=3000"};
    }
    QString status() { return panel_->findChild<PanelBar*>("SBMonitor")->text(2); }
    // The look of the value of the third global parameter.
    QColor valueColour() {
        const PanelGridModel& model = panel_->grid(7).gridModel();
        return model.data(model.index(2, 1), Qt::ForegroundRole).value<QColor>();
    }
};

// While the port is gone the panel says so and dims its values; a value
// edited meanwhile keeps its write flag and reaches the controller once the
// port is back.
TEST_F(PanelAcrossAnOutage, SaysThePortIsGoneAndWritesTheEditOnItsReturn) {
    startProgram();
    ASSERT_TRUE(QTest::qWaitFor([&] { return label("StFWVersion") == "2.3"; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return status() == "COM1: DISPOSITIVO SCOLLEGATO - IN ATTESA DELLA PORTA"; }, 10000))
        << status().toStdString();
    EXPECT_FALSE(panel_->exchange().valuesCurrent());
    EXPECT_TRUE(QTest::qWaitFor([&] { return valueColour() != QColor(Qt::black); }, 1000))
        << "values that are not current are dimmed";

    const std::string state = dir_.file(e2e::ProgramDir::stateFile());
    PanelGrid& global = panel_->grid(7);
    dialogs_.answer = "7,5";
    QTest::mouseClick(global.viewport(), Qt::RightButton, {},
                      QPoint(20, global.rowViewportPosition(2) + 8));
    ASSERT_EQ(dialogs_.edits, 1);
    EXPECT_TRUE(panel_->tables().writeFlag('A', 61));
    // The scripted dialog closes before its activation is delivered, which
    // then leaves it the active form; an operator's dialog is active first.
    QTest::qWait(50);
    SetActiveForm(panel_);

    ASSERT_TRUE(dir_.simulator().waitFor("ready", std::chrono::milliseconds(6000)));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return stateValue(state, 'A', 61) == std::optional<int>(75); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel_->tables().writeFlag('A', 61); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel_->exchange().valuesCurrent(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return valueColour() == QColor(Qt::black); }, 2000))
        << "live values are black again";
    EXPECT_TRUE(boxes_.boxes.empty());
}

// The request frames the simulator traced from the first version request to
// the last: the scan's, and whatever else came in between.
std::vector<std::string> scanWindow(const std::string& trace) {
    std::vector<std::string> requests;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);)
        if (line.find(" RX 02 ") != std::string::npos &&
            (!requests.empty() || line.find(" 3F 03 ") != std::string::npos))
            requests.push_back(line);
    while (!requests.empty() && requests.back().find(" 3F 03 ") == std::string::npos)
        requests.pop_back();
    return requests;
}

// The scan of the bus from the port setup dialog, against the simulator
// playing three controllers on one line: the scan finds them, and the one
// chosen and saved is the one the panel talks to from then on.
class ScanDialogOnABus : public PanelAgainstSimulator {
  protected:
    std::vector<std::string> simulatorOptions() const override {
        return {"--address", "3,17,200", "--firmware", "11,12,13"};
    }
    void startProgram() {
        PanelAgainstSimulator::startProgram();
        scan_ = program_->scanForm();
    }

    TScanForm* scan_ = nullptr;
};

TEST_F(ScanDialogOnABus, FindsTheThreeControllersAndThePanelTalksToTheOneSaved) {
    startProgram();
    QTest::qWait(500);
    EXPECT_EQ(label("StAddressInUse").toStdString(), "INDIRIZZO 1");
    EXPECT_FALSE(core_->exchange().valuesCurrent()) << "no controller has address 1";

    click(panel_, "ComSetup");
    ASSERT_TRUE(setup_->isVisible());
    scan_->findChild<QLineEdit*>("LEAddresses")->setText("0-20,195-205");
    click(setup_, "BScan");
    ASSERT_TRUE(scan_->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !scan_->scanning(); }, 30000));
    // 21 + 11 addresses, one version request each, and no poll of the panel
    // in between.
    const std::vector<std::string> requests = scanWindow(simdriver::readFile(dir_.file("sim.err")));
    EXPECT_EQ(requests.size(), 32u);
    for (const std::string& request : requests)
        EXPECT_NE(request.find(" 3F 03 "), std::string::npos) << request;
    EXPECT_EQ(scan_->foundAddresses(), (std::vector<int>{3, 17, 200}));
    auto* table = scan_->findChild<QTableWidget*>("TFound");
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(2, 2)->text().toStdString(), "1.3") << "the firmware of 200";

    table->selectRow(1);
    click(scan_, "BSaveAddress");
    EXPECT_FALSE(scan_->isVisible());
    click(setup_, "BExit");
    ASSERT_TRUE(QTest::qWaitFor([&] { return label("StNetAddress") == "17"; }, 10000));
    EXPECT_EQ(label("StFWVersion").toStdString(), "1.2");
    EXPECT_EQ(label("StAddressInUse").toStdString(), "INDIRIZZO 17");
    EXPECT_TRUE(QTest::qWaitFor([&] { return core_->exchange().valuesCurrent(); }, 10000));
    EXPECT_NE(simdriver::readFile(dir_.file("IN/KVR630UI.ini")).find("PAddr=17\r\n"),
              std::string::npos);
    EXPECT_TRUE(boxes_.boxes.empty());
}

} // namespace
