// The lines of a measurement file: fields, values, times, header and rows.

#include "kvr/app/core/csvrow.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace kvr::app;

// A NaN marks a missing value, and csvRow writes it as an empty field.
constexpr float Empty = std::numeric_limits<float>::quiet_NaN();

// Local time is UTC in these tests.
class CsvRow : public ::testing::Test {
  protected:
    // TZ is set to UTC before every test so that csvTime matches the UTC strings. tzset makes the
    // C library reread the variable.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(CsvRow, FieldsAreQuotedOnlyWhenTheyMustBe) {
    const std::pair<const char*, const char*> cases[] = {
        {"Temp. mandata [degC]", "Temp. mandata [degC]"},
        {"Flow, hot", "\"Flow, hot\""},
        {"a \"b\" c", "\"a \"\"b\"\" c\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"", ""},
    };
    for (const auto& [text, field] : cases)
        EXPECT_EQ(csvField(text), field) << text;
}

// At one decimal, -0.02 gives "0.0" with no minus sign, and 1.25f gives "1.2". A NaN gives an
// empty text.
TEST_F(CsvRow, ValuesHaveTheirDecimalsAndAPoint) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    } const cases[] = {
        {21.5, 1, "21.5"}, {-12.34, 2, "-12.34"}, {40, 0, "40"},
        {-0.02, 1, "0.0"}, {7, 2, "7.00"},        {-0.32768, 5, "-0.32768"},
        {1.25f, 1, "1.2"}, {65535, 0, "65535"},   {std::nan(""), 1, ""},
        {-7, 0, "-7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(csvValue(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
}

TEST_F(CsvRow, HeaderAndRowsFollowTheSeries) {
    // Trailing blanks in names and units are trimmed. "Temp, flow" with "degC" becomes "Temp, flow
    // [degC]", quoted for its comma, and an empty unit adds no brackets.
    const std::vector<SeriesInfo> series = {{"Temp, flow          ", "degC       ", 'A', 1, 1},
                                            {"Hours", "h", 'I', 1, 0},
                                            {"Say \"hi\"", "", 'A', 2, 2}};
    EXPECT_EQ(csvHeader(series), "time,\"Temp, flow [degC]\",Hours [h],\"Say \"\"hi\"\"\"\r\n");

    // 2026-12-13 05:04:59 UTC
    const std::int64_t t = 1797138299;
    const float values[] = {-3.5f, Empty, 0.25f};
    EXPECT_EQ(csvRow(t, values, 3, series), "2026-12-13 05:04:59,-3.5,,0.25\r\n");
    // With a count of 1 only the first value is written, but each series still gets its field, so
    // the row has as many fields as the header.
    EXPECT_EQ(csvRow(t, values, 1, series), "2026-12-13 05:04:59,-3.5,,\r\n");
    // A nullopt gives an empty field and 12.0 at zero decimals gives "12". The third series, which
    // has no value in the sample, is left empty.
    EXPECT_EQ(csvRow(Sample{t + 1, {std::nullopt, 12.0}}, series), "2026-12-13 05:05:00,,12,\r\n");
    EXPECT_EQ(csvRow(t, nullptr, 0, {}), "2026-12-13 05:04:59\r\n");
}

TEST_F(CsvRow, TimesAreLocal) {
    // This is central European time with summer time. December is UTC+1, so the time reads
    // 06:04:59; the June instant falls in summer time at UTC+2.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    EXPECT_EQ(csvTime(1797138299), "2026-12-13 06:04:59");
    EXPECT_EQ(csvTime(1782000000), "2026-06-21 02:00:00");
}

} // namespace
