// The string table: loading, lookups, and the registration lines that fill
// the file.
#include "kvr/app/appstrings.h"
#include "support.h"

#include <gtest/gtest.h>

using namespace kvr::app;

class AppStrings : public kvr::test::ProgramDirTest {
  protected:
    // Writes the content as IN/appstr.cfg, loads it and fails the test unless the load succeeds.
    TAppStrings loaded(const std::string& content) {
        write("IN/appstr.cfg", content);
        // The name uses a backslash while the file was written with a slash, so the load also
        // accepts a backslash as separator.
        TAppStrings strings(dir, "IN\\appstr.cfg");
        EXPECT_TRUE(strings.load());
        return strings;
    }
};

TEST_F(AppStrings, ReadsLinesOfAtLeastFiveFields) {
    auto strings = loaded("; comment \"C\" a b c d\r\n"
                          "\"FOUR\" a b c\r\n"
                          "SIX \"sei\" six six six extra\r\n"
                          "\r\n"
                          " ;X spaced a b c d\n"
                          "\"TITLE\",\"Titolo, uno\",Title,Title,Title\r"
                          "menuform_title x x x x\n"
                          "EMPTY \"\" \"\" \"\" \"\"");
    // The five items are SIX, ;X, TITLE, menuform_title and EMPTY; the comment line, the blank
    // line and the four-field FOUR line are not kept.
    EXPECT_EQ(strings.items().size(), 5u);
    EXPECT_EQ(strings.lookup("FOUR"), "?FOUR");
    EXPECT_EQ(strings.lookup("SIX"), "sei");
    EXPECT_EQ(strings.lookup(";X"), "spaced");
    EXPECT_EQ(strings.lookup("TITLE"), "Titolo, uno");
    // Lookup is case-sensitive: menuform_title is loaded, as keyWidth shows, yet the upper-case
    // key misses and comes back with a leading ?.
    EXPECT_EQ(strings.lookup("MENUFORM_TITLE"), "?MENUFORM_TITLE");
    EXPECT_EQ(strings.lookup("EMPTY"), "");
    EXPECT_EQ(strings.lookup("; comment"), "?; comment");
    EXPECT_EQ(strings.keyWidth(), 14u);  // "menuform_title"
    EXPECT_EQ(strings.textWidth(), 11u); // "Titolo, uno"
}

// With a key twice the first line counts, and registering an existing key leaves the file as it
// was.
TEST_F(AppStrings, FirstOfTwoEqualKeysWinsAndRegistrationKeepsIt) {
    const std::string content = "K first a b c\r\nK second a b c\r\n";
    auto strings = loaded(content);
    strings.registerDefault("K", "default", "d", "d", "d");
    EXPECT_EQ(strings.lookup("K"), "first");
    EXPECT_EQ(read("IN/appstr.cfg"), content);
}

TEST_F(AppStrings, RegistrationIntoAnEmptyFileAndTheNextRun) {
    const std::string line = "\"CFG_BAD_DEF_FIELDS\" \"(#FIELDS) NON TROVATO!\" "
                             "\"(#FIELDS) NOT FOUND\" \"(#FIELDS) NOT FOUND\" "
                             "\"(#FIELDS) NOT FOUND\" \r\n";
    // The first run appends the line to the empty file; the second loads it, so registering again
    // appends nothing and the file still holds that one line.
    for (int run = 0; run < 2; ++run) {
        auto strings = loaded(run == 0 ? "" : read("IN/appstr.cfg"));
        strings.registerDefault("CFG_BAD_DEF_FIELDS", "(#FIELDS) NON TROVATO!",
                                "(#FIELDS) NOT FOUND", "(#FIELDS) NOT FOUND",
                                "(#FIELDS) NOT FOUND");
        EXPECT_EQ(strings.lookup("CFG_BAD_DEF_FIELDS"), "(#FIELDS) NON TROVATO!");
        EXPECT_EQ(read("IN/appstr.cfg"), line) << "run " << run;
    }
}

TEST_F(AppStrings, AppendedLinesArePaddedToTheLoadedWidths) {
    const std::string first = "\"A_LONGER_KEY_NAME\" \"abc\" \"e\" \"e\" \"e\"\r\n";
    auto strings = loaded(first);
    strings.registerDefault("K", "x", "yy", "\"q\"", "");
    // Each appended field is quoted, padded to the loaded width plus two quotes and followed by
    // one space: the key K to 19 characters, each text to 5, so x gets two spaces of padding, yy
    // one, the five-character third text none and the empty text three.
    EXPECT_EQ(read("IN/appstr.cfg"), first + "\"K\"" + std::string(16, ' ') + " \"x\"   \"yy\"  " +
                                         "\"\"q\"\" \"\"    \r\n");
}

TEST_F(AppStrings, AppendsOnANewLineWhenTheFileLacksItsLastLineEnd) {
    auto strings = loaded("\"A\" a a a a");
    strings.registerDefault("B", "b", "b", "b", "b");
    // A fresh table reads the file back, so both lookups show the appended line began on a line of
    // its own.
    TAppStrings again(dir, "IN/appstr.cfg");
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.lookup("A"), "a");
    EXPECT_EQ(again.lookup("B"), "b");
}

TEST_F(AppStrings, AVeryLongTextIsAppendedWholeAndLoadsBack) {
    auto strings = loaded("\"K\" \"" + std::string(400, 'w') + "\" a a a\r\n");
    strings.registerDefault("L", std::string(350, 'x'), "e", "e", "e");
    TAppStrings again(dir, "IN/appstr.cfg");
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.lookup("L"), std::string(350, 'x'));
    EXPECT_EQ(again.items().size(), 2u);
}

// With no file load fails and the table stays empty; registering where the folder does not exist
// still adds the key in memory.
TEST_F(AppStrings, AMissingFileFailsAndRegistrationsStillCount) {
    TAppStrings strings(dir, "IN/appstr.cfg");
    EXPECT_FALSE(strings.load());
    EXPECT_EQ(strings.errorText(), "FILE NOT EXISTS: " + dir + "IN/appstr.cfg");
    EXPECT_TRUE(strings.items().empty());

    TAppStrings nowhere(dir, "NOFOLDER/appstr.cfg");
    nowhere.registerDefault("K", "k", "k", "k", "k");
    EXPECT_EQ(nowhere.lookup("K"), "k");
    EXPECT_EQ(nowhere.lookup("SERPORT_FATAL_ERROR"), "?SERPORT_FATAL_ERROR");
}

TEST_F(AppStrings, TextsAreKeptByteForByte) {
    auto strings = loaded("K \"perch\xe8 \xe0\" a a a\r\n");
    EXPECT_EQ(strings.lookup("K"), "perch\xe8 \xe0");
}
