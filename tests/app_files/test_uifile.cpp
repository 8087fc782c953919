// The UI definition file: fixed columns, sections, duplicate warnings and the
// row dump.
#include "kvr/app/uifile.h"
#include "rows.h"
#include "support.h"

#include <gtest/gtest.h>

using namespace kvr::app;
using kvr::test::Box;
using kvr::test::uiRow;

// Tests TUIFile, which reads a UI definition file from the data folder into fixed-column rows,
// mode names and type names. It warns through message boxes about unreadable rows and repeated
// type/address pairs, dumps its rows to the log, and hands rows out by name once each until the
// matched flags are cleared. Rows are built with uiRow so that each column sits in place, and the
// fixture writes the file, loads it and expects success.
struct RowCase {
    std::string line;
    TUIWinDefRow row;
};

TEST(UIRow, ReadsTheFixedColumns) {
    auto row = [](std::string name, std::string units, int dec, int win, int mask, char type,
                  int address) {
        return TUIWinDefRow{name,
                            units,
                            std::uint8_t(dec),
                            std::uint8_t(win),
                            std::uint8_t(mask),
                            type,
                            std::uint8_t(address),
                            false};
    };
    const std::string name = "Setpoint            ";
    const std::string degC = std::string("\xb0") + "C";
    const std::string units = degC + "         ";
    // Name and units keep their padding to 20 and 11 characters. Number columns are cut to a byte,
    // so address 300 gives 44 and mask -1 gives 255. A leading space (" 2") or letters after the
    // digits ("3x", "abc", decimals 'x') read 0, while a number followed by a space and more text
    // keeps the number ("7 9", "12 ; note"). A short line leaves the later columns empty or zero,
    // and a 21-character line puts its last character into the units.
    const RowCase cases[] = {
        {uiRow("Setpoint", degC, '1', "3", "15", 'A', "12"), row(name, units, 1, 3, 15, 'A', 12)},
        {uiRow("Setpoint", degC, '0', "12", "1", 'I', "7"), row(name, units, 0, 12, 1, 'I', 7)},
        {uiRow("Setpoint", degC, '0', " 2", "1", 'I', "7"), row(name, units, 0, 0, 1, 'I', 7)},
        {uiRow("Setpoint", degC, 'x', "3", "7 9", 'D', "300"), row(name, units, 0, 3, 7, 'D', 44)},
        {uiRow("Setpoint", degC, '9', "3", "-1", 'A', "12 ; note"),
         row(name, units, 9, 3, 255, 'A', 12)},
        {uiRow("Setpoint", degC, '2', "3x", "", 'A', "abc"), row(name, units, 2, 0, 0, 'A', 0)},
        {uiRow("Setpoint", degC, '2', "3", "1", 'A', "").substr(0, 43),
         row(name, units, 2, 3, 1, 0, 0)},
        {"Short name", row("Short name", "", 0, 0, 0, 0, 0)},
        {"Twenty-one characters", row("Twenty-one character", "s", 0, 0, 0, 0, 0)},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.line);
        TUIWinDefRow got = TUIFile::parseRow(c.line);
        EXPECT_EQ(got.name, c.row.name);
        EXPECT_EQ(got.units, c.row.units);
        EXPECT_EQ(got.decimals, c.row.decimals);
        EXPECT_EQ(got.windowIndex, c.row.windowIndex);
        EXPECT_EQ(got.modeMask, c.row.modeMask);
        EXPECT_EQ(got.type, c.row.type);
        EXPECT_EQ(got.address, c.row.address);
    }
}

class UIFile : public kvr::test::ProgramDirTest {
  protected:
    TUIFile& loaded(const std::string& content, const std::string& dataFolder = "DATA") {
        write(dataFolder + "/UI.csv", content);
        ui = std::make_unique<TUIFile>(dir, dataFolder, messages, log);
        ui->setFileName("UI.csv");
        EXPECT_TRUE(ui->load()) << ui->errorText();
        return *ui;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& r : ui->rows())
            out.push_back(r.name);
        return out;
    }

    kvr::test::CapturedMessages messages;
    kvr::test::CapturedLog log;
    std::unique_ptr<TUIFile> ui;
};

TEST_F(UIFile, SortsLinesIntoRowsModeNamesAndTypeNames) {
    loaded(";definition\r\n" + uiRow("Before", "", '0', "1", "0", 'A', "1") + "\r\n" +
           "[PARAMETRI]\r\n" + uiRow("Row", "", '0', "7", "0", 'I', "1") + "\r\n" +
           "   \r\n"
           "[parametri]\r\n"
           "[MODI REGOLAZIONE]\n"
           "MODO 1 \n"
           "; not a mode\n" +
           uiRow("Looks like a row", "", '0', "3", "0", 'A', "9") + "\n" +
           "[OTHER]\n"
           " [PARAMETRI]\n"
           "[TIPI REGOLAZIONE]\r"
           "TIPO A\r"
           "TIPO B");
    EXPECT_EQ(names(), (std::vector<std::string>{"Before              ", "Row                 ",
                                                 "[parametri]"}));
    EXPECT_EQ(
        ui->modeNames(),
        (std::vector<std::string>{"MODO 1 ", uiRow("Looks like a row", "", '0', "3", "0", 'A', "9"),
                                  "[OTHER]", " [PARAMETRI]"}));
    EXPECT_EQ(ui->typeNames(), (std::vector<std::string>{"TIPO A", "TIPO B"}));
    EXPECT_EQ(
        messages.boxes,
        (std::vector<Box>{
            {"ATTENZIONE", "FINESTRA O INDIRIZZO ILLEGGIBILE, RIGA 6\r\n[parametri]", false}}))
        << "a line taken as a row whose columns hold no numbers is reported";
}

TEST_F(UIFile, AFileWithoutSectionLinesIsAllRows) {
    loaded(uiRow("A", "", '0', "1", "0", 'A', "1") + "\n" +
           uiRow("B", "", '0', "1", "0", 'A', "2"));
    EXPECT_EQ(ui->rows().size(), 2u);
    EXPECT_TRUE(ui->modeNames().empty());
}

TEST_F(UIFile, WarnsOncePerRowThatRepeatsTypeAndAddress) {
    // A row that repeats the type and address of an earlier row is warned about, naming that row
    // and then the first one. Third matches both earlier rows but is warned about only once,
    // against First. The 'I' row differs only in type and is not a duplicate, and all four rows
    // are kept.
    loaded(uiRow("First", "", '0', "3", "0", 'A', "5") + "\n" +
           uiRow("Second", "", '0', "4", "0", 'A', "5") + "\n" +
           uiRow("Integer", "", '0', "4", "0", 'I', "5") + "\n" +
           uiRow("Third", "", '0', "7", "0", 'A', "5"));
    const std::string first = "First               ";
    EXPECT_EQ(
        messages.boxes,
        (std::vector<Box>{
            {"ATTENZIONE", "TIPO/INDIRIZZO DUPLICATO\r\nSecond              \r\n" + first, false},
            {"ATTENZIONE", "TIPO/INDIRIZZO DUPLICATO\r\nThird               \r\n" + first,
             false}}));
    EXPECT_EQ(ui->rows().size(), 4u);
}

TEST_F(UIFile, AMissingFileNamesItsPathInTheDataFolder) {
    // The data folder may use backslashes, and the error names the resolved slash path.
    TUIFile file(dir, "DATA\\SUB", messages, log);
    file.setFileName("UI.csv");
    EXPECT_FALSE(file.load());
    EXPECT_EQ(file.errorText(), "FILE NOT EXISTS: " + dir + "DATA/SUB/UI.csv");
}

TEST_F(UIFile, FindsTheDataFolderWhateverItsLetterCase) {
    write("Data/ui.CSV", uiRow("A", "", '0', "1", "0", 'A', "1"));
    TUIFile file(dir, "DATA", messages, log);
    file.setFileName("UI.csv");
    ASSERT_TRUE(file.load());
    EXPECT_EQ(file.rows().size(), 1u);
}

TEST_F(UIFile, DumpsTheRowsToTheLog) {
    // "Short" fills only the name column, so the dump pads it to 20 characters, leaves the units
    // blank and prints zeros for the numbers. Mode and type are shown in hex, so 'A' appears as
    // 0x41. Blank lines open and close the dump.
    loaded(uiRow("Setpoint", "bar", '2', "3", "15", 'A', "12") + "\n" + "Short");
    ui->logRows();
    EXPECT_EQ(
        log.lines,
        (std::vector<std::string>{
            "", "UI ROW DEFINITIONS",
            "Parameter name------ Units------ NumDec- WinIx- Mode- Type-- Address-",
            "Setpoint             bar               2      3  0x0F 0x41     12",
            "Short" + std::string(15 + 1 + 11 + 1, ' ') + "      0      0  0x00 0x00      0", ""}));
}

TEST_F(UIFile, MatchesRowsByNameOnlyOnce) {
    loaded(uiRow("DUP", "", '0', "3", "0", 'A', "1") + "\n" +
           uiRow("DUP", "", '0', "4", "0", 'A', "2"));
    const std::string dup = kvr::test::padded("DUP", 20);
    // Each call returns the first row with this padded name that is not yet matched and marks it,
    // so duplicates come back in file order. The bare "DUP" matches nothing because stored names
    // keep their padding, and clearMatchedFlags starts the sequence again.
    TUIWinDefRow* first = ui->findUnmatchedRow(dup);
    TUIWinDefRow* second = ui->findUnmatchedRow(dup);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->address, 1);
    EXPECT_EQ(second->address, 2);
    EXPECT_EQ(ui->findUnmatchedRow(dup), nullptr);
    EXPECT_EQ(ui->findUnmatchedRow("DUP"), nullptr);
    ui->clearMatchedFlags();
    EXPECT_EQ(ui->findUnmatchedRow(dup)->address, 1);
}
