// The scan of the bus from the port setup dialog, on a real start-up in a
// copy of the installed program directory, against the simulator playing
// three controllers on one line: the scan finds them, and the one chosen and
// saved is the one the panel talks to from then on.

#include "box_texts.h"
#include "capture_log.h"
#include "e2e_support.h"
#include "kvr/app/forms/editpar.h"
#include "kvr/app/forms/portsetup.h"
#include "kvr/app/forms/scandialog.h"
#include "kvr/app/forms/ui.h"
#include "kvr/app/shell/dxlnkapi.h"
#include "kvr/app/shell/program.h"
#include "kvr/app/shell/qtsinks.h"
#include "scripted_dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>

using namespace kvr;
using namespace kvr::app;

namespace {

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

class ScanDialogOnABus : public ::testing::Test {
  protected:
    void SetUp() override {
        test::clearCapturedLines();
        ::setenv("LINEDRV_DEVICE_DIR", dir_.file("dev").c_str(), 1);
        dir_.startSimulator({"--address", "3,17,200", "--firmware", "11,12,13"});
    }

    // Start-up and the forms as the program's main function makes them, the
    // user panel shown.
    void startProgram() {
        Program().StartFailed = false;
        ASSERT_TRUE(StartUp({}, dir_.path() + "/", window_, boxes_, log_));
        ProgramObjects& p = Program();
        hook_ = std::make_unique<MessageHook>(window_, *p.TickHandlers, [] {});
        hook_->install();
        editPar_ = std::make_unique<TEditParForm>(p);
        core_ = std::make_unique<TPanelCore>(CmdLineData(), *p.UIFile, protocol_, *p.Messages,
                                             *p.Log, &std::cerr);
        core_->attach(*p.Scheduler, *p.TickHandlers);
        window_.onRequestDone([this] { core_->requestDone(); });
        panel_ = std::make_unique<TUIForm>(p, *core_, &menu_, *editPar_, dialogs_);
        setup_ = std::make_unique<TSetupForm>(p);
        scan_ = std::make_unique<TScanForm>(p, protocol_, core_->exchange());
        panel_->setSetupForm(setup_.get());
        setup_->setScanForm(scan_.get());
        panel_->show();
        SetActiveForm(panel_.get());
    }

    void TearDown() override {
        if (hook_) qApp->removeEventFilter(hook_.get());
        ExitRoutine();
        scan_.reset();
        setup_.reset();
        panel_.reset();
        core_.reset();
        editPar_.reset();
        hook_.reset();
        QCoreApplication::removePostedEvents(&window_);
        SetActiveForm(nullptr);
        ::unsetenv("LINEDRV_DEVICE_DIR");
    }

    std::string label(const char* name) {
        return panel_->findChild<QLabel*>(name)->text().toStdString();
    }
    void click(QWidget* form, const char* name) {
        QTest::mouseClick(form->findChild<QPushButton*>(name), Qt::LeftButton);
    }

    e2e::ProgramDir dir_;
    ApplicationWindow window_;
    kvr::test::BoxTexts boxes_;
    JotBoxLog log_;
    DxLnkApi protocol_;
    test::ScriptedDialogs dialogs_;
    QWidget menu_;
    std::unique_ptr<MessageHook> hook_;
    std::unique_ptr<TEditParForm> editPar_;
    std::unique_ptr<TPanelCore> core_;
    std::unique_ptr<TUIForm> panel_;
    std::unique_ptr<TSetupForm> setup_;
    std::unique_ptr<TScanForm> scan_;
};

TEST_F(ScanDialogOnABus, FindsTheThreeControllersAndThePanelTalksToTheOneSaved) {
    startProgram();
    QTest::qWait(500);
    EXPECT_EQ(label("StAddressInUse"), "INDIRIZZO 1");
    EXPECT_FALSE(core_->exchange().valuesCurrent()) << "no controller has address 1";

    click(panel_.get(), "ComSetup");
    ASSERT_TRUE(setup_->isVisible());
    scan_->findChild<QLineEdit*>("LEAddresses")->setText("0-20,195-205");
    click(setup_.get(), "BScan");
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
    click(scan_.get(), "BSaveAddress");
    EXPECT_FALSE(scan_->isVisible());
    click(setup_.get(), "BExit");
    ASSERT_TRUE(QTest::qWaitFor([&] { return label("StNetAddress") == "17"; }, 10000));
    EXPECT_EQ(label("StFWVersion"), "1.2");
    EXPECT_EQ(label("StAddressInUse"), "INDIRIZZO 17");
    EXPECT_TRUE(QTest::qWaitFor([&] { return core_->exchange().valuesCurrent(); }, 10000));
    EXPECT_NE(simdriver::readFile(dir_.file("IN/KVR630UI.ini")).find("PAddr=17\r\n"),
              std::string::npos);
    EXPECT_TRUE(boxes_.boxes.empty());
}

} // namespace
