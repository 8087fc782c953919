// Binding a COM number to an adapter from the port setup dialog, on a real
// start-up in a copy of the installed program directory: the simulator's
// pseudo-terminal is the adapter that the catalogue lists, and the line to it
// comes up once SAVE has linked it, with no setting changed.

#include "box_texts.h"
#include "capture_log.h"
#include "e2e_support.h"
#include "kvr/app/core/panelcore.h"
#include "kvr/app/forms/portsetup.h"
#include "kvr/app/forms/wiring.h"
#include "kvr/app/shell/program.h"
#include "kvr/app/shell/qtsinks.h"
#include "scripted_dialogs.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>

using namespace kvr;
using namespace kvr::app;

namespace {

namespace fs = std::filesystem;

class AdapterBinding : public ::testing::Test {
  protected:
    // Before any thread of the program starts: the serial line library looks
    // for COMn in this program directory.
    void SetUp() override {
        test::clearCapturedLines();
        ::unsetenv("LINEDRV_DEVICE_DIR");
        ::setenv("KVR630_HOME", dir_.path().c_str(), 1);
    }

    void startProgram() {
        Program().StartFailed = false;
        WiringOptions options;
        options.terminate = [] {};
        options.devices = &catalogue_;
        program_ =
            std::make_unique<ProgramWiring>(window_, boxes_, log_, dialogs_, std::move(options));
        ASSERT_TRUE(program_->start({}, dir_.path() + "/"));
        core_ = program_->core();
        setup_ = program_->setup();
    }

    void TearDown() override {
        ExitRoutine();
        program_.reset();
        QCoreApplication::removePostedEvents(&window_);
        ::unsetenv("KVR630_HOME");
    }

    e2e::ProgramDir dir_;
    FixedCatalogue catalogue_;
    ApplicationWindow window_;
    kvr::test::BoxTexts boxes_;
    JotBoxLog log_;
    test::ScriptedDialogs dialogs_;
    // The program as its main function puts it together, and its parts.
    std::unique_ptr<ProgramWiring> program_;
    TPanelCore* core_ = nullptr;
    TSetupForm* setup_ = nullptr;
};

TEST_F(AdapterBinding, SaveWithTheSimulatorChosenLinksComOneToItAndTheLineComesUp) {
    simdriver::SimProcess sim({"--ui", dir_.file("DATA/UI.csv"), "--drift-ms", "0"});
    catalogue_.set(
        {{"/dev/ttyUSB9", "", "Prolific", "USB-Serial Controller", "", 0x067b, 0x2303, "pl2303"},
         {sim.slavePath(), "", "KVR630", "simulator", "SIM1", 0, 0, ""}});
    fs::create_directories(dir_.file("dev"));
    fs::create_symlink(dir_.file("unplugged-adapter"), dir_.file("dev/COM1"));
    startProgram();
    QTest::qWait(1500);
    ASSERT_FALSE(core_->exchange().valuesCurrent()) << "COM1 leads nowhere yet";

    setup_->show();
    auto* devices = setup_->findChild<QComboBox*>("CBDevice");
    ASSERT_EQ(devices->count(), 3);
    devices->setCurrentIndex(2);
    QTest::mouseClick(setup_->findChild<QPushButton*>("BSave"), Qt::LeftButton);
    EXPECT_FALSE(setup_->isVisible());
    EXPECT_EQ(fs::read_symlink(dir_.file("dev/COM1")), sim.slavePath());

    EXPECT_TRUE(QTest::qWaitFor([&] { return core_->exchange().valuesCurrent(); }, 10000));
    const auto lines = test::capturedLines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Port:[1] Baud:[9600] Par:[2] Bits:[8] Stop:[2]"),
        lines.end());
    EXPECT_TRUE(boxes_.boxes.empty());
}

} // namespace
