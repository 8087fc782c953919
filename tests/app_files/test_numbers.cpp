// Number normalisation: a comma or a point as the decimal separator, blanks
// around, anything else 0; the same results under a locale whose decimal
// separator is a comma.
#include "kvr/app/numbers.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kvr::app;

namespace {

struct NormaliseCase {
    const char* text;
    const char* normalised;
    std::int16_t raw1; // with 1 decimal
};

const NormaliseCase normaliseCases[] = {
    {"12,5", "12.5", 125},
    {"12.5", "12.5", 125},
    {"  12,5\t", "12.5", 125},
    {"", "0", 0},
    {"abc", "0", 0},
    {"12,5x", "0", 0},
    {"1,2,3", "0", 0},
    {"1.234,5", "0", 0},
    {"1,234.5", "0", 0},
    {"+3", "3", 30},
    {"-0,25", "-0.25", -3},
    {"0.25", "0.25", 3},
    {",5", "0.5", 5},
    {"5.", "5", 50},
    {".", "0", 0},
    {"1e3", "1000", 10000},
    {"inf", "0", 0},
    {"nan", "0", 0},
    {"0x10", "0", 0},
    {"- 1", "0", 0},
    {"3276.7", "3276.7", 32767},
    {"3276.8", "3276.8", -32768},
    {"0.123456789012345678", "0.123456789012346", 1},
    {"1e300", "1e+300", 0},
    {"-6553.6", "-6553.6", 0},
};

void checkAll() {
    for (const NormaliseCase& c : normaliseCases) {
        EXPECT_EQ(normaliseNumber(c.text, 1), c.normalised) << c.text;
        EXPECT_EQ(rawValueOf(c.text, 1), c.raw1) << c.text;
    }
    EXPECT_EQ(scaledText(-1234, 2), " -12.34");
    EXPECT_EQ(scaledText(42, 0), "     42");
}

// A locale with a comma as decimal separator: an installed one, or one built
// into a temporary folder with localedef. Empty when neither works.
std::string commaLocale() {
    for (const char* name :
         {"de_DE.UTF-8", "it_IT.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "it_IT.utf8"})
        if (std::setlocale(LC_NUMERIC, name)) return name;
    auto folder =
        std::filesystem::temp_directory_path() / ("kvrfiles-locale." + std::to_string(::getpid()));
    std::string command =
        "localedef -i it_IT -f UTF-8 '" + (folder / "it_IT.UTF-8").string() + "' >/dev/null 2>&1";
    std::filesystem::create_directories(folder);
    int status = std::system(command.c_str());
    ::setenv("LOCPATH", folder.c_str(), 1);
    bool loaded = WIFEXITED(status) && WEXITSTATUS(status) <= 1 && // 1: built with warnings
                  std::setlocale(LC_NUMERIC, "it_IT.UTF-8");
    std::filesystem::remove_all(folder); // the loaded locale stays mapped
    return loaded ? "it_IT.UTF-8" : "";
}

} // namespace

TEST(NumberNormalisation, ReadsCommaOrPointAndNothingElse) {
    checkAll();
}

TEST(NumberNormalisation, GivesTheSameResultsUnderACommaLocale) {
    std::string name = commaLocale();
    if (name.empty()) GTEST_SKIP() << "no locale with a decimal comma can be had here";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",") << name;
    checkAll();
    std::setlocale(LC_NUMERIC, "C");
}
