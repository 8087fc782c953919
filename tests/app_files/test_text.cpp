// The text rules under every file reader: field splitting, integers, lines,
// paths and the case-insensitive file lookup.
#include "kvr/app/fields.h"
#include "kvr/textfile.h"
#include "support.h"

#include <gtest/gtest.h>

using namespace kvr;
using namespace kvr::app;
using Fields = std::vector<std::string>;

// Pins down the shared text helpers: splitFields and hasField for field lines, parseInteger for
// strict 32-bit decimals, splitLines for any line end, and joinPath for backslash-separated parts.
// It also checks the case-insensitive lookup that resolvePath, fileExists, readFileBytes,
// appendBytes and TextOut apply to real files in the fixture folder.
struct SplitCase {
    const char* text;
    Fields fields;
};

class SplitFields : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitFields, FollowsTheSplittingRule) {
    EXPECT_EQ(splitFields(GetParam().text), GetParam().fields) << "text: " << GetParam().text;
    EXPECT_EQ(hasField(GetParam().text), !GetParam().fields.empty());
}

// Separators are commas, whitespace and control bytes. A quoted field runs to its closing quote,
// with a doubled quote read as one, or to the end of the line when left open. A comma makes an
// empty field before it, and one after it unless only blanks follow, so "a," gives two fields but
// "a, " gives one. Bytes above 0x7F count as field text.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitFields,
    ::testing::Values(SplitCase{"a,b,c", {"a", "b", "c"}}, SplitCase{"a b \t c", {"a", "b", "c"}},
                      SplitCase{"a , b", {"a", "b"}}, SplitCase{"  a  ", {"a"}}, SplitCase{"", {}},
                      SplitCase{"   ", {}}, SplitCase{"\"x y\",z", {"x y", "z"}},
                      SplitCase{"\"a, b\" \"c\"", {"a, b", "c"}},
                      SplitCase{"\"he said \"\"hi\"\"\"", {"he said \"hi\""}},
                      SplitCase{"\"\"", {""}}, SplitCase{"a,,b", {"a", "", "b"}},
                      SplitCase{"a,", {"a", ""}}, SplitCase{"a, ", {"a"}},
                      SplitCase{",a", {"", "a"}}, SplitCase{"\"a\"b", {"a", "b"}},
                      SplitCase{"\"open, to the end", {"open, to the end"}},
                      SplitCase{"\"open \"\"x", {"open \"x"}},
                      SplitCase{"\xe8t\xe0 \xff", {"\xe8t\xe0", "\xff"}},
                      SplitCase{"k\x01v", {"k", "v"}}));

TEST(ParseInteger, TakesOnlyDecimalIntegersOf32Bits) {
    // Only an optional sign followed by decimal digits is accepted, with nothing around them, and
    // the value must fit int32: 2147483648 is refused while -2147483648 gives INT32_MIN.
    const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
        {"12", 12},
        {"-5", -5},
        {"+7", 7},
        {"007", 7},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1a", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"$1F", std::nullopt},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"-2147483648", INT32_MIN},
        {"99999999999999999999", std::nullopt}};
    for (auto [text, expected] : cases)
        EXPECT_EQ(parseInteger(text), expected) << text;
}

TEST(SplitLines, AcceptsEveryLineEnd) {
    // A final line end adds no empty line. A CR followed by a CRLF counts as two ends, leaving an
    // empty line between them.
    const std::pair<const char*, Fields> cases[] = {{"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
                                                    {"a\r\n", {"a"}},
                                                    {"a\r\n\r\n", {"a", ""}},
                                                    {"\n", {""}},
                                                    {"a\r\r\nb", {"a", "", "b"}},
                                                    {"", {}}};
    for (const auto& [text, lines] : cases)
        EXPECT_EQ(splitLines(text), lines);
}

TEST(JoinPath, TakesBackslashesAsSeparators) {
    // Backslashes become slashes, empty parts are skipped, a leading separator on a part is
    // dropped, and the base gets a slash if it lacks one.
    EXPECT_EQ(joinPath("/p/", {"IN\\appstr.cfg"}), "/p/IN/appstr.cfg");
    EXPECT_EQ(joinPath("/p/", {"DATA\\SUB\\", "UI.csv"}), "/p/DATA/SUB/UI.csv");
    EXPECT_EQ(joinPath("/p/", {"", "UI.csv"}), "/p/UI.csv");
    EXPECT_EQ(joinPath("/p/", {"\\DATA", "UI.csv"}), "/p/DATA/UI.csv");
    EXPECT_EQ(joinPath("/p", {"x"}), "/p/x");
}

using CaseLookup = test::ProgramDirTest;

TEST_F(CaseLookup, FindsAFileWhoseNameDiffersOnlyInCase) {
    write("DATA/UI.CSV", "rows");
    // Each path component is matched against what is on disk ignoring case, and the name found
    // there is returned.
    EXPECT_EQ(resolvePath(dir + "data/ui.csv"), dir + "DATA/UI.CSV");
    EXPECT_TRUE(fileExists(dir + "Data/Ui.csv"));
    EXPECT_EQ(readFileBytes(dir + "data/ui.csv"), "rows");
}

TEST_F(CaseLookup, PrefersTheExactNameAndKeepsMissingNames) {
    write("USR/KVR6.cfg", "upper");
    write("USR/Kvr6.cfg", "mixed");
    EXPECT_EQ(readFileBytes(dir + "USR/Kvr6.cfg"), "mixed");
    EXPECT_EQ(readFileBytes(dir + "USR/kvr6.CFG"), "upper"); // first in name order
    // If only the last component is missing, the folders are still resolved and the name is kept
    // as given. If a folder is missing, the whole path stays unchanged. fileExists is false for a
    // folder.
    EXPECT_EQ(resolvePath(dir + "usr/none.cfg"), dir + "USR/none.cfg");
    EXPECT_EQ(resolvePath(dir + "nothere/x"), dir + "nothere/x");
    EXPECT_FALSE(fileExists(dir + "USR"));
}

TEST_F(CaseLookup, WritesGoToTheFileFoundByCase) {
    write("IN/AppStr.cfg", "a\r\n");
    // Appending through a differently cased name extends the existing file instead of creating a
    // second one.
    ASSERT_TRUE(appendBytes(dir + "IN/appstr.cfg", "b\r\n"));
    EXPECT_EQ(read("IN/AppStr.cfg"), "a\r\nb\r\n");
    EXPECT_FALSE(exists("IN/appstr.cfg"));
}

TEST_F(CaseLookup, TextOutReportsAFileThatCannotBeCreated) {
    TextOut out;
    // After a failed open, write and close also fail, and the same object can then open another
    // file.
    EXPECT_FALSE(out.open(dir + "missing/folder/x.cfg"));
    EXPECT_FALSE(out.write("x"));
    EXPECT_FALSE(out.close());
    ASSERT_TRUE(out.open(dir + "x.cfg"));
    EXPECT_TRUE(out.write("\xe8\r\n"));
    EXPECT_TRUE(out.close());
    EXPECT_EQ(read("x.cfg"), "\xe8\r\n");
}
