// LOAD's preview on the offscreen platform: the rows of a file beside the
// controller's values, what each button writes, and the rows that did not
// take marked in the grids and named.

#include "forms_fixture.h"
#include "kvr/app/forms/grid.h"
#include "kvr/app/forms/loadpreview.h"
#include "rows.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace kvr::app;
using kvr::test::Box;
using kvr::test::FormsTest;
using Row = kvr::test::ScriptedDialogs::PreviewRow;

namespace {

std::string line(const std::string& name, const std::string& value, const std::string& units) {
    return kvr::test::padded(name, 20) + kvr::test::padded(value, 7) + " " +
           kvr::test::padded(units, 11) + "\r\n";
}

// Setpoint as the controller holds it, Band and Limit at other values, Delay
// never sent by the controller.
class LoadPreviewTest : public FormsTest {
  protected:
    void SetUp() override {
        FormsTest::SetUp();
        write("USR/plant.cfg", "[HEAT]\r\n" + line("Setpoint", "   12.5", "degC") +
                                   line("Band", "   0.50", "degC") + "[COMMON]\r\n" +
                                   line("Limit", "   1.50", "bar") + line("Delay", "      7", "s"));
        dialogs.openPath = QString::fromStdString(dir + "USR/plant.cfg");
        for (auto [type, address, value] : std::vector<std::tuple<char, int, std::int16_t>>{
                 {'A', 21, 125}, {'A', 22, 40}, {'A', 61, 100}})
            receive(type, address, value);
    }
    void load(LoadChoice answer) {
        dialogs.previewAnswer = answer;
        QTest::mouseClick(child<QPushButton>("BLoad"), Qt::LeftButton);
    }
    // The grid row's look, as the panel draws it.
    QColor background(int window, int position) {
        PanelGrid& grid = panel->grid(window);
        return grid.model()->index(position, 1).data(Qt::BackgroundRole).value<QColor>();
    }
    bool pending(char type, int address) { return panel->tables().writeFlag(type, address); }
};

TEST_F(LoadPreviewTest, ShowsEveryRowBesideTheControllerAndMarksThoseThatDiffer) {
    load(LoadChoice::Cancel);
    ASSERT_EQ(dialogs.previews, 1);
    EXPECT_EQ(dialogs.previewRows,
              (std::vector<Row>{{"HEAT|Setpoint|12.5|12.5|degC", PreviewMark::Same},
                                {"HEAT|Band|0.50|0.40|degC", PreviewMark::Differs},
                                {"COMMON|Limit|1.50|1.00|bar", PreviewMark::Differs},
                                {"COMMON|Delay|7|NON RICEVUTO|s", PreviewMark::NotReceived}}));
    EXPECT_EQ(dialogs.previewSummary,
              "RIGHE CONFRONTATE 4, DIVERSE 2, NON PRESENTI NEL CONTROLLORE 1");
    EXPECT_TRUE(dialogs.loadAllOffered) << "Delay was never received";
    EXPECT_TRUE(dialogs.writeEnabled);
}

// CANCEL writes nothing; WRITE DIFFERENCES only the rows the controller
// holds at another value; LOAD ALL every row of the file, as LOAD without a
// comparison.
struct PreviewAnswerCase {
    const char* name;
    LoadChoice answer;
    std::vector<std::pair<char, int>> pending;
    bool writeRequested;
};

void PrintTo(const PreviewAnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class PreviewAnswers : public LoadPreviewTest,
                       public ::testing::WithParamInterface<PreviewAnswerCase> {};

TEST_P(PreviewAnswers, WriteWhatTheOperatorChose) {
    const PreviewAnswerCase& c = GetParam();
    load(c.answer);
    std::vector<std::pair<char, int>> flagged;
    for (auto [type, address] : std::vector<std::pair<char, int>>{
             {'A', 21}, {'A', 22}, {'A', 61}, {'I', 22}, {'I', 20}, {'I', 21}, {'I', 31}})
        if (pending(type, address)) flagged.push_back({type, address});
    EXPECT_EQ(flagged, c.pending);
    EXPECT_EQ(panel->exchange().writeRequested(), c.writeRequested);
    for (auto [type, address] : c.pending)
        EXPECT_EQ(panel->tables().pending(type, address), panel->tables().shown(type, address));
    if (c.answer == LoadChoice::Cancel) {
        EXPECT_EQ(panel->tables().shown('A', 22), 40);
        EXPECT_EQ(panel->tables().shown('A', 61), 100);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Load, PreviewAnswers,
    ::testing::Values(
        PreviewAnswerCase{"Cancel", LoadChoice::Cancel, {}, false},
        PreviewAnswerCase{
            "WriteDifferences", LoadChoice::WriteDifferences, {{'A', 22}, {'A', 61}}, true},
        PreviewAnswerCase{
            "LoadAll", LoadChoice::LoadAll, {{'A', 21}, {'A', 22}, {'A', 61}, {'I', 22}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The controller acknowledges Limit 1.50 and keeps 1.20: the row is marked in
// its grid and named in a box; Band took and is not marked.
TEST_F(LoadPreviewTest, ARowThatDidNotTakeIsMarkedAndNamed) {
    load(LoadChoice::WriteDifferences);
    ASSERT_NE(panel->loadCheck(), nullptr);
    // The exchange machine's acknowledgements.
    panel->tables().clearWriteFlag('A', 22);
    panel->tables().clearWriteFlag('A', 61);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return panel->loadCheck()->phase() == TLoadCheck::Phase::ReadingBack; }, 2000));
    EXPECT_TRUE(messages.boxes.empty());
    panel->tables().storeReceived('A', 22, 50);
    panel->tables().storeReceived('A', 61, 120);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.boxes.empty(); }, 2000));
    EXPECT_EQ(messages.boxes,
              (std::vector<Box>{{"ATTENZIONE",
                                 "VALORI NON PRESI DAL CONTROLLORE: [COMMON] Limit: INVIATO 1.50, "
                                 "RILETTO 1.20",
                                 false}}));
    EXPECT_EQ(panel->exchange().statusMessage().text,
              "LOAD: RIGHE INVARIATE 1, SCRITTE 1, NON RIUSCITE 1");
    EXPECT_EQ(background(7, 2), NotTakenColour) << "Limit";
    EXPECT_NE(background(3, 1), NotTakenColour) << "Band";
    EXPECT_NE(background(7, 3), NotTakenColour) << "Delay";

    // An edit of the row takes the mark away.
    dialogs.answer = "1.2";
    rightClick(7, 2);
    EXPECT_NE(background(7, 2), NotTakenColour);
}

// With every row received and none differing, there is nothing to write and
// nothing else to offer: CANCEL is the way out.
TEST_F(LoadPreviewTest, AFileTheControllerHoldsOffersNothingToWrite) {
    receive('A', 22, 50);
    receive('A', 61, 150);
    receive('I', 22, 7);
    load(LoadChoice::WriteDifferences);
    EXPECT_FALSE(dialogs.writeEnabled);
    EXPECT_FALSE(dialogs.loadAllOffered);
    EXPECT_EQ(dialogs.previewSummary,
              "RIGHE CONFRONTATE 4, DIVERSE 0, NON PRESENTI NEL CONTROLLORE 0");
    EXPECT_FALSE(panel->exchange().writeRequested());
    EXPECT_FALSE(pending('A', 22));
}

} // namespace
