// The port setup dialog: the items it shows for the stored settings, and what
// SAVE and EXIT do with them.

#include "kvr/app/forms/portsetup.h"
#include "kvr/app/shell/program.h"
#include "support.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace kvr::app;

namespace {

constexpr const char* StoredIni = "[SERPORT]\r\nPort=1\r\nCom=1\r\nBaudRate=9600\r\nParity=E\r\n"
                                  "ByteSize=8\r\nStopBits=2\r\nPAddr=1\r\n";

TSPort port(int com, int baud, int parity, int byteSize, int stopBits) {
    TSPort p;
    p.port = 1;
    p.com = static_cast<std::uint8_t>(com);
    p.baudRate = static_cast<std::uint16_t>(baud);
    p.parity = static_cast<std::uint8_t>(parity);
    p.byteSize = static_cast<std::uint8_t>(byteSize);
    p.stopBits = static_cast<std::uint8_t>(stopBits);
    return p;
}

class SetupTest : public kvr::test::ProgramDirTest {
  protected:
    void SetUp() override {
        ProgramDirTest::SetUp();
        write("IN/KVR630UI.ini", StoredIni);
        program.Messages = &messages;
        program.AppStrings = std::make_unique<TAppStrings>(dir, AppStringsFileName);
        program.SetupFile =
            std::make_unique<TSetupFile>(*program.AppStrings, messages, dir, SetupFileName);
        program.SetupFile->read();
        form =
            std::make_unique<TSetupForm>(program, [this](const TSPort& p) { calls.push_back(p); });
    }
    TSPort& stored() { return program.SetupFile->serial; }
    QComboBox* box(const char* name) { return form->findChild<QComboBox*>(name); }
    void click(const char* name) {
        QTest::mouseClick(form->findChild<QPushButton*>(name), Qt::LeftButton);
    }

    kvr::test::CapturedMessages messages;
    ProgramObjects program;
    std::unique_ptr<TSetupForm> form;
    std::vector<TSPort> calls;
};

struct ItemsCase {
    TSPort stored;
    PortItems items;
};

TEST_F(SetupTest, TheBoxesShowTheStoredSettings) {
    const ItemsCase cases[] = {
        {port(1, 9600, 2, 8, 2), {0, 3, 2, 1, 1}},  {port(8, 1200, 0, 7, 0), {7, 0, 0, 0, 0}},
        {port(3, 2400, 1, 8, 0), {2, 1, 1, 1, 0}},  {port(2, 4800, 0, 8, 0), {1, 2, 0, 1, 0}},
        {port(2, 19200, 0, 8, 0), {1, 4, 0, 1, 0}}, {port(2, 300, 0, 8, 0), {1, 2, 0, 1, 0}},
        {port(2, 9600, 3, 8, 1), {1, 3, -1, 1, 0}}, {port(2, 9600, 4, 5, 2), {1, 3, -1, -1, 1}},
    };
    for (const auto& c : cases) {
        stored() = c.stored;
        form->show();
        EXPECT_EQ(form->items(), c.items) << int(c.stored.com) << " " << c.stored.baudRate;
        form->hide();
    }
}

TEST_F(SetupTest, TheBoxesArePickOnly) {
    for (const char* name : {"CBPort", "CBBaudRate", "CBParity", "CBByteSize", "CBStopBits"})
        EXPECT_FALSE(box(name)->isEditable()) << name;
    EXPECT_EQ(box("CBPort")->count(), 8);
    EXPECT_EQ(box("CBParity")->itemText(0), "NO PARITY");
}

TEST_F(SetupTest, SaveWithoutAChangeWritesNothingAndCallsNothing) {
    stored().baudRate = 300;
    stored().stopBits = 1;
    std::filesystem::remove(dir + "IN/KVR630UI.ini");
    form->show();
    click("BSave");
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(exists("IN/KVR630UI.ini"));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(stored(), port(1, 300, 2, 8, 1));
}

TEST_F(SetupTest, ChangingThePortWritesTheFileAndHandsTheSettingsOver) {
    form->show();
    box("CBPort")->setCurrentIndex(2);
    click("BSave");
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(calls, std::vector<TSPort>{port(3, 9600, 2, 8, 2)});
    EXPECT_NE(read("IN/KVR630UI.ini").find("Com=3\r\n"), std::string::npos);
    EXPECT_TRUE(messages.boxes.empty());
}

struct SaveCase {
    const char* what;
    TSPort before;
    TSPort after;
};

TEST_F(SetupTest, AChangeStoresWhatTheBoxesShow) {
    const SaveCase cases[] = {
        {"rate not in the list", port(1, 300, 2, 8, 2), port(3, 4800, 2, 8, 2)},
        {"one and a half stop bits", port(1, 9600, 2, 8, 1), port(3, 9600, 2, 8, 0)},
        {"mark parity", port(1, 9600, 3, 8, 2), port(3, 9600, 3, 8, 2)},
        {"byte size 5", port(1, 9600, 2, 5, 2), port(3, 9600, 2, 5, 2)},
    };
    for (const auto& c : cases) {
        stored() = c.before;
        calls.clear();
        form->show();
        box("CBPort")->setCurrentIndex(2);
        click("BSave");
        EXPECT_EQ(stored(), c.after) << c.what;
        EXPECT_EQ(calls, std::vector<TSPort>{c.after}) << c.what;
    }
}

TEST_F(SetupTest, ExitAfterChangesKeepsTheStoredSettings) {
    form->show();
    box("CBPort")->setCurrentIndex(4);
    box("CBBaudRate")->setCurrentIndex(0);
    click("BExit");
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->items(), (PortItems{0, 3, 2, 1, 1}));
    form->show();
    EXPECT_EQ(form->items(), (PortItems{0, 3, 2, 1, 1}));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(stored(), port(1, 9600, 2, 8, 2));
}

} // namespace
