// Parameter files: sections and value texts written, rows read back by name
// and stored into the value tables, and the full round trip.
#include "kvr/app/numbers.h"
#include "kvr/app/uifile.h"
#include "kvr/app/valuetables.h"
#include "rows.h"
#include "support.h"

#include <gtest/gtest.h>
#include <optional>

using namespace kvr::app;
using kvr::test::Box;
using kvr::test::padded;
using kvr::test::uiRow;

struct ValueTextCase {
    char type;
    char decimals;
    std::int16_t raw;
    const char* text;
};

// The result is right-aligned in 7 columns and may run longer, as -0.32768 does. Rows of type 'D'
// and a row with no type give empty text.
TEST(ValueText, FollowsTheRowTypeAndDecimals) {
    const ValueTextCase cases[] = {
        {'A', '2', -1234, " -12.34"},
        {'I', '0', 42, "     42"},
        {'A', '0', 7, "      7"},
        {'I', '1', 5, "    0.5"},
        {'I', '3', -32768, "-32.768"},
        {'A', '5', -32768, "-0.32768"},
        {'A', '5', 32767, "0.32767"},
        {'I', '0', -32768, " -32768"},
        {'A', '9', 1, "0.000000001"},
        {'A', '1', 0, "    0.0"},
        {'D', '0', 1, ""},
        {'\0', '0', 1, ""},
    };
    for (const ValueTextCase& c : cases) {
        // uiRow's fourth argument becomes the row's window index and its seventh the address, as
        // the round-trip test in the encoding file reads them back.
        TUIWinDefRow row = TUIFile::parseRow(uiRow("N", "", c.decimals, "3", "0", c.type, "1"));
        EXPECT_EQ(TUIFile::valueText(row, c.raw), c.text) << c.type << c.decimals << " " << c.raw;
    }
}

class ParameterFile : public kvr::test::ProgramDirTest {
  protected:
    // The definition spreads nine rows over windows 1 and 3 to 7 and names two modes, HEAT and
    // COOL. DUP appears twice, at analog addresses 8 and 9.
    void SetUp() override {
        ProgramDirTest::SetUp();
        write("DATA/UI.csv", "[PARAMETRI]\r\n" + uiRow("Mode", "", '0', "7", "0", 'I', "1") +
                                 "\r\n" +
                                 uiRow("Temperature",
                                       "\xb0"
                                       "C",
                                       '2', "3", "1", 'A', "2") +
                                 "\r\n" + uiRow("Count", "pcs", '0', "3", "1", 'I', "3") + "\r\n" +
                                 uiRow("Relay", "", '0', "4", "1", 'D', "4") + "\r\n" +
                                 uiRow("Gain", "", '1', "4", "1", 'A', "5") + "\r\n" +
                                 uiRow("Hidden", "", '0', "5", "1", 'A', "6") + "\r\n" +
                                 uiRow("Measure", "", '0', "1", "1", 'A', "7") + "\r\n" +
                                 uiRow("DUP", "", '0', "3", "1", 'A', "8") + "\r\n" +
                                 uiRow("DUP", "", '0', "4", "1", 'A', "9") +
                                 "\r\n[MODI REGOLAZIONE]\r\nHEAT\r\nCOOL\r\n");
        ui = std::make_unique<TUIFile>(dir, "DATA", messages, log);
        ui->setFileName("UI.csv");
        ASSERT_TRUE(ui->load());
        // Parameter files are written under USR, so the folder must exist before a save.
        std::filesystem::create_directories(dir + "USR");
    }

    // Each pair is a window and the index of its mode name. Index 99 gives [COMMON], as the
    // expected file shows. Indexes 2 and 3 have no name in this definition, and in the expected
    // file windows 5 and 6 write no section.
    void saveAll(const std::string& name) {
        ui->setPath(dir + name);
        ASSERT_TRUE(ui->createFile());
        const std::pair<std::uint8_t, int> sections[] = {{3, 0}, {4, 1}, {5, 2}, {6, 3}, {7, 99}};
        for (auto [window, mode] : sections)
            EXPECT_TRUE(ui->writeSection(window, mode, tables));
        EXPECT_TRUE(ui->closeFile());
    }

    // writeValidRows is passed to applyParameters; the bad-lines test shows what it changes.
    void restore(const std::string& content, bool writeValidRows = false) {
        write("USR/in.cfg", content);
        ui->setPath(dir + "USR/in.cfg");
        ASSERT_TRUE(ui->loadParameters());
        applied = ui->applyParameters(tables, writeValidRows);
    }

    // Builds a parameter line: the name padded to 20 columns, then the value text and one blank.
    static std::string line(const std::string& name, const std::string& value) {
        return padded(name, 20) + value + " \r\n";
    }

    kvr::test::CapturedMessages messages;
    kvr::test::CapturedLog log;
    ValueTables tables;
    std::unique_ptr<TUIFile> ui;
    TApplyResult applied;
};

// Gain 400 with 1 decimal is written as "   40.0". Relay, a 'D' row, gets a blank value. Measure
// in window 1 and Hidden in window 5 are not written at all. DUP shows address 8 under HEAT and
// address 9 under COOL.
TEST_F(ParameterFile, SavesOneSectionPerNamedWindowAndCommon) {
    tables.setShown('I', 1, 1);
    tables.setShown('A', 2, -1234);
    tables.setShown('I', 3, 42);
    tables.setShown('D', 4, 1);
    tables.setShown('A', 5, 400);
    tables.setShown('A', 8, -5);
    saveAll("USR/Kvr6.cfg");
    auto saved = [](const char* name, const char* value, const char* units) {
        return padded(name, 20) + value + " " + padded(units, 11) + "\r\n";
    };
    EXPECT_EQ(read("USR/Kvr6.cfg"),
              "[HEAT]\r\n" +
                  saved("Temperature", " -12.34",
                        "\xb0"
                        "C") +
                  saved("Count", "     42", "pcs") + saved("DUP", "     -5", "") + "\r\n" +
                  "[COOL]\r\n" + saved("Relay", "       ", "") + saved("Gain", "   40.0", "") +
                  saved("DUP", "      0", "") + "\r\n" + "[COMMON]\r\n" +
                  saved("Mode", "      1", "") + "\r\n");
}

// A section title is not cut, however long the mode name is.
TEST_F(ParameterFile, ALongModeNameIsWrittenWhole) {
    std::string longName(400, 'M');
    write("DATA/UI.csv", uiRow("A", "", '0', "3", "0", 'A', "1") + "\r\n[MODI REGOLAZIONE]\r\n" +
                             longName + "\r\n");
    TUIFile file(dir, "DATA", messages, log);
    file.setFileName("UI.csv");
    ASSERT_TRUE(file.load());
    file.setPath(dir + "USR/long.cfg");
    ASSERT_TRUE(file.createFile());
    EXPECT_TRUE(file.writeSection(3, 0, tables));
    EXPECT_TRUE(file.closeFile());
    EXPECT_EQ(read("USR/long.cfg"), "[" + longName + "]\r\n" + padded("A", 20) + "      0 " +
                                        std::string(11, ' ') + "\r\n\r\n");
}

// The backslash in the name becomes a path separator under the data folder. Because the folder is
// missing, createFile fails and every later write and the close fail too.
TEST_F(ParameterFile, ReportsAFileThatCannotBeCreated) {
    ui->setPathInDataFolder("NOFOLDER\\x.cfg");
    EXPECT_EQ(ui->savResPath(), dir + "DATA/NOFOLDER/x.cfg");
    EXPECT_FALSE(ui->createFile());
    EXPECT_FALSE(ui->writeSection(3, 0, tables));
    EXPECT_FALSE(ui->closeFile());
}

// A value text for a row with these decimals: the raw value stored, or why
// it is refused. A value is taken only when the file or the panel would
// write it back as the same number.
struct CheckCase {
    const char* text;
    int decimals;
    std::int16_t raw;
    ValueFault fault;
};

// Examples from the cases: "12.50" with 1 decimal is 125, because the extra digit is a zero.
// "0.005" with 2 decimals is refused as too fine. "6000.0" with 1 decimal would be 60000, which is
// above 32767. "1e2" is not a number here, unlike in normaliseNumber.
TEST(CheckedValue, TakesOnlyValuesThatComeBackAsTheSameNumber) {
    constexpr ValueFault Ok = ValueFault::None, NaN = ValueFault::NotANumber,
                         Range = ValueFault::OutOfRange, Finer = ValueFault::TooManyDecimals;
    const CheckCase cases[] = {
        {"12,5", 1, 125, Ok},
        {"12.5", 1, 125, Ok},
        {" 12.5  ", 1, 125, Ok},
        {"12.50", 1, 125, Ok},
        {"12.5", 0, 0, Finer},
        {"180.6", 0, 0, Finer},
        {"-0.5", 0, 0, Finer},
        {"-0.5", 1, -5, Ok},
        {"-0.05", 2, -5, Ok},
        {"0.005", 2, 0, Finer},
        {"6000.0", 1, 0, Range},
        {"3276.7", 1, 32767, Ok},
        {"-3276.8", 1, -32768, Ok},
        {"3276.8", 1, 0, Range},
        {"-3276.9", 1, 0, Range},
        {"32767", 0, 32767, Ok},
        {"-32768", 0, -32768, Ok},
        {"40000", 0, 0, Range},
        {"65535", 0, 0, Range},
        {"-0.32768", 5, -32768, Ok},
        {"0.32767", 5, 32767, Ok},
        {"0.000000001", 9, 1, Ok},
        {"1e2", 0, 0, NaN},
        {"0x10", 0, 0, NaN},
        {"1,2.5", 1, 0, NaN},
        {"abc", 0, 0, NaN},
        {"nan", 0, 0, NaN},
        {"inf", 0, 0, NaN},
        {"", 0, 0, NaN},
        {"4O,5", 1, 0, NaN},
    };
    for (const CheckCase& c : cases) {
        const CheckedValue got = checkedRawValue(c.text, c.decimals);
        EXPECT_EQ(got.fault, c.fault) << '"' << c.text << "\" decimals " << c.decimals;
        if (c.fault == Ok) {
            EXPECT_EQ(got.raw, c.raw) << c.text;
        }
    }
    // The range is -32768..32767 divided by 10 to the power of the decimals: with 1 decimal it is
    // -3276.8..3276.7.
    EXPECT_EQ(rangeText(0), "-32768..32767");
    EXPECT_EQ(rangeText(1), "-3276.8..3276.7");
}

// The whole file is checked before anything is stored: one bad line of any
// kind, and no row changes; every bad line is named with its line number,
// section and name, and the list goes to the log.
TEST_F(ParameterFile, AFileWithBadLinesStoresNothingAndNamesEveryOne) {
    for (auto [type, address] : {std::pair{'I', 3}, {'A', 5}, {'A', 2}, {'A', 8}})
        tables.setShown(type, address, 77);
    const std::string file = "[HEAT]\r\n" + line("Count", "  180.6") +         // 2
                             line("Temperature", "   12.5") +                  // 3
                             line("Nobody", "      1") +                       // 4
                             line("DUP", "      1") + line("DUP", "      2") + // 5, 6
                             "[COOL]\r\n" + line("Gain", " 6000.0") +          // 8
                             padded("Ga\x1b]0;x\x07", 20) + "    1.0\r\n" +    // 9
                             "Short\r\n" + line("Hidden", "    0x1");          // 10, 11
    // Every row that may be written is first set to 77, so any change at all would show.
    restore(file);
    // Without writeValidRows, one bad line refuses the whole file.
    EXPECT_TRUE(applied.refused);
    EXPECT_TRUE(applied.stored.empty());
    for (auto [type, address] : {std::pair{'I', 3}, {'A', 5}, {'A', 2}, {'A', 8}})
        EXPECT_EQ(tables.shown(type, address), 77) << type << address;
    std::vector<std::string> report;
    for (const TLineProblem& problem : applied.problems)
        report.push_back(problemText(problem));
    EXPECT_EQ(report,
              (std::vector<std::string>{
                  "RIGA 2 [HEAT] Count \"180.6\": PIU' DECIMALI DI QUANTI NE HA IL PARAMETRO (0)",
                  "RIGA 4 [HEAT] Nobody: PARAMETRO INESISTENTE",
                  "RIGA 6 [HEAT] DUP: RIGA RIPETUTA NELLA SEZIONE",
                  "RIGA 8 [COOL] Gain \"6000.0\": FUORI DALL'INTERVALLO -3276.8..3276.7",
                  "RIGA 9 [COOL] Ga\x1b]0;x \"1.0\": RIGA ILLEGGIBILE",
                  "RIGA 10 [COOL] Short \"\": RIGA ILLEGGIBILE",
                  "RIGA 11 [COOL] Hidden \"0x1\": NON E' UN NUMERO"}));
    EXPECT_TRUE(messages.boxes.empty());
    ASSERT_FALSE(log.lines.empty());
    // The report also goes to the log, in the same order, as its last seven lines.
    EXPECT_EQ(std::vector<std::string>(log.lines.end() - 7, log.lines.end()), report);

    // Asked for explicitly: the valid rows are written, the others not.
    restore(file, true);
    EXPECT_FALSE(applied.refused);
    EXPECT_EQ(applied.problems.size(), 7u);
    EXPECT_EQ(tables.shown('A', 2), 1250);
    EXPECT_EQ(tables.shown('A', 8), 1);
    EXPECT_EQ(tables.shown('I', 3), 77);
    EXPECT_EQ(tables.shown('A', 5), 77);
}

struct ValueFieldCase {
    std::string line;
    std::string value;
};

// The field is at least 7 columns from column 21, and it goes on past them up to the next blank.
// So "   12.5   more" gives 7 columns, while "-0.32768" and "1234567890" are taken whole.
TEST(ValueField, RunsFromColumn21ToTheBlankThatEndsIt) {
    const std::string name = padded("Name", 20);
    const ValueFieldCase cases[] = {
        {name + " -12.34 \xb0"
                "C",
         " -12.34"},
        {name + "-0.32768 \xb0"
                "C",
         "-0.32768"},
        {name + "0.000000001 u", "0.000000001"},
        {name + "   12.5", "   12.5"},
        {name + "   12.5   more", "   12.5"},
        {name + "  1 2   x", "  1 2  "},
        {name + "1234567890", "1234567890"},
        {"Short", ""},
        {name, ""},
    };
    for (const ValueFieldCase& c : cases)
        EXPECT_EQ(TUIFile::valueField(c.line), c.value) << c.line;
}

// The fixture's definition has "DUP" in the HEAT window (analog address 8)
// and in the COOL window (address 9). Each case restores a file and tells
// what each row holds afterwards (0: untouched) and how many lines named
// nothing.
struct SectionCase {
    const char* name;
    std::string file;
    std::int16_t heat, cool;
    int unknown;
};

void PrintTo(const SectionCase& c, std::ostream* os) {
    *os << c.name;
}

class SectionMatching : public ParameterFile, public ::testing::WithParamInterface<SectionCase> {};

// The value is padded on the right to 7 columns, so "1" is written as "1      ".
std::string dupLine(const char* name, const char* value) {
    return padded(name, 20) + padded(value, 7) + " \r\n";
}

TEST_P(SectionMatching, TakesTheRowOfTheSectionsWindowWhenTheTitleFits) {
    const SectionCase& c = GetParam();
    restore(c.file, true);
    EXPECT_EQ(tables.shown('A', 8), c.heat);
    EXPECT_EQ(tables.shown('A', 9), c.cool);
    EXPECT_EQ(applied.problems.size(), static_cast<std::size_t>(c.unknown));
}

// The cases show the following. When a section's title names a mode, its lines go to that window's
// rows. When no title fits, or there are no titles, lines with the same name go to the rows in
// definition order. A name repeated inside one section is a problem, never the next row.
INSTANTIATE_TEST_SUITE_P(
    Files, SectionMatching,
    ::testing::Values(
        SectionCase{"FirstOfTwoMistyped",
                    "[HEAT]\r\n" + dupLine("DUB", "1") + "[COOL]\r\n" + dupLine("DUP", "2"), 0, 2,
                    1},
        SectionCase{"SectionsInAnotherOrder",
                    "[COOL]\r\n" + dupLine("DUP", "2") + "[HEAT]\r\n" + dupLine("DUP", "1"), 1, 2,
                    0},
        SectionCase{"NoSections", dupLine("DUP", "1") + dupLine("DUP", "2"), 1, 2, 0},
        SectionCase{"RenamedSections",
                    "[WARM]\r\n" + dupLine("DUP", "1") + "[COLD]\r\n" + dupLine("DUP", "2"), 1, 2,
                    0},
        SectionCase{"RenamedBeforeFitting",
                    "[WARM]\r\n" + dupLine("DUP", "2") + "[HEAT]\r\n" + dupLine("DUP", "1"), 1, 2,
                    0},
        // The repeated lines must not fall through to the row of another page.
        SectionCase{"TwiceInOneSection",
                    "[HEAT]\r\n" + dupLine("DUP", "1") + dupLine("DUP", "2") + dupLine("DUP", "3"),
                    1, 0, 2},
        SectionCase{"TwiceInASectionWithoutThatName",
                    "[COMMON]\r\n" + dupLine("DUP", "1") + dupLine("DUP", "2"), 1, 0, 1},
        SectionCase{"NameOfAnotherWindow", "[COMMON]\r\n" + dupLine("DUP", "1"), 1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A line naming a row that exists is stored. applied.stored holds indexes into ui->rows().
TEST_F(ParameterFile, CountsWhatItStoredLeftAndCouldNotPlace) {
    restore("[HEAT]\r\n" + line("Count", "      7") + line("Nobody", "      1"), true);
    ASSERT_EQ(applied.stored.size(), 1u);
    EXPECT_EQ(ui->rows()[applied.stored[0]].name, padded("Count", 20));
    // Mode, Temperature, Gain, Hidden, DUP twice; Relay and Measure are no
    // parameter rows.
    EXPECT_EQ(applied.unnamed, 6);
    EXPECT_EQ(applied.unknownLines, 1);
    EXPECT_EQ(applied.refusedValues, 0);
}

// The DUP after the bad title line goes to the second DUP row (address 9), so the third DUP finds
// no row left. The Relay line is skipped without a problem, and the 'D' row stays 0.
TEST_F(ParameterFile, MatchesEqualNamesInOrderAndReportsTheRest) {
    restore("[HEAT]\r\n" + line("DUP", "      1") + "[anything, here\r\n" + line("DUP", "      2") +
                "[COMMON]\r\n" + line("DUP", "      3") + line("Unknown", "      4") +
                line("Relay", "      1") + "; comment\r\n   \r\n" + line("Count", "     42"),
            true);
    EXPECT_EQ(tables.shown('A', 8), 1);
    EXPECT_EQ(tables.shown('A', 9), 2);
    EXPECT_EQ(tables.shown('D', 4), 0);
    EXPECT_EQ(tables.shown('I', 3), 42);
    ASSERT_EQ(applied.problems.size(), 2u);
    EXPECT_EQ(problemText(applied.problems[0]), "RIGA 6 [COMMON] DUP: PARAMETRO INESISTENTE");
    EXPECT_EQ(problemText(applied.problems[1]), "RIGA 7 [COMMON] Unknown: PARAMETRO INESISTENTE");
    EXPECT_TRUE(messages.boxes.empty());
    // Six rows: one for each name-and-value line. Section titles, the comment and the blank line
    // are not rows.
    EXPECT_EQ(ui->savResRows().size(), 6u);
}

// A failed load keeps the rows of the previous one, so applying again still stores 7.
TEST_F(ParameterFile, AMissingFileKeepsTheRowsOfTheLastLoad) {
    restore(line("Count", "      7"));
    ui->setPath(dir + "USR/none.cfg");
    EXPECT_FALSE(ui->loadParameters());
    EXPECT_EQ(ui->errorText(), "FILE NOT EXISTS: " + dir + "USR/none.cfg");
    tables.setShown('I', 3, 0);
    ui->applyParameters(tables);
    EXPECT_EQ(tables.shown('I', 3), 7);
}

// The dump lists every restored row with a header line and a blank line before and after,
// including the unreadable "Short" line.
TEST_F(ParameterFile, DumpsTheRestoredRowsToTheLog) {
    restore(line("Count", "     42") + "Short\r\n");
    log.lines.clear();
    ui->logParameters();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"", "SAVE/RESTORE ROW DEFINITIONS",
                                                   "Parameter name------ Value-- Units---------",
                                                   "Count                     42 ",
                                                   "               Short         ", ""}));
}

// The file saved as batch.cfg is loaded again through the name BATCH.CFG, and the value comes
// back.
TEST_F(ParameterFile, SavesToTheBatchFileInTheDataFolder) {
    tables.setShown('I', 3, 9);
    ui->setPathInDataFolder("batch.cfg");
    ASSERT_TRUE(ui->createFile());
    ui->writeSection(3, 0, tables);
    ui->closeFile();
    tables.setShown('I', 3, 0);
    ui->setPathInDataFolder("BATCH.CFG");
    ASSERT_TRUE(ui->loadParameters());
    ui->applyParameters(tables);
    EXPECT_EQ(tables.shown('I', 3), 9);
}

// Every 16-bit value of every row, for 0 to 5 decimals and both types that the
// files carry, goes through a file and comes back exactly, also the values
// whose text is longer than the 7 columns.
class RoundTrip : public kvr::test::ProgramDirTest, public ::testing::WithParamInterface<int> {};

TEST_P(RoundTrip, GivesBackEveryValue) {
    // 32 rows per type with consecutive values, so 65536 / 32 = 2048 passes cover every 16-bit
    // value. 3 + address % 5 spreads the rows over windows 3 to 7; for example, address 4 goes to
    // window 7.
    constexpr int PerType = 32; // rows per type, at addresses 1 to 32
    const char decimals = char('0' + GetParam());
    std::string definition;
    for (char type : {'A', 'I'})
        for (int address = 1; address <= PerType; ++address)
            definition +=
                uiRow(type + std::to_string(address), "u", decimals,
                      std::to_string(3 + address % 5), "1", type, std::to_string(address)) +
                "\r\n";
    // Four mode names, so windows 3 to 6 each get a section and window 7 gets [COMMON].
    write("DATA/UI.csv", definition + "[MODI REGOLAZIONE]\r\nM0\r\nM1\r\nM2\r\nM3\r\n");
    kvr::test::CapturedMessages messages;
    kvr::test::CapturedLog log;
    TUIFile ui(dir, "DATA", messages, log);
    ui.setFileName("UI.csv");
    ASSERT_TRUE(ui.load());
    ui.setPath(dir + "round.cfg");

    ValueTables tables, back;
    int mismatches = 0;
    for (int start = -32768; start < 32768; start += PerType) {
        for (const TUIWinDefRow& r : ui.rows())
            tables.setShown(r.type, r.address, std::int16_t(start + r.address - 1));
        // Removed before each pass, so every pass reads only what it just wrote.
        std::filesystem::remove(dir +
                                "round.cfg"); // a new file each time: no flush of a truncated one
        ASSERT_TRUE(ui.createFile());
        for (auto [window, mode] : {std::pair{3, 0}, {4, 1}, {5, 2}, {6, 3}, {7, 99}})
            ui.writeSection(std::uint8_t(window), mode, tables);
        ASSERT_TRUE(ui.closeFile());
        ASSERT_TRUE(ui.loadParameters());
        ui.applyParameters(back);
        for (const TUIWinDefRow& r : ui.rows()) {
            std::int16_t v = tables.shown(r.type, r.address);
            // Every mismatch is counted, but only the first nine are reported.
            if (back.shown(r.type, r.address) != v && ++mismatches < 10)
                ADD_FAILURE() << r.type << int(r.decimals) << " value " << v << " came back as "
                              << back.shown(r.type, r.address);
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_TRUE(messages.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Decimals, RoundTrip, ::testing::Range(0, 6));

// A row at address 0 is written with the value 0 even though the table holds 5 there, and
// restoring that line stores nothing.
TEST_F(ParameterFile, RowsWithAddressZeroSaveZeroAndRestoreNothing) {
    write("DATA/UI.csv", uiRow("Zero", "", '1', "3", "0", 'A', "0") + "\r\n" +
                             uiRow("Other", "", '1', "3", "0", 'A', "1") + "\r\n" +
                             "[MODI REGOLAZIONE]\r\nM\r\n");
    TUIFile file(dir, "DATA", messages, log);
    file.setFileName("UI.csv");
    ASSERT_TRUE(file.load());
    tables.setShown('A', 0, 5);
    tables.setShown('A', 1, 7);
    file.setPath(dir + "USR/zero.cfg");
    ASSERT_TRUE(file.createFile());
    file.writeSection(3, 0, tables);
    ASSERT_TRUE(file.closeFile());
    EXPECT_EQ(read("USR/zero.cfg"), "[M]\r\n" + padded("Zero", 20) + "    0.0 " +
                                        std::string(11, ' ') + "\r\n" + padded("Other", 20) +
                                        "    0.7 " + std::string(11, ' ') + "\r\n\r\n");
    // The tables are cleared so the 7 read back must come from the file: 0.7 with 1 decimal is 7.
    tables.clear();
    ASSERT_TRUE(file.loadParameters());
    file.applyParameters(tables);
    EXPECT_EQ(tables.shown('A', 1), 7);
    EXPECT_TRUE(messages.boxes.empty());
}
