// The trend window on the offscreen platform, on a history filled by the
// test: opening and closing it, its series and legend, hiding a line, the
// spans, pause, gaps, the pointer's readout, saving and recording.

#include "forms_fixture.h"
#include "kvr/app/core/csvrow.h"
#include "kvr/app/forms/trend.h"
#include "kvr/app/texts.h"
#include "kvr/textfile.h"

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

using namespace kvr::app;
using kvr::test::FormsTest;

namespace {

// Base of every sample time the tests fill; the checks state times as offsets from it.
constexpr std::int64_t T0 = 1797130000;

// The measurements of the small definition: its rows of window 1.
const std::vector<SeriesInfo> Rows = {{"Temp", "degC", 'A', 1, 1}, {"Hours", "h", 'I', 1, 0}};

// Every test starts from the two rows Temp and Hours as the history's series, so the legend, the
// strips and the readouts are built from them.
class TrendTest : public FormsTest {
  protected:
    void SetUp() override {
        // The base set-up comes first because it creates the core whose history is set next.
        FormsTest::SetUp();
        // The series must be set before fill adds samples, since each sample carries one value per
        // row, in the order of Rows.
        core->history().setSeries(Rows);
    }

    // count samples a second from T0 + first: Temp rises by 0.1 a second,
    // Hours counts the minutes; f may empty a value.
    void fill(int first, int count, const std::function<bool(int, std::size_t)>& empty = {}) {
        for (int s = first; s < first + count; ++s) {
            // Worked value at s = 119: Temp is 20 + 11.9 = 31.9 and Hours is 119 / 60 = 1 by
            // integer division, which are the readouts the legend test expects.
            Sample sample{T0 + s, {20.0 + s / 10.0, static_cast<double>(s / 60)}};
            // The predicate gets the second's offset and the row's index; a reset value is an
            // empty optional, which the window draws as a break in the line and reads out as "-".
            for (std::size_t i = 0; i < sample.values.size(); ++i)
                if (empty && empty(s, i)) sample.values[i].reset();
            core->history().add(sample);
        }
    }

    TTrendForm& open() {
        // F5 on the grid of window 1 opens the trend window, and the panel then hands it out
        // through trendForm().
        QTest::keyClick(&panel->grid(1), Qt::Key_F5);
        TTrendForm* trend = panel->trendForm();
        // EXPECT_NE is used here because gtest's ASSERT_* macros only compile in functions that
        // return void.
        EXPECT_NE(trend, nullptr);
        // A fixed size gives every test the same plot width, and the pixel positions checked in
        // the span test depend on it.
        trend->resize(1000, 660);
        return *trend;
    }

    // Finds a child of the window by its object name and reports that name if it is absent.
    template <class T> T* in(TTrendForm& trend, const QString& name) {
        T* widget = trend.findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }

    std::vector<QString> legend(TTrendForm& trend) {
        std::vector<QString> names;
        // The legend's boxes are named TrendSeries0, TrendSeries1 and so on; reading stops at the
        // first index with no box, so the names come back in legend order.
        for (std::size_t i = 0;; ++i) {
            auto* name = trend.findChild<QCheckBox*>(QString("TrendSeries%1").arg(i));
            if (!name) return names;
            names.push_back(name->text());
        }
    }
};

TEST_F(TrendTest, OpensByKeyAndButtonAndRefreshesOnlyWhileShown) {
    TTrendForm& trend = open();
    EXPECT_TRUE(trend.isVisible());
    // The window refreshes only while it is shown: Esc hides it and also stops the refreshing.
    EXPECT_TRUE(trend.refreshing());
    QTest::keyClick(&trend, Qt::Key_Escape);
    EXPECT_FALSE(trend.isVisible());
    EXPECT_FALSE(trend.refreshing());

    child<QPushButton>("BTrend")->click();
    EXPECT_TRUE(trend.isVisible());
    // The button reopens the same window object rather than making a new one.
    EXPECT_EQ(panel->trendForm(), &trend);
    // Back to the menu: the window goes with the panel.
    QTest::keyClick(&panel->grid(1), Qt::Key_F10);
    EXPECT_FALSE(trend.isVisible());
    EXPECT_FALSE(trend.refreshing());
}

// Esc closes the window from whichever of its widgets has the focus.
TEST_F(TrendTest, EscClosesItWhereverTheFocusIs) {
    fill(0, 120);
    TTrendForm& trend = open();
    // The window itself comes first, then every child that takes focus by Tab.
    std::vector<QWidget*> stops{&trend};
    for (QWidget* w : trend.findChildren<QWidget*>())
        if (w->focusPolicy() & Qt::TabFocus) stops.push_back(w);
    // This is only a lower bound, so the loop is known to reach the controls named in the message.
    ASSERT_GE(stops.size(), 8u) << "spans, pause, saving, recording and the legend";
    for (QWidget* stop : stops) {
        // Each round reopens the window and sends Esc to one widget; the object name printed on
        // failure tells which widget kept it open.
        child<QPushButton>("BTrend")->click();
        ASSERT_TRUE(trend.isVisible());
        QTest::keyClick(stop, Qt::Key_Escape);
        EXPECT_FALSE(trend.isVisible()) << stop->objectName().toStdString();
    }
}

TEST_F(TrendTest, SeriesAndLegendFollowTheRows) {
    fill(0, 120);
    TTrendForm& trend = open();
    // Each legend name is the row's name followed by its units in brackets.
    EXPECT_EQ(legend(trend), (std::vector<QString>{"Temp [degC]", "Hours [h]"}));
    // The strips are one per distinct unit, in the order of first appearance; after the rows
    // change, Temp and Return share the single degC strip.
    EXPECT_EQ(trend.plot().strips(), (std::vector<std::string>{"degC", "h"}));
    // 31.9 and 1 come from the last filled second, 119, shown with the rows' 1 and 0 decimals.
    EXPECT_EQ(in<QLabel>(trend, "TrendValue0")->text(), "31.9");
    EXPECT_EQ(in<QLabel>(trend, "TrendValue1")->text(), "1");

    // Other rows (a definition loaded anew): the window takes them with the
    // next sample.
    core->history().setSeries(
        {{"Flow", "m3/h", 'A', 7, 2}, {"Temp", "degC", 'A', 1, 1}, {"Return", "degC", 'A', 2, 1}});
    // The sample has two values for three rows; the missing third shows as "-".
    core->history().add({T0 + 200, {1.5, -2.0}});
    // The window takes the new rows only on its next tick.
    trend.tick();
    EXPECT_EQ(legend(trend), (std::vector<QString>{"Flow [m3/h]", "Temp [degC]", "Return [degC]"}));
    EXPECT_EQ(trend.plot().strips(), (std::vector<std::string>{"m3/h", "degC"}));
    // Flow has 2 decimals, so 1.5 reads "1.50"; Temp has 1, so -2 reads "-2.0".
    EXPECT_EQ(in<QLabel>(trend, "TrendValue0")->text(), "1.50");
    EXPECT_EQ(in<QLabel>(trend, "TrendValue1")->text(), "-2.0");
    EXPECT_EQ(in<QLabel>(trend, "TrendValue2")->text(), "-");
}

TEST_F(TrendTest, ClickingANameHidesAndShowsItsLine) {
    fill(0, 300);
    TTrendForm& trend = open();
    auto* temp = in<QCheckBox>(trend, "TrendSeries0");
    ASSERT_FALSE(trend.plot().lines(0).empty());

    // The click lands 8 pixels from the box's left edge, half way down.
    QTest::mouseClick(temp, Qt::LeftButton, {}, QPoint(8, temp->height() / 2));
    EXPECT_TRUE(trend.plot().seriesHidden(0));
    EXPECT_TRUE(trend.plot().lines(0).empty());
    EXPECT_FALSE(trend.plot().lines(1).empty());
    // Hiding the only degC line also removes the degC strip, so only "h" is left.
    EXPECT_EQ(trend.plot().strips(), std::vector<std::string>{"h"});

    QTest::mouseClick(temp, Qt::LeftButton, {}, QPoint(8, temp->height() / 2));
    EXPECT_FALSE(trend.plot().seriesHidden(0));
    EXPECT_FALSE(trend.plot().lines(0).empty());
    EXPECT_EQ(trend.plot().strips(), (std::vector<std::string>{"degC", "h"}));
}

TEST_F(TrendTest, SpansEndAtTheNewestSample) {
    // Two hours of samples: the 8 h span shows them in its last quarter.
    fill(0, 7200);
    TTrendForm& trend = open();
    struct Case {
        const char* button;
        int span;
        double firstAt; // where the first point drawn lies, 0 left .. 1 right
    } const cases[] = {
        {"TrendSpan600", 600, 0.0},
        {"TrendSpan60", 60, 0.0},
        {"TrendSpan3600", 3600, 0.0},
        {"TrendSpan28800", 28800, 0.75},
    };
    // The window opens with the 600 s span.
    EXPECT_EQ(trend.plot().span(), 600);
    for (const Case& c : cases) {
        in<QPushButton>(trend, c.button)->click();
        TrendPlot& plot = trend.plot();
        EXPECT_EQ(plot.span(), c.span) << c.button;
        // Whatever the span, the view ends at the newest sample.
        EXPECT_EQ(plot.viewEnd(), T0 + 7199) << c.button;
        const auto lines = plot.lines(0);
        // With no gaps, Temp is one unbroken line.
        ASSERT_EQ(lines.size(), 1u) << c.button;
        // The plot area's left and right pixel edges used by this test; firstAt is measured
        // between them.
        const double left = 62, right = plot.width() - 10 - 1;
        // Worked case for 28800: the data covers 7199 s, so it starts at (28800 - 7199) / 28800 ≈
        // 0.75 of the width; the shorter spans are filled from their left edge.
        EXPECT_NEAR((lines[0].front().x() - left) / (right - left), c.firstAt, 0.01) << c.button;
        EXPECT_NEAR(lines[0].back().x(), right, 1) << c.button;
    }
}

TEST_F(TrendTest, PauseHoldsTheViewWhileSamplesAccumulate) {
    fill(0, 100);
    TTrendForm& trend = open();
    in<QPushButton>(trend, "TrendPause")->click();
    fill(100, 50);
    trend.tick();
    // While paused, the view stays at the newest sample it had when paused, T0 + 99.
    EXPECT_EQ(trend.plot().viewEnd(), T0 + 99);
    // The history still takes all 150 samples.
    EXPECT_EQ(core->history().size(), 150u);
    // The readout stays at second 99: 20 + 9.9 = 29.9.
    EXPECT_EQ(in<QLabel>(trend, "TrendValue0")->text(), "29.9");

    in<QPushButton>(trend, "TrendPause")->click();
    trend.tick();
    // Resuming moves the view to the newest sample on the next tick.
    EXPECT_EQ(trend.plot().viewEnd(), T0 + 149);
}

TEST_F(TrendTest, GapsAreDrawnAsGaps) {
    // Temp has no value from 40 to 49 s; nothing was sampled from 70 to 79 s.
    fill(0, 70, [](int s, std::size_t i) { return i == 0 && s >= 40 && s < 50; });
    fill(80, 40);
    TTrendForm& trend = open();
    // Temp is cut by both the empty values and the missing seconds, giving 0–39, 50–69 and 80–119;
    // Hours is cut only by the missing seconds, giving two lines.
    EXPECT_EQ(trend.plot().lines(0).size(), 3u);
    EXPECT_EQ(trend.plot().lines(1).size(), 2u);
}

TEST_F(TrendTest, ThePointerReadsOutTimeAndValues) {
    // Hours is empty from 290 to 309 s, so around 300 s it reads "-".
    fill(0, 600, [](int s, std::size_t i) { return i == 1 && s >= 290 && s < 310; });
    TTrendForm& trend = open();
    TrendPlot& plot = trend.plot();
    const auto lines = plot.lines(0);
    ASSERT_EQ(lines.size(), 1u);
    // Near 300 s after the first sample.
    const double first = lines[0].front().x(), last = lines[0].back().x();
    // The line runs from second 0 to second 599, so 300 s lies 300/599 of the way between its two
    // end points.
    const int x = static_cast<int>(std::lround(first + (last - first) * 300 / 599));
    const std::optional<std::int64_t> time = plot.timeAt(x);
    ASSERT_TRUE(time);
    // Pixel rounding allows the time under x to be off by up to 2 s.
    ASSERT_NEAR(static_cast<double>(*time - T0), 300, 2);
    QTest::mouseMove(&plot, QPoint(x, plot.height() / 2));
    EXPECT_EQ(in<QLabel>(trend, "TrendTime")->text().toStdString(), csvTime(*time));
    EXPECT_EQ(in<QLabel>(trend, "TrendValue0")->text(),
              QString::number(20 + (*time - T0) / 10.0, 'f', 1));
    EXPECT_EQ(in<QLabel>(trend, "TrendValue1")->text(), "-");
}

TEST_F(TrendTest, SavesThePictureAndTheDataOfTheSpanShown) {
    // Temp is empty in the newest sample, at second 99.
    fill(0, 100, [](int s, std::size_t i) { return i == 0 && s == 99; });
    TTrendForm& trend = open();
    in<QPushButton>(trend, "TrendSpan60")->click();

    // The dialogs stub returns this path as the user's choice.
    dialogs.savePath = QString::fromStdString(dir + "trend.png");
    in<QPushButton>(trend, "TrendSavePicture")->click();
    const QImage picture(dialogs.savePath);
    EXPECT_FALSE(picture.isNull());
    // The picture holds only the chart widget, so it is as wide as that widget rather than the
    // whole window.
    EXPECT_EQ(picture.width(), trend.findChild<QWidget*>("TrendChart")->width());

    dialogs.savePath = QString::fromStdString(dir + "trend.csv");
    in<QPushButton>(trend, "TrendSaveData")->click();
    const std::string csv = read("trend.csv");
    const std::vector<std::string> lines = kvr::splitLines(csv);
    // The 60 s span ending at 99 takes in its start as well, 99 − 60 = 39, which makes 61 samples
    // plus the header.
    ASSERT_EQ(lines.size(), 62u); // the header and 61 seconds, 39 to 99
    EXPECT_EQ(lines[0], "time,Temp [degC],Hours [h]");
    // At second 39, Temp is 20 + 3.9 = 23.9 and Hours is 39 / 60 = 0.
    EXPECT_EQ(lines[1], csvTime(T0 + 39) + ",23.9,0");
    // The empty Temp value gives an empty field; Hours is 99 / 60 = 1.
    EXPECT_EQ(lines[61], csvTime(T0 + 99) + ",,1");
    // The last line also ends in CR LF.
    EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
    EXPECT_TRUE(messages.boxes.empty());

    // A file that cannot be written is reported.
    dialogs.savePath = QString::fromStdString(dir + "missing/trend.csv");
    in<QPushButton>(trend, "TrendSaveData")->click();
    ASSERT_EQ(messages.boxes.size(), 1u);
    EXPECT_EQ(messages.boxes[0].text, text("TREND_NOT_SAVED") + ": " + dir + "missing/trend.csv");
}

TEST_F(TrendTest, ARecordingThatDoesNotStartIsReported) {
    TTrendForm& trend = open();
    auto* record = in<QPushButton>(trend, "TrendRecord");
    // The recording file lies in a folder that does not exist, so it cannot be started.
    dialogs.openPath = QString::fromStdString(dir + "missing/record.csv");
    record->click();
    // The file dialog is asked with the recording's own title and accept texts.
    EXPECT_EQ(dialogs.purpose.title.toStdString(), text("FILE_RECORD_TITLE"));
    EXPECT_EQ(dialogs.purpose.accept.toStdString(), text("FILE_RECORD_ACCEPT"));
    ASSERT_EQ(messages.boxes.size(), 1u);
    // rfind with position 0 checks only that the box's text starts with this; the reason after it
    // is not fixed.
    EXPECT_EQ(messages.boxes[0].text.rfind(text("TREND_NOT_RECORDING") + ": ", 0), 0u);
    // A failed start leaves the button unchecked and the core without a recording path.
    EXPECT_FALSE(record->isChecked());
    EXPECT_TRUE(core->recordingPath().empty());

    // Cancelled: nothing starts, nothing is said.
    dialogs.openPath.clear();
    record->click();
    EXPECT_FALSE(record->isChecked());
    // Still the one box from before: a cancel adds none.
    EXPECT_EQ(messages.boxes.size(), 1u);
}

} // namespace
