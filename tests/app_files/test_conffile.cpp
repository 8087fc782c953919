// The configuration file: sections announced by header rows, values and the
// error texts with their line numbers.
#include "kvr/app/appstrings.h"
#include "kvr/app/conffile.h"
#include "support.h"

#include <gtest/gtest.h>
#include <string>

using namespace kvr::app;

// One configuration file and the outcome of loading it: the error text, empty when the load
// succeeds, and the four values, which keep their defaults of empty, false and 0 until a row sets
// them.
struct ConfCase {
    const char* name;
    std::string content;
    std::string error; // empty: loads
    const char* dataFolder;
    const char* logFolder;
    bool enable;
    int level;
};

// Rows are counted from 1 including comment and blank lines, and a lone CR also ends a row: in the
// CR case the row 1 2 3 sets the switch on and the level to 2 before row 3, with two fields
// against a count of 3, fails. A count of 0 or below lets rows of any length through, any nonzero
// number turns the switch on, and a word reads as 0.
const ConfCase confCases[] = {
    {"complete", "; sample\r\n#FIELDS 2 DIRECTORIES\r\nDATA LOG\r\n#FIELDS,2,OTHER\r\n1, 3\r\n", "",
     "DATA", "LOG", true, 3},
    {"comments only", "; a\r\n\r\n;b\r\n   \r\n", "", "", "", false, 0},
    {"data row first", "\r\nDATA LOG\r\n", "(#FIELDS) NON TROVATO!", "", "", false, 0},
    {"too few fields, line counted with skipped lines",
     "; c\n\n#FIELDS 3 DIRECTORIES\n;x\nDATA LOG\n", "NUMERO PARAM. ERRATO RIGA 5 !", "", "", false,
     0},
    {"CR line ends count lines", "#FIELDS 3 OTHER\r1 2 3\r1 2\r", "NUMERO PARAM. ERRATO RIGA 3 !",
     "", "", true, 2},
    {"count 0 lets rows of any length through", "#FIELDS 0 DIRECTORIES\nD L extra more\n", "", "D",
     "L", false, 0},
    {"count 0 still needs the two values", "#FIELDS 0 OTHER\n1\n", "NUMERO PARAM. ERRATO RIGA 2 !",
     "", "", false, 0},
    {"negative count", "#FIELDS -4 OTHER\n7 8\n", "", "", "", true, 8},
    {"second DIRECTORIES row wins", "#FIELDS 2 DIRECTORIES\nA B\nC D\n", "", "C", "D", false, 0},
    {"a word for the switch is off", "#FIELDS 2 OTHER\non 5\n", "", "", "", false, 5},
    {"2 for the switch is on, a word for the level 0", "#FIELDS 2 OTHER\n2 high\n", "", "", "",
     true, 0},
    {"section names are case-sensitive", "#FIELDS 2 other\n1 1\n", "(#FIELDS) NON TROVATO!", "", "",
     false, 0},
    {"unknown section", "#FIELDS 2 DIRS\nA B\n", "(#FIELDS) NON TROVATO!", "", "", false, 0},
    {"values before the failing row stay", "#FIELDS 2 DIRECTORIES\nA B\n#FIELDS 2 X\n1 1\n",
     "(#FIELDS) NON TROVATO!", "A", "B", false, 0},
    {"header without section name", "#FIELDS 2\nA B\n", "NUMERO PARAM. ERRATO RIGA 1 !", "", "",
     false, 0},
    {"header with a word for the count", ";\n#FIELDS two OTHER\n1 1\n",
     "NUMERO PARAM. ERRATO RIGA 2 !", "", "", false, 0},
    {"quoted folders and backslashes", "#FIELDS 2 DIRECTORIES\n\"MY DATA\\SUB\" \"\"\n", "",
     "MY DATA\\SUB", "", false, 0},
    // The program writes only inside its own directory.
    {"absolute log folder", "#FIELDS 2 DIRECTORIES\nDATA /etc\n",
     "CARTELLA FUORI DALLA CARTELLA DEL PROGRAMMA, RIGA 2: /etc", "", "", false, 0},
    {"data folder climbing out", ";\n#FIELDS 2 DIRECTORIES\nDATA/../.. LOG\n",
     "CARTELLA FUORI DALLA CARTELLA DEL PROGRAMMA, RIGA 3: DATA/../..", "", "", false, 0},
    {"backslashes climbing out", "#FIELDS 2 DIRECTORIES\nDATA ..\\LOG\n",
     "CARTELLA FUORI DALLA CARTELLA DEL PROGRAMMA, RIGA 2: ..\\LOG", "", "", false, 0},
    {"a name too long for a folder", "#FIELDS 2 DIRECTORIES\nDATA " + std::string(256, 'L') + "\n",
     "NOME DI CARTELLA TROPPO LUNGO, RIGA 2: " + std::string(80, 'L'), "", "", false, 0},
    {"dots in names are fine", "#FIELDS 2 DIRECTORIES\n..data log..\n", "", "..data", "log..",
     false, 0},
};

class ConfFile : public kvr::test::ProgramDirTest {};

TEST_F(ConfFile, ReadsSectionsAndReportsErrors) {
    for (const ConfCase& c : confCases) {
        SCOPED_TRACE(c.name);
        // Both files are rewritten for each case, the string table empty, so the error texts are
        // the Italian defaults that TConfFile registers when it is created.
        write("IN/appstr.cfg", "");
        write("IN/KVR630UI.cfg", c.content);
        TAppStrings strings(dir, "IN/appstr.cfg");
        ASSERT_TRUE(strings.load());
        // A backslash in the name reaches the file written with a slash.
        TConfFile conf(strings, dir, "IN\\KVR630UI.cfg");
        // load returns true exactly when it leaves no error text.
        EXPECT_EQ(conf.load(), c.error.empty());
        EXPECT_EQ(conf.errorText(), c.error);
        EXPECT_EQ(conf.dataFolder(), c.dataFolder);
        EXPECT_EQ(conf.logFolder(), c.logFolder);
        EXPECT_EQ(conf.logEnable(), c.enable);
        EXPECT_EQ(conf.logLevel(), c.level);
    }
}

TEST_F(ConfFile, AMissingFileNamesItsPathWithoutSeparator) {
    TAppStrings strings(dir, "IN/appstr.cfg");
    TConfFile conf(strings, dir, "IN/KVR630UI.cfg");
    EXPECT_FALSE(conf.load());
    // Unlike the string table's message, this one has no colon or space before the path.
    EXPECT_EQ(conf.errorText(), "FILE NOT EXISTS" + dir + "IN/KVR630UI.cfg");
}

// Creating the object, without loading, appends its two texts to the string table, each quoted and
// followed by a space.
TEST_F(ConfFile, CreationRegistersItsTwoTextsInOrder) {
    write("IN/appstr.cfg", "");
    TAppStrings strings(dir, "IN/appstr.cfg");
    ASSERT_TRUE(strings.load());
    TConfFile conf(strings, dir, "IN/KVR630UI.cfg");
    EXPECT_EQ(read("IN/appstr.cfg"),
              "\"CFG_BAD_DEF_FIELDS\" \"(#FIELDS) NON TROVATO!\" \"(#FIELDS) NOT FOUND\" "
              "\"(#FIELDS) NOT FOUND\" \"(#FIELDS) NOT FOUND\" \r\n"
              "\"CFG_BAD_NUM_PAR\" \"NUMERO PARAM. ERRATO RIGA\" \"BAD PARAM. NUMBER ROW\" "
              "\"BAD PARAM. NUMBER ROW\" \"BAD PARAM. NUMBER ROW\" \r\n");
}

TEST_F(ConfFile, ErrorTextsComeFromTheStringTable) {
    write("IN/appstr.cfg", "CFG_BAD_NUM_PAR \"BAD ROW\" a a a\r\n");
    write("IN/KVR630UI.cfg", "#FIELDS 5 OTHER\n1 2\n");
    TAppStrings strings(dir, "IN/appstr.cfg");
    ASSERT_TRUE(strings.load());
    TConfFile conf(strings, dir, "IN/KVR630UI.cfg");
    EXPECT_FALSE(conf.load());
    // The error is the table's text, a space, the row number and " !"; row 2 has two fields
    // against a count of 5.
    EXPECT_EQ(conf.errorText(), "BAD ROW 2 !");
}
