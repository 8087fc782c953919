// The user panel on the offscreen platform: its grids, its tick (mode, type,
// version, status message, display refresh) and the operator's actions.

#include "forms_fixture.h"
#include "kvr/app/forms/panelbar.h"
#include "kvr/app/forms/picture.h"
#include "kvr/app/forms/statusstrip.h"
#include "kvr/app/shell/qtsinks.h"
#include "kvr/app/texts.h"
#include "kvr/textfile.h"
#include "kvr_version.h"
#include "rows.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>

using namespace kvr::app;
using kvr::test::Box;
using kvr::test::FormsTest;
using kvr::test::reply;

namespace {

// A parameter file line of a row of the small definition (names and units
// are padded to their columns there).
std::string line(const std::string& name, const std::string& value, const std::string& units) {
    // The name, value and units go through padded with widths 20, 7 and 11, with one space between
    // value and units and CRLF at the end.
    return kvr::test::padded(name, 20) + kvr::test::padded(value, 7) + " " +
           kvr::test::padded(units, 11) + "\r\n";
}

// Only type, decimals, window and mode mask are set. Mask 255 has all eight low bits set, so by
// default the row is used by every type from 0 to 7.
TUIWinDefRow definition(char type, int decimals, int window = 1, int mask = 255) {
    TUIWinDefRow row;
    row.type = type;
    row.decimals = static_cast<std::uint8_t>(decimals);
    row.windowIndex = static_cast<std::uint8_t>(window);
    row.modeMask = static_cast<std::uint8_t>(mask);
    return row;
}

struct ValueTextCase {
    char type;
    int decimals;
    std::int16_t shown;
    const char* text;
};

TEST(PanelCells, ValueTextsFollowTheTypeAndTheDecimals) {
    const ValueTextCase cases[] = {
        {'A', 2, -1234, "-12.34"},    {'I', 0, 40, "40"}, {'I', 1, 40, "   4.0"},
        {'A', 0, 40, "    40"},       {'I', 0, -7, "-7"}, {'A', 1, -25, "  -2.5"},
        {'A', 5, -32768, "-0.32768"}, {'D', 0, 1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(panelValueText(definition(c.type, c.decimals), c.shown), c.text)
            << c.type << " " << c.decimals << " " << c.shown;
}

struct GreyCase {
    int window;
    int mask;
    int type;
    bool grey;
};

// In these cases only windows 3 to 6 turn grey, when the bit numbered by the type is clear in the
// mask: mask 4 holds only bit 2, so type 2 is black and type 1 grey. Windows 1 and 7 stay black
// even with mask 0.
TEST(PanelCells, ModePageRowsAreGreyWhenTheCurrentTypeBitIsClear) {
    const GreyCase cases[] = {
        {3, 4, 255, true}, {3, 4, 2, false},  {3, 4, 1, true},    {6, 255, 7, false},
        {6, 255, 8, true}, {4, 1, 32, false}, {7, 0, 255, false}, {1, 0, 3, false},
    };
    for (const auto& c : cases) {
        const TUIWinDefRow row = definition('A', 1, c.window, c.mask);
        const CellLook name = cellLook(&row, 0, 0, static_cast<std::uint8_t>(c.type));
        // Grey is read as any name foreground other than black.
        EXPECT_EQ(name.foreground != QColor(Qt::black), c.grey)
            << "window " << c.window << " mask " << c.mask << " type " << c.type;
    }
}

// The rectangle a cell of the first row is drawn in.
QSize cellSize(const PanelGrid& grid, int column) {
    // Uses the laid-out rectangle of row 0, which excludes the grid lines drawn between cells.
    return grid.visualRect(grid.model()->index(0, column)).size();
}

// Where along a line of the image the pixels are not the panel's colour.
std::vector<int> inkAlong(const QImage& image, QPoint from, QPoint step) {
    // Walks from `from` in steps of `step` until it leaves the image, and records the step count
    // of each pixel that is not the panel's colour.
    std::vector<int> found;
    for (int i = 0; image.valid(from + i * step); ++i)
        if (image.pixelColor(from + i * step) != PanelColour) found.push_back(i);
    return found;
}

TEST_F(FormsTest, GridsHoldTheRowsOfTheirWindowAndTheTabsTheModeNames) {
    // Per window: the number of rows in the small definition. Window 5 has none of its own but
    // still shows one empty row.
    const std::map<int, int> rows = {{1, 2}, {2, 1}, {3, 3}, {4, 1}, {5, 1}, {6, 1}, {7, 4}};
    for (auto [window, count] : rows)
        EXPECT_EQ(panel->grid(window).model()->rowCount(), count) << "window " << window;
    // The placeholder row has no definition and an empty value text.
    EXPECT_EQ(panel->grid(5).gridModel().definition(0), nullptr);
    EXPECT_EQ(panel->grid(5).model()->data(panel->grid(5).model()->index(0, 1)).toString(), "");

    PanelGrid& measurements = panel->grid(1);
    // Name, value and units: 144 + 62 + 110 pixels. Window 2 has no units column and a 100-pixel
    // value column.
    EXPECT_EQ(measurements.model()->columnCount(), 3);
    EXPECT_EQ(cellSize(measurements, 0), QSize(144, 16));
    EXPECT_EQ(cellSize(measurements, 1), QSize(62, 16));
    EXPECT_EQ(cellSize(measurements, 2), QSize(110, 16));
    EXPECT_EQ(panel->grid(2).model()->columnCount(), 2);
    EXPECT_EQ(cellSize(panel->grid(2), 1), QSize(100, 16));

    auto* pages = child<QTabWidget>("PC1");
    ASSERT_EQ(pages->count(), 4);
    EXPECT_EQ(pages->tabText(0), "HEAT");
    EXPECT_EQ(pages->tabText(2), "DHW");
    // The definition names three modes, so the fourth tab has no caption.
    EXPECT_EQ(pages->tabText(3), "");
}

// The demo data is what the README pictures show: every name and unit text
// has to be whole in its grid column, every mode and type name in its header
// caption, and the four mode names side by side above the mode pages.
TEST_F(FormsTest, TheDemoTextsFitWhereThePanelShowsThem) {
    // The demo definition file is read from the examples directory, whose path is set at build
    // time.
    const std::optional<std::string> text = kvr::readFileBytes(KVR_EXAMPLES_DIR "/DATA/UI.csv");
    ASSERT_TRUE(text);
    TUIFile demo(dir, "DATA", messages, log);
    demo.loadText(*text);
    ASSERT_FALSE(demo.rows().empty());
    // Texts are taken as Latin-1 and trimmed, then measured in the widget's own font.
    const auto fits = [](const QWidget& where, const std::string& shown, int width) {
        const QString whole = QString::fromLatin1(shown.c_str()).trimmed();
        return QFontMetrics(where.font()).horizontalAdvance(whole) <= width;
    };
    for (const TUIWinDefRow& row : demo.rows()) {
        ASSERT_GE(row.windowIndex, 1);
        ASSERT_LE(row.windowIndex, 7);
        const PanelGrid& grid = panel->grid(row.windowIndex);
        // The text must fit two pixels inside the cell.
        EXPECT_TRUE(fits(grid, row.name, cellSize(grid, 0).width() - 2))
            << "name \"" << row.name << "\"";
        // Only three-column grids have a units column to check.
        if (grid.model()->columnCount() == 3) {
            EXPECT_TRUE(fits(grid, row.units, cellSize(grid, 2).width() - 2))
                << "units of \"" << row.name << "\"";
        }
    }
    const auto* mode = child<QLabel>("STRegMode");
    for (const std::string& name : demo.modeNames())
        EXPECT_TRUE(fits(*mode, name, mode->width())) << name;
    const auto* type = child<QLabel>("STRegType");
    for (const std::string& name : demo.typeNames())
        EXPECT_TRUE(fits(*type, name, type->width())) << name;

    auto* pages = child<QTabWidget>("PC1");
    ASSERT_EQ(demo.modeNames().size(), 4u);
    // The demo's mode names are put on the tabs. The tab bar's preferred width must not exceed the
    // tab widget, so all four sit side by side.
    for (std::size_t i = 0; i < 4; ++i)
        pages->setTabText(static_cast<int>(i), QString::fromLatin1(demo.modeNames()[i].c_str()));
    EXPECT_LE(pages->tabBar()->sizeHint().width(), pages->width());
}

// An empty row shows only its grid lines: each right of a cell as wide as
// its column and below a cell 16 pixels high.
TEST_F(FormsTest, TheGridLinesLieOutsideCellsOf16Pixels) {
    const QImage image = shownGrid(5).viewport()->grab().toImage();
    // The lines lie just past each column: 144, then 144 + 1 + 62 = 207, then 207 + 1 + 110 = 318.
    // Window 5 thus has window 1's column widths.
    EXPECT_EQ(inkAlong(image, {0, 8}, {1, 0}), (std::vector<int>{144, 207, 318}));
    // Down column x = 8 the only ink is at y = 16, the line under the one 16-pixel row.
    EXPECT_EQ(inkAlong(image, {8, 0}, {0, 1}), std::vector<int>{16});
}

TEST_F(FormsTest, ReceivedValuesShowOnTheNextTickRightAligned) {
    const QAbstractItemModel& grid = *panel->grid(1).model();
    // With one decimal, the value 0 is shown as "   0.0", six wide.
    EXPECT_EQ(grid.data(grid.index(0, 1)).toString(), "   0.0");
    receive('A', 1, 452);
    EXPECT_EQ(grid.data(grid.index(0, 0)).toString(), "Temp                ");
    // 452 with one decimal gives "  45.2". The name is padded to 20 characters and the units to
    // 11.
    EXPECT_EQ(grid.data(grid.index(0, 1)).toString(), "  45.2");
    EXPECT_EQ(grid.data(grid.index(0, 1), Qt::TextAlignmentRole).value<Qt::Alignment>(),
              Qt::AlignRight);
    EXPECT_EQ(grid.data(grid.index(0, 2)).toString(), "degC       ");
}

TEST_F(FormsTest, ReceivedValuesWaitWhileThePanelIsNotTheActiveForm) {
    SetActiveForm(&menu);
    receive('A', 1, 452);
    // The received value stays out of the shown table while the menu is the active form.
    EXPECT_EQ(panel->tables().shown('A', 1), 0);
    SetActiveForm(panel.get());
    // The first tick with the panel active copies it in.
    panel->PanelTick();
    EXPECT_EQ(panel->tables().shown('A', 1), 452);
}

// Force 1, version request and its answer, through the exchange machine.
void handshake(TExchange& exchange, kvr::test::FakeServer& server,
               const kvr::protocol::DataBlock& version) {
    // Steps and server completions alternate, so the exchange sees each answer on the step after
    // it is completed.
    exchange.step();
    server.complete(0, kvr::test::ack());
    exchange.step();
    exchange.step();
    server.complete(0, version);
    exchange.step();
}

// Until values come from the controller they are drawn pale, so that a value
// nobody has received does not look live; with answers coming in they are
// red or lime.
TEST_F(FormsTest, DigitalValueCellsAreRedOrLimeWithoutTextOncePolled) {
    // Until the exchange reports its values as current, 0 and 1 are drawn pale green and pale red.
    // After it, 0 is lime and any other value, -1 included, is red.
    const QColor lime(0, 255, 0), red(255, 0, 0);
    const struct {
        std::int16_t value;
        bool polled;
        QColor colour;
    } cases[] = {{0, false, QColor(170, 225, 170)},
                 {1, false, QColor(240, 170, 170)},
                 {0, true, lime},
                 {1, true, red},
                 {-1, true, red},
                 {0, true, lime}};
    const QAbstractItemModel& grid = *panel->grid(2).model();
    for (const auto& c : cases) {
        // The handshake and one answered D read are run once only: the first polled case makes
        // valuesCurrent true, and later cases skip this block.
        if (c.polled && !panel->exchange().valuesCurrent()) {
            handshake(panel->exchange(), server, reply(2, 'V', 0, 7, {104, 31, 0, 0, 12, 10, 7}));
            panel->exchange().step();
            server.complete(0, reply(2, 'D', 200, 1, {0}));
            panel->exchange().step();
        }
        receive('D', 1, c.value);
        EXPECT_EQ(grid.data(grid.index(0, 1), Qt::BackgroundRole).value<QColor>(), c.colour)
            << c.value << (c.polled ? " polled" : "");
        EXPECT_EQ(grid.data(grid.index(0, 1)).toString(), "");
        // Only the value cell is coloured; the name cell keeps the panel's colour.
        EXPECT_EQ(grid.data(grid.index(0, 0), Qt::BackgroundRole).value<QColor>(), PanelColour);
    }
}

TEST_F(FormsTest, ModePageRowsTurnBlackOnceTheirTypeIsAccepted) {
    const QAbstractItemModel& page = *panel->grid(3).model();
    auto black = [&](int row) {
        return page.data(page.index(row, 0), Qt::ForegroundRole).value<QColor>() == Qt::black;
    };
    // No type has been received yet, so both rows start grey.
    EXPECT_FALSE(black(0));
    EXPECT_FALSE(black(1));
    receive('I', 21, 2);
    // The type takes effect on the panel tick after the value arrives.
    panel->PanelTick();
    EXPECT_EQ(panel->currentType(), 2);
    EXPECT_EQ(child<QLabel>("STRegType")->text(), "PI");
    EXPECT_TRUE(black(0));  // mask 4: bit 2 set
    EXPECT_FALSE(black(1)); // mask 1
}

// Mode and type tracking: an index with a name is taken, any other is put
// back into the cell (shown and pending, write flag cleared).
struct TrackCase {
    const char* name;
    int address;
    std::vector<std::int16_t> indices;
    int current;
    std::int16_t cell;
    const char* caption;
};

void PrintTo(const TrackCase& c, std::ostream* os) {
    *os << c.name;
}

class TrackingTest : public FormsTest, public ::testing::WithParamInterface<TrackCase> {};

TEST_P(TrackingTest, IndicesWithoutANameArePutBack) {
    const TrackCase& c = GetParam();
    ValueTables& tables = panel->tables();
    // Each index is written as an operator edit would leave it: shown, pending and flagged for
    // writing. A tick follows each one.
    for (std::int16_t index : c.indices) {
        tables.setShown('I', c.address, index);
        tables.setPending('I', c.address, index);
        tables.setWriteFlag('I', c.address);
        panel->PanelTick();
    }
    const bool mode = c.address == 20;
    EXPECT_EQ(mode ? panel->currentMode() : panel->currentType(), c.current);
    EXPECT_EQ(tables.shown('I', c.address), c.cell);
    EXPECT_EQ(child<QLabel>(mode ? "STRegMode" : "STRegType")->text(), c.caption);
    // Only when the index was put back: pending goes back to the kept index and the write flag is
    // cleared, so an unnamed index is never sent.
    if (c.cell != c.indices.back()) {
        EXPECT_EQ(tables.pending('I', c.address), c.cell);
        EXPECT_FALSE(tables.writeFlag('I', c.address));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Panel, TrackingTest,
    ::testing::Values(TrackCase{"ModeWithAName", 20, {1}, 1, 1, "COOL"},
                      TrackCase{"ModeBeyondTheNamesBeforeAnyMode", 20, {3}, 255, 255, "MODO"},
                      TrackCase{"ModeBeyondTheNames", 20, {2, 7}, 2, 2, "DHW"},
                      TrackCase{"NegativeMode", 20, {0, -1}, 0, 0, "HEAT"},
                      TrackCase{"TypeWithAName", 21, {3}, 3, 3, "PID"},
                      TrackCase{"TypeBeyondTheNames", 21, {3, 4}, 3, 3, "PID"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormsTest, VersionLabelsShowTheRevisionsOfTheVersionAnswer) {
    // X is shown until a version answer has arrived.
    EXPECT_EQ(child<QLabel>("StFWVersion")->text(), "X");
    handshake(panel->exchange(), server, reply(2, 'V', 0, 7, {104, 31, 0, 0, 12, 10, 7}));
    panel->PanelTick();
    EXPECT_EQ(child<QLabel>("StFWVersion")->text(), "3.1");
    EXPECT_EQ(child<QLabel>("StKeyVersion")->text(), "1.2");
    EXPECT_EQ(child<QLabel>("StHWVersion")->text(), "1.0");
    EXPECT_EQ(child<QLabel>("StNetAddress")->text(), "7");
}

// The controller picture on a ground of its own colour, as the pictures are
// drawn: transparent, the ground shows the panel; the controller stays.
TEST_F(FormsTest, ThePicturesBottomLeftColourShowsThePanel) {
    // The ground colour fills the whole 100 x 147 picture except the body rectangle, x 20 to 79
    // and y 20 to 126.
    const QColor ground(236, 226, 206), body(40, 40, 48);
    QImage picture(100, 147, QImage::Format_RGB32);
    picture.fill(ground);
    for (int y = 20; y < 127; ++y)
        for (int x = 20; x < 80; ++x)
            picture.setPixelColor(x, y, body);
    ASSERT_TRUE(picture.save(QString::fromStdString(dir + "IN/Kvr6.bmp"), "BMP"));
    handshake(panel->exchange(), server, reply(2, 'V', 0, 7, {104, 31, 0, 0, 12, 10, 7}));
    panel->PanelTick();
    // Only the picture label's area of the panel is grabbed, so the points below are in picture
    // coordinates.
    const QImage shown = panel->grab(child<QLabel>("KVR_Image")->geometry()).toImage();
    const std::pair<QPoint, QColor> cases[] = {
        {{0, 146}, PanelColour}, {{99, 0}, PanelColour}, {{50, 10}, PanelColour}, {{50, 70}, body}};
    for (const auto& [at, colour] : cases)
        EXPECT_EQ(shown.pixelColor(at), colour) << at.x() << ", " << at.y();
}

// The panel loads its picture again on every failed request: the file is
// decoded once, read again when it changed on disk, and gone when it is.
TEST_F(FormsTest, APictureIsReadAgainOnlyWhenItsFileChanges) {
    const std::string path = dir + "IN/Kvr6.bmp";
    auto save = [&path](int width) {
        QImage picture(width, 10, QImage::Format_RGB32);
        picture.fill(Qt::darkGray);
        ASSERT_TRUE(picture.save(QString::fromStdString(path), "BMP"));
    };
    PictureCache pictures;
    save(10);
    const QPixmap first = pictures.load(path);
    ASSERT_EQ(first.width(), 10);
    // An equal cache key shows the same pixmap came back rather than a second decoding.
    EXPECT_EQ(pictures.load(path).cacheKey(), first.cacheKey()) << "unchanged: from memory";
    save(12);
    // A new width after the file was rewritten shows it was decoded again.
    EXPECT_EQ(pictures.load(path).width(), 12);
    std::filesystem::remove(path);
    // Once the file is gone, the cache gives a null pixmap.
    EXPECT_TRUE(pictures.load(path).isNull());
}

// Where the dark pixels of a panel lie (its divider apart).
QRect inkIn(const QImage& image, const QRect& cell) {
    QRect ink;
    // The loop stops before cell.right(), so the last column, where the divider lies, is left out.
    // Pixels with a grey level under 100 count as ink.
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x < cell.right(); ++x)
            if (qGray(image.pixel(x, y)) < 100) ink |= QRect(x, y, 1, 1);
    return ink;
}

// The date and the time are drawn from their glyphs without the text layout:
// they must stand where the laid-out text would.
TEST_F(FormsTest, TheClockStandsWhereItsLaidOutTextWould) {
    const QColor fill(160, 200, 240);
    PanelBar bar(nullptr, fill);
    bar.resize(400, 19);
    bar.setText(0, "13/12/2026");
    bar.setText(1, "11:05:51");
    const QImage drawn = bar.grab().toImage();
    QImage laid(drawn.size(), drawn.format());
    laid.fill(fill);
    QPainter painter(&laid);
    painter.setFont(bar.font());
    // The reference draws each text centred in a 100-pixel cell, so the bar's first two panels are
    // taken to be 100 pixels wide.
    const QRect cells[2] = {{0, 0, 100, 19}, {100, 0, 100, 19}};
    painter.drawText(cells[0], Qt::AlignCenter, bar.text(0));
    painter.drawText(cells[1], Qt::AlignCenter, bar.text(1));
    painter.end();
    for (const QRect& cell : cells) {
        const QRect got = inkIn(drawn, cell), want = inkIn(laid, cell);
        ASSERT_FALSE(want.isEmpty());
        // Each edge of the drawn ink may lie at most one pixel from the laid-out text's edge.
        for (const auto& [a, b] : {std::pair{got.left(), want.left()},
                                   {got.right(), want.right()},
                                   {got.top(), want.top()},
                                   {got.bottom(), want.bottom()}})
            EXPECT_LE(std::abs(a - b), 1) << cell.left();
    }
}

TEST_F(FormsTest, AStatusMessageGoesOnTheFirstActiveTickMoreThan3sAfterIt) {
    // The failed request, error 1, is completed at tick 10000.
    Clock().publishTick(10000);
    panel->exchange().step();
    server.complete(1);
    panel->exchange().step();
    auto* bar = child<PanelBar>("SBMonitor");
    const QString text = kvr::protocol::errorText(1);
    // 13000 - 10000 = 3000 ms, not more than 3 s, so the message is still in the bar at both
    // ticks.
    for (std::uint32_t tick : {10000u, 13000u}) {
        Clock().publishTick(tick);
        panel->PanelTick();
        EXPECT_EQ(bar->text(2), text) << tick;
    }
    Clock().publishTick(13001);
    // At 13001 the time is past, but with the menu active the tick removes nothing.
    SetActiveForm(&menu);
    panel->PanelTick();
    EXPECT_EQ(panel->exchange().statusMessage().text, text.toStdString());
    SetActiveForm(panel.get());
    // The first tick with the panel active clears both the bar and the exchange's message.
    panel->PanelTick();
    EXPECT_EQ(bar->text(2), "");
    EXPECT_EQ(panel->exchange().statusMessage().text, "");
}

// A failed request: the message in the status bar in the error colour, the
// strip amber (retrying) until an answer comes (green), and EVENTI lists the
// message with its time, in the same colour, after it has left the bar.
TEST_F(FormsTest, TheStatusStripShowsTheLinesStateAndEventsKeepTheMessages) {
    Clock().publishTick(10000);
    panel->exchange().step();
    server.complete(1);
    panel->exchange().step();
    panel->PanelTick();
    auto* bar = child<PanelBar>("SBMonitor");
    const QString text = kvr::protocol::errorText(1);
    EXPECT_EQ(bar->text(2), text);
    EXPECT_EQ(bar->textColour(2), severityColour(Severity::Error));
    auto* strip = child<TStatusStrip>("Strip");
    // After the failure with no answer since, the strip is amber and says it is retrying.
    EXPECT_EQ(strip->state(), LinkState::Retrying);
    EXPECT_EQ(child<QLabel>("StripState")->text(), "NUOVI TENTATIVI");
    EXPECT_EQ(child<QLabel>("StripAnswer")->text(), "NESSUNA RISPOSTA");

    // 10 s later the message has left the bar but stays listed in EVENTI.
    Clock().publishTick(20000);
    panel->PanelTick();
    EXPECT_EQ(bar->text(2), "") << "gone from the bar after 3 s";
    QTest::mouseClick(child<QPushButton>("StripEvents"), Qt::LeftButton);
    TEventsForm* events = panel->eventsForm();
    ASSERT_NE(events, nullptr);
    EXPECT_TRUE(events->isVisible());
    ASSERT_EQ(events->list().count(), 1);
    // Each event line ends with two spaces and the message text, after its time.
    EXPECT_TRUE(events->list().item(0)->text().endsWith("  " + text));
    EXPECT_EQ(events->list().item(0)->foreground().color(), severityColour(Severity::Error));
    events->close();
}

// On a screen lower than the panel (1024x600 less a title bar) the panel
// fits the room and scrolls, so that the key focus is always in sight.
TEST_F(FormsTest, APanelTallerThanTheScreenScrollsToTheFocus) {
    panel->show();
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    // Once the panel has settled on the (larger) offscreen screen, the room of
    // a small one is told as a window manager's screen would.
    QTest::qWait(1700);
    // 575 is 600 less a 25-pixel title bar.
    panel->fitTo(QSize(1024, 575));
    auto* scroll = child<QScrollArea>("PanelScroll");
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->height(), 575);
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    // The panel grows wider by the vertical scroll bar's width instead of scrolling sideways.
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << "wider by the scroll bar instead";
    auto* back = child<QPushButton>("BMenu");
    // Focus is given with the Tab reason, which is what scrolls the focused widget into view.
    back->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    const QRect seen = scroll->viewport()->rect();
    EXPECT_TRUE(seen.contains(QRect(back->mapTo(scroll->viewport(), QPoint()), back->size())));
    PanelGrid& measurements = panel->grid(1);
    measurements.setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    // For the grid, only its top-left pixel is required to be in view.
    EXPECT_TRUE(
        seen.contains(QRect(measurements.mapTo(scroll->viewport(), QPoint()), QSize(1, 1))));
    panel->fitTo(QSize(1366, 740));
    // With enough room, the panel is set back to its whole page size.
    EXPECT_EQ(panel->size(), TUIForm::PageSize) << "whole where the screen has room";
}

// The row edit through the value edit dialog, answered as an operator would.
struct EditCase {
    const char* name;
    int window;
    int row;
    char type;
    int address;
    // Written before the edit, to show whether an unchanged value still sets the write flag.
    std::int16_t pendingBefore;
    bool autoWrite;
    // No value means the operator cancelled the dialog.
    std::optional<QString> answer;
    std::int16_t shown;
    std::int16_t pending;
    bool writeFlag;
    bool writeRequest;
};

void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

class RowEditTest : public FormsTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(RowEditTest, StoresTheTypedValueByTheAutoWriteRule) {
    const EditCase& c = GetParam();
    panel->tables().setPending(c.type, c.address, c.pendingBefore);
    child<QCheckBox>("AutoWriteCheckBox")->setChecked(c.autoWrite);
    dialogs.answer = c.answer;
    rightClick(c.window, c.row);
    ASSERT_EQ(dialogs.edits, 1);
    const ValueTables& tables = panel->tables();
    EXPECT_EQ(tables.shown(c.type, c.address), c.shown);
    EXPECT_EQ(tables.pending(c.type, c.address), c.pending);
    EXPECT_EQ(tables.writeFlag(c.type, c.address), c.writeFlag);
    EXPECT_EQ(panel->exchange().writeRequested(), c.writeRequest);
    // Every answered edit, changed or not, marks all grids for a refresh on the next tick; a
    // cancel marks nothing.
    EXPECT_EQ(panel->refreshAllPending(), c.answer.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Panel, RowEditTest,
    ::testing::Values(
        EditCase{"CommaOneDecimal", 3, 0, 'A', 21, 0, true, "12,5", 125, 125, true, true},
        EditCase{"PointWithoutAutoWrite", 3, 0, 'A', 21, 0, false, "12.5", 125, 125, true, false},
        EditCase{"SameAsPendingWithoutAutoWrite", 3, 0, 'A', 21, 125, false, "12.5", 125, 125,
                 false, false},
        EditCase{"SameAsPendingWithAutoWrite", 3, 0, 'A', 21, 125, true, "12.5", 125, 125, true,
                 true},
        EditCase{"CancelWithAutoWrite", 3, 0, 'A', 21, 0, true, std::nullopt, 0, 0, false, true},
        EditCase{"CancelWithoutAutoWrite", 3, 0, 'A', 21, 0, false, std::nullopt, 0, 0, false,
                 false},
        EditCase{"TwoDecimals", 7, 2, 'A', 61, 0, true, "-0.12", -12, -12, true, true},
        EditCase{"IntegerRow", 7, 3, 'I', 22, 0, true, "40", 40, 40, true, true},
        EditCase{"MeasurementByRightClick", 1, 0, 'A', 1, 0, true, " 45,2 ", 452, 452, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// What the operator types into the edit dialog of a row with one decimal:
// a text that is not a number the row can hold is refused with its reason
// under the field, and nothing is stored or sent.
struct TypedCase {
    const char* name;
    const char* typed;
    // The raw value is the typed number times 10 to the power of the row's decimals, one decimal
    // here.
    std::optional<std::int16_t> raw; // none: refused
    const char* reason;
};

void PrintTo(const TypedCase& c, std::ostream* os) {
    *os << c.name;
}

class TypedTextTest : public FormsTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedTextTest, IsTakenOnlyWhenTheRowCanHoldIt) {
    const TypedCase& c = GetParam();
    // 77 is written into both tables first, so a refused text can be shown to change neither.
    panel->tables().setShown('A', 21, 77);
    panel->tables().setPending('A', 21, 77);
    child<QCheckBox>("AutoWriteCheckBox")->setChecked(true);
    dialogs.answer = c.typed;
    rightClick(3, 0);
    ASSERT_EQ(dialogs.edits, 1);
    const ValueTables& tables = panel->tables();
    if (c.raw) {
        EXPECT_EQ(tables.pending('A', 21), *c.raw);
        EXPECT_TRUE(tables.writeFlag('A', 21));
    } else {
        EXPECT_EQ(tables.shown('A', 21), 77);
        EXPECT_EQ(tables.pending('A', 21), 77);
        EXPECT_FALSE(tables.writeFlag('A', 21)) << "nothing to send";
    }
    // An accepted text leaves the refusal empty.
    EXPECT_EQ(dialogs.refusal.toStdString(), c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Panel, TypedTextTest,
    ::testing::Values(TypedCase{"Comma", "40,5", 405, ""},
                      TypedCase{"NegativeHalf", "-0.5", -5, ""},
                      TypedCase{"LetterO", "4O,5", std::nullopt, "NON E' UN NUMERO"},
                      TypedCase{"Empty", "", std::nullopt, "NON E' UN NUMERO"},
                      TypedCase{"BeyondSixteenBits", "7000", std::nullopt,
                                "FUORI DALL'INTERVALLO -3276.8..3276.7"},
                      TypedCase{"ThirdDecimal", "12.55", std::nullopt,
                                "PIU' DECIMALI DI QUANTI NE HA IL PARAMETRO (1)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The dialog tells of the row what the operator needs to type a value.
TEST_F(FormsTest, TheEditDialogNamesThePageUnitsRangeAndCurrentValue) {
    panel->tables().setShown('A', 21, 452);
    dialogs.answer = std::nullopt;
    rightClick(3, 0);
    ASSERT_EQ(dialogs.edits, 1);
    EXPECT_TRUE(dialogs.offeredDetails.contains("INTERVALLO -3276.8..3276.7"))
        << dialogs.offeredDetails.toStdString();
    // 452 at one decimal is offered as the current value 45.2.
    EXPECT_TRUE(dialogs.offeredDetails.contains("VALORE ATTUALE 45.2"))
        << dialogs.offeredDetails.toStdString();
}

// A mode page row that the current regulation type does not use is shown
// grey and is not edited: the status line says why.
TEST_F(FormsTest, AGreyRowIsNotEdited) {
    receive('I', 21, 2);
    panel->PanelTick();
    dialogs.answer = "1";
    // Type 2 sets bit 2, which mask 1 does not hold.
    rightClick(3, 1); // mask 1: not used by type 2
    // The dialog is never opened for a grey row.
    EXPECT_EQ(dialogs.edits, 0);
    EXPECT_TRUE(panel->exchange().statusMessage().text.ends_with(
        "PARAMETRO NON USATO DAL TIPO DI REGOLAZIONE, NON SCRITTO"))
        << panel->exchange().statusMessage().text;
}

struct OfferCase {
    int window;
    int row;
    char type;
    int address;
    std::int16_t shown;
    const char* text;
    const char* label;
};

TEST_F(FormsTest, TheEditDialogOffersTheShownValueSelectedUnderTheRowName) {
    const OfferCase cases[] = {{1, 0, 'A', 1, 452, "  45.2", "Temp"},
                               {1, 1, 'I', 1, 12870, "12870", "Hours"},
                               {7, 2, 'A', 61, -150, " -1.50", "Limit"}};
    for (const auto& c : cases) {
        panel->tables().setShown(c.type, c.address, c.shown);
        rightClick(c.window, c.row);
        EXPECT_EQ(dialogs.offeredText, c.text);
        EXPECT_EQ(dialogs.selectedText, c.text);
        EXPECT_EQ(dialogs.offeredLabel.trimmed(), c.label);
        const QRect frame = panel->frameGeometry();
        const QPoint grid = panel->grid(c.window).pos();
        // The dialog is placed at the grid's top-left: the frame's corner, moved by the frame's
        // size less the panel's, then by the grid's place in the panel.
        EXPECT_EQ(dialogs.placedAt,
                  QPoint(frame.left() + frame.width() - panel->width() + grid.x(),
                         frame.top() + frame.height() - panel->height() + grid.y()));
    }
    EXPECT_EQ(dialogs.edits, 3);
}

TEST_F(FormsTest, ADigitalRowTogglesWithoutADialog) {
    // D1 starts at 0, so the toggle makes it pending as 1, flagged for writing.
    rightClick(2, 0);
    EXPECT_EQ(panel->tables().pending('D', 1), 1);
    EXPECT_TRUE(panel->tables().writeFlag('D', 1));
    // From a shown 1, the toggle gives 0.
    panel->tables().setShown('D', 21, 1);
    key(3, 2, Qt::Key_Space);
    EXPECT_EQ(panel->tables().pending('D', 21), 0);
    EXPECT_TRUE(panel->tables().writeFlag('D', 21));
    EXPECT_EQ(dialogs.edits, 0);
    // Auto WRITE is checked by default, yet a toggle requests no write.
    EXPECT_FALSE(panel->exchange().writeRequested());
}

TEST_F(FormsTest, SpaceAndEnterEditOnWindows2To7AndRightClicksOnlyOnARow) {
    // Space on the measurements grid, window 1, opens nothing.
    key(1, 0, Qt::Key_Space);
    EXPECT_EQ(dialogs.edits, 0);
    PanelGrid& global = panel->grid(7);
    // y = 84 lies below window 7's four 16-pixel rows, which end at 64. The left click is on row
    // 0. Neither edits.
    QTest::mouseClick(global.viewport(), Qt::RightButton, {}, QPoint(20, 4 * 16 + 20));
    QTest::mouseClick(global.viewport(), Qt::LeftButton, {}, QPoint(20, 8));
    // Window 5 holds only its placeholder row.
    rightClick(5, 0);
    EXPECT_EQ(dialogs.edits, 0);
    key(7, 2, Qt::Key_Space);
    key(3, 1, Qt::Key_Return);
    key(4, 0, Qt::Key_Enter);
    // Only the three keyed edits on windows 7, 3 and 4 opened the dialog.
    EXPECT_EQ(dialogs.edits, 3);
}

// Paint events of the grids on screen.
class PaintCounter : public QObject {
  public:
    // Paints are counted on each viewport, but the grid, the viewport's parent, is the one
    // recorded by name.
    explicit PaintCounter(const std::vector<PanelGrid*>& grids) {
        for (PanelGrid* g : grids)
            g->viewport()->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted.insert(watched->parent()->objectName());
        // Returns false, so the paint still happens.
        return false;
    }
    std::set<QString> painted;
};

TEST_F(FormsTest, ATickRepaintsOnlyTheGridsWhoseValuesChanged) {
    panel->PanelTick();
    PaintCounter counter({&panel->grid(1), &panel->grid(2), &panel->grid(3), &panel->grid(7)});
    // Paints queued before the counting starts are flushed here, then forgotten.
    QCoreApplication::processEvents();
    counter.painted.clear();
    receive('A', 1, 452);
    QCoreApplication::processEvents();
    // A new measurement repaints only window 1.
    EXPECT_EQ(counter.painted, (std::set<QString>{"SGWin1"}));

    counter.painted.clear();
    receive('I', 21, 1);
    panel->PanelTick();
    QCoreApplication::processEvents();
    // The type changes the grey or black of window 3's rows, and window 7 holds the type's value.
    EXPECT_EQ(counter.painted, (std::set<QString>{"SGWin3", "SGWin7"}));

    counter.painted.clear();
    dialogs.answer = "1";
    rightClick(7, 3);
    panel->PanelTick();
    QCoreApplication::processEvents();
    // An edit marks all grids for refresh, so the next tick repaints all four grids watched here,
    // and the mark is then cleared.
    EXPECT_EQ(counter.painted, (std::set<QString>{"SGWin1", "SGWin2", "SGWin3", "SGWin7"}));
    EXPECT_FALSE(panel->refreshAllPending());
}

// Rows that the file does not name keep their values and get no write flag:
// a LOAD never sends what the operator did not load.
TEST_F(FormsTest, LoadMarksOnlyTheRowsTheFileNamesPending) {
    for (auto [type, address] : std::vector<std::pair<char, int>>{
             {'A', 21}, {'A', 22}, {'I', 31}, {'I', 20}, {'I', 21}, {'A', 61}, {'I', 22}})
        panel->tables().setShown(type, address, 99);
    panel->tables().setShown('A', 1, 452);
    panel->tables().setShown('D', 21, 1);
    write("USR/mine.cfg", "[HEAT]\r\n" + line("Setpoint", "   12.5", "degC") + "\r\n" +
                              "[COMMON]\r\n" + line("Limit", "   1.50", "bar") + "\r\n");
    dialogs.openPath = QString::fromStdString(dir + "USR/mine.cfg");
    QTest::mouseClick(child<QPushButton>("BLoad"), Qt::LeftButton);

    EXPECT_EQ(dialogs.folder, QString::fromStdString(dir + "USR"));
    EXPECT_EQ(dialogs.name, "Kvr6.cfg");
    EXPECT_EQ(dialogs.filter, "KVR630 Data (*.cfg);;All files (*)");
    // Setpoint 12.5 at one decimal gives 125; Limit 1.50 at two decimals gives 150.
    const std::map<std::pair<char, int>, std::int16_t> named = {{{'A', 21}, 125}, {{'A', 61}, 150}};
    for (auto [cell, value] : named) {
        EXPECT_EQ(panel->tables().shown(cell.first, cell.second), value) << cell.second;
        EXPECT_EQ(panel->tables().pending(cell.first, cell.second), value) << cell.second;
        EXPECT_TRUE(panel->tables().writeFlag(cell.first, cell.second)) << cell.second;
    }
    // Every other parameter keeps the 99 written above and gets no write flag.
    for (auto [type, address] :
         std::vector<std::pair<char, int>>{{'A', 22}, {'I', 31}, {'I', 20}, {'I', 21}, {'I', 22}}) {
        EXPECT_EQ(panel->tables().shown(type, address), 99) << address;
        EXPECT_FALSE(panel->tables().writeFlag(type, address)) << address;
    }
    // The measurement and the digital row, which no file line names, are left alone.
    EXPECT_EQ(panel->tables().shown('A', 1), 452);
    EXPECT_FALSE(panel->tables().writeFlag('A', 1));
    EXPECT_EQ(panel->tables().shown('D', 21), 1);
    EXPECT_FALSE(panel->tables().writeFlag('D', 21));
    EXPECT_TRUE(panel->refreshAllPending());
    // A LOAD marks the rows for writing but requests no write, even with Auto WRITE checked.
    EXPECT_FALSE(panel->exchange().writeRequested());
}

// SAVE with the name its dialog offers, then LOAD with the name typed as
// LOAD used to offer it: the file is found all the same.
TEST_F(FormsTest, LoadFindsWhatSaveWroteWhateverTheLetterCase) {
    std::filesystem::create_directories(dir + "USR");
    dialogs.realFileDialogs = true;
    panel->tables().setShown('A', 21, 125);
    // An empty answer accepts the name the SAVE dialog offers.
    kvr::test::answerFileDialog("");
    QTest::mouseClick(child<QPushButton>("BSave"), Qt::LeftButton);
    ASSERT_TRUE(exists("USR/Kvr6.cfg"));
    panel->tables().setShown('A', 21, 0);
    // The same name as the one SAVE wrote, in another letter case.
    kvr::test::answerFileDialog("KVR6.cfg");
    QTest::mouseClick(child<QPushButton>("BLoad"), Qt::LeftButton);
    EXPECT_EQ(panel->tables().shown('A', 21), 125);
    EXPECT_TRUE(panel->tables().writeFlag('A', 21));
    EXPECT_TRUE(messages.boxes.empty());
}

// A file with a line the panel cannot take writes nothing until the operator
// has seen the list and chosen to write the valid rows.
TEST_F(FormsTest, ALoadOfABadFileListsItsLinesAndWritesOnlyWhenTheOperatorSays) {
    panel->tables().setShown('A', 21, 99);
    write("USR/bad.cfg", "[HEAT]\r\n" + line("Setpoint", "   12.5", "degC") + "\r\n" +
                             line("Setpont", "   13.0", "degC") + "\r\n" + "[COMMON]\r\n" +
                             line("Limit", " 1.5001", "bar") + "\r\n");
    dialogs.openPath = QString::fromStdString(dir + "USR/bad.cfg");
    QTest::mouseClick(child<QPushButton>("BLoad"), Qt::LeftButton);
    const QString list = "RIGA 4 [HEAT] Setpont: PARAMETRO INESISTENTE\n"
                         "RIGA 7 [COMMON] Limit \"1.5001\": PIU' DECIMALI DI QUANTI NE HA IL "
                         "PARAMETRO (2)";
    EXPECT_EQ(dialogs.problemList, list);
    // The first LOAD is answered without choosing to write the valid rows, so nothing changes.
    EXPECT_EQ(panel->tables().shown('A', 21), 99);
    EXPECT_FALSE(panel->tables().writeFlag('A', 21));
    EXPECT_TRUE(messages.boxes.empty());

    // The second LOAD, with the operator choosing to write, takes the valid Setpoint row only.
    dialogs.writeValidRows = true;
    QTest::mouseClick(child<QPushButton>("BLoad"), Qt::LeftButton);
    EXPECT_EQ(panel->tables().shown('A', 21), 125);
    EXPECT_TRUE(panel->tables().writeFlag('A', 21));
}

TEST_F(FormsTest, ALoadOfAFileThatNamesNothingSaysSo) {
    write("USR/none.cfg", "[HEAT]\r\n\r\n");
    dialogs.openPath = QString::fromStdString(dir + "USR/none.cfg");
    QTest::mouseClick(child<QPushButton>("BLoad"), Qt::LeftButton);
    EXPECT_EQ(
        messages.boxes,
        (std::vector<Box>{
            {"ATTENZIONE", "IL FILE NON NOMINA ALCUN PARAMETRO: " + dir + "USR/none.cfg", false}}));
}

TEST_F(FormsTest, ALoadThatIsCancelledOrCannotBeReadChangesNothing) {
    panel->tables().setShown('A', 21, 99);
    // No path is set yet, so this LOAD has no file to open. It changes nothing and shows no box,
    // as only one box is expected below.
    QTest::mouseClick(child<QPushButton>("BLoad"), Qt::LeftButton);
    dialogs.openPath = QString::fromStdString(dir + "USR/gone.cfg");
    QTest::mouseClick(child<QPushButton>("BLoad"), Qt::LeftButton);
    EXPECT_EQ(panel->tables().shown('A', 21), 99);
    EXPECT_FALSE(panel->tables().writeFlag('A', 21));
    EXPECT_EQ(
        messages.boxes,
        (std::vector<Box>{{"ATTENZIONE", "FILE NOT EXISTS: " + dir + "USR/gone.cfg", false}}));
}

TEST_F(FormsTest, SaveWritesTheThreeModePagesAndCommon) {
    panel->tables().setShown('A', 21, 125);
    panel->tables().setShown('A', 61, -150);
    dialogs.savePath = QString::fromStdString(dir + "saved.cfg");
    QTest::mouseClick(child<QPushButton>("BSave"), Qt::LeftButton);
    EXPECT_EQ(dialogs.name, "Kvr6.cfg");
    EXPECT_EQ(dialogs.purpose.title.toStdString(), text("FILE_SAVE_TITLE"));
    EXPECT_EQ(dialogs.purpose.accept.toStdString(), text("FILE_SAVE_ACCEPT"));
    // The file holds the three mode pages and COMMON, in order, each followed by a blank line.
    // Unset rows are written as 0 in their own format; the digital row has an empty value and
    // units; DHW is empty.
    EXPECT_EQ(read("saved.cfg"), "[HEAT]\r\n" + line("Setpoint", "   12.5", "degC") +
                                     line("Band", "   0.00", "degC") + line("Pump on", "", "") +
                                     "\r\n[COOL]\r\n" + line("Integral", "      0", "s") +
                                     "\r\n[DHW]\r\n\r\n[COMMON]\r\n" + line("Mode", "      0", "") +
                                     line("Type", "      0", "") + line("Limit", "  -1.50", "bar") +
                                     line("Delay", "      0", "s") + "\r\n");
    EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(FormsTest, ASaveThatCannotWriteIsReported) {
    dialogs.savePath = QString::fromStdString(dir + "missing/saved.cfg");
    QTest::mouseClick(child<QPushButton>("BSave"), Qt::LeftButton);
    // The box carries the path and the system's reason why the file could not be written.
    EXPECT_EQ(messages.boxes,
              (std::vector<Box>{
                  {"ATTENZIONE",
                   "FILE NON SALVATO: " + dir + "missing/saved.cfg (No such file or directory)",
                   false}}));
}

struct ButtonCase {
    const char* name;
    const char* caption;
    int tag;
    const char* hint;
};

TEST_F(FormsTest, ButtonsCarryTheirCaptionsTagsAndHints) {
    const ButtonCase cases[] = {{"BRead", "READ", 1, "Read data from target"},
                                {"BWrite", "WRITE", 2, "Write changed data to target"},
                                {"BLoad", "LOAD", 3, "Load data from file"},
                                {"BSave", "SAVE", 4, "Save data to file"},
                                {"BMenu", "F10 - MENU", 99, ""}};
    for (const auto& c : cases) {
        auto* button = child<QPushButton>(c.name);
        ASSERT_NE(button, nullptr) << c.name;
        EXPECT_EQ(button->text(), c.caption);
        EXPECT_EQ(button->property("Tag").toInt(), c.tag);
        // BMenu has no tool tip.
        EXPECT_EQ(button->toolTip(), c.hint);
    }
    auto* autoWrite = child<QCheckBox>("AutoWriteCheckBox");
    EXPECT_TRUE(autoWrite->isChecked());
    EXPECT_EQ(autoWrite->text(), "Auto WRITE");
    EXPECT_EQ(autoWrite->toolTip(), "Issues a WRITE command after editing a value");
    EXPECT_EQ(child<QLabel>("StaticText2")->text(), KVR_PRODUCT_VERSION);
    EXPECT_EQ(child<QWidget>("PanelPage")->size(), QSize(796, 721));
    // The panel is its page size, shrunk to the screen's available room where that is smaller.
    EXPECT_EQ(panel->size(),
              QSize(796, 721).boundedTo(panel->screen()->availableGeometry().size()));
}

TEST_F(FormsTest, WriteSetsTheWriteRequestAndReadRestartsTheCycle) {
    QTest::mouseClick(child<QPushButton>("BWrite"), Qt::LeftButton);
    EXPECT_TRUE(panel->exchange().writeRequested());
    // Only two answer bytes here, since no revision is checked.
    handshake(panel->exchange(), server, reply(2, 'V', 0, 7, {104, 23}));
    ASSERT_EQ(panel->exchange().state(), 4);
    QTest::mouseClick(child<QPushButton>("BRead"), Qt::LeftButton);
    // After READ, the next step puts the exchange machine back in state 0.
    panel->exchange().step();
    EXPECT_EQ(panel->exchange().state(), 0);
}

// The keyboard on the panel, as an operator without a mouse uses it.
class PanelKeysTest : public FormsTest {
  protected:
    void SetUp() override {
        FormsTest::SetUp();
        // Keys move the focus only in an active window, so each test waits for that first.
        panel->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    }
    QString focused() const {
        QWidget* widget = QApplication::focusWidget();
        return widget ? widget->objectName() : QString("(none)");
    }
    void press(Qt::Key key, int times = 1) {
        for (int i = 0; i < times; ++i) {
            // Backtab is sent with Shift held, as a real Shift+Tab would be.
            const Qt::KeyboardModifiers shift =
                key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier;
            QTest::keyClick(QApplication::focusWidget(), key, shift);
        }
    }
};

TEST_F(PanelKeysTest, TabAndShiftTabGoRoundTheGridsOfThePageShownAndTheButtons) {
    // The panel opens with the focus on the measurements grid.
    EXPECT_EQ(focused(), "SGWin1");
    for (int page : {0, 2}) {
        child<QTabWidget>("PC1")->setCurrentIndex(page);
        panel->grid(1).setFocus();
        const QStringList round = {"SGWin1",
                                   "SGWin2",
                                   "qt_tabwidget_tabbar",
                                   QString("SGWin%1").arg(3 + page),
                                   "SGWin7",
                                   "ComSetup",
                                   "AutoWriteCheckBox",
                                   "BRead",
                                   "BWrite",
                                   "BLoad",
                                   "BSave",
                                   "BMqtt",
                                   "BTrend",
                                   "BMenu"};
        QStringList forward, backward;
        // The press runs after each record, so entry i is the focus after i presses. The extra
        // entry shows that Tab wraps back to SGWin1.
        for (int i = 0; i <= round.size(); ++i, press(Qt::Key_Tab))
            forward << focused();
        EXPECT_EQ(forward, round + QStringList{"SGWin1"}) << "page " << page;
        panel->grid(1).setFocus();
        // Prepending reverses the Shift+Tab order, so the result reads like the forward round.
        for (int i = 0; i <= round.size(); ++i, press(Qt::Key_Backtab))
            backward.prepend(focused());
        EXPECT_EQ(backward, round + QStringList{"SGWin1"}) << "page " << page;
    }
}

// Declared ahead so that KeyCase can hold a check taking the fixture.
class PanelKeyActions;

struct KeyCase {
    const char* name;
    int tabs;
    std::vector<Qt::Key> keys;
    std::function<bool(PanelKeyActions&)> done;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelKeyActions : public PanelKeysTest, public ::testing::WithParamInterface<KeyCase> {
  public:
    // True only when the value is pending and also flagged for writing.
    bool pending(char type, int address, std::int16_t value) {
        return panel->tables().pending(type, address) == value &&
               panel->tables().writeFlag(type, address);
    }
    bool offered(const char* label) {
        return dialogs.edits == 1 && dialogs.offeredLabel.trimmed() == label;
    }
    bool writeRequested() { return panel->exchange().writeRequested(); }
    bool autoWrite() { return child<QCheckBox>("AutoWriteCheckBox")->isChecked(); }
    bool noEdit() const { return dialogs.edits == 0; }
    int page() { return child<QTabWidget>("PC1")->currentIndex(); }
};

TEST_P(PanelKeyActions, SpaceAndEnterActWhereTabLeftTheFocus) {
    const KeyCase& c = GetParam();
    // Counted from SGWin1 in the Tab round: 1 reaches SGWin2, 2 the tab bar, 3 SGWin3, 4 SGWin7, 6
    // AutoWriteCheckBox and 8 BWrite.
    press(Qt::Key_Tab, c.tabs);
    for (Qt::Key key : c.keys)
        press(key);
    EXPECT_TRUE(c.done(*this)) << "focus on " << focused().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Panel, PanelKeyActions,
    ::testing::Values(KeyCase{"SpaceOnTheDigitalVariables",
                              1,
                              {Qt::Key_Space},
                              [](PanelKeyActions& t) { return t.pending('D', 1, 1); }},
                      KeyCase{"EnterOnTheSecondRowOfTheModePage",
                              3,
                              {Qt::Key_Down, Qt::Key_Return},
                              [](PanelKeyActions& t) { return t.offered("Band"); }},
                      KeyCase{"SpaceOnTheGlobalParameters",
                              4,
                              {Qt::Key_Down, Qt::Key_Down, Qt::Key_Space},
                              [](PanelKeyActions& t) { return t.offered("Limit"); }},
                      KeyCase{"SpaceOnAutoWrite",
                              6,
                              {Qt::Key_Space},
                              [](PanelKeyActions& t) { return !t.autoWrite(); }},
                      KeyCase{"EnterOnWrite",
                              8,
                              {Qt::Key_Return},
                              [](PanelKeyActions& t) { return t.writeRequested(); }},
                      KeyCase{"RightOnTheModeTabsThenTabToThatPage",
                              2,
                              {Qt::Key_Right, Qt::Key_Tab, Qt::Key_Space},
                              [](PanelKeyActions& t) {
                                  // Right on the tab bar shows page 1, COOL. The next Tab reaches
                                  // its grid, SGWin4, whose first row is Integral.
                                  return t.page() == 1 && t.offered("Integral");
                              }},
                      KeyCase{"SpaceOnTheMeasurements",
                              0,
                              {Qt::Key_Space},
                              [](PanelKeyActions& t) { return t.noEdit(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the focus mark of a tab stop lies, in panel coordinates: two pixels
// inside a grid's edge and the edge of the tab shown, two pixels round a
// button or the check box.
QRect focusMarkOf(QWidget& panel, QWidget& stop) {
    // For the tab bar, the mark follows the current tab, not the whole bar.
    if (auto* tabs = qobject_cast<QTabBar*>(&stop)) {
        const QRect tab = tabs->tabRect(tabs->currentIndex());
        return tab.translated(tabs->mapTo(&panel, QPoint(0, 0)));
    }
    const QRect place(stop.mapTo(&panel, QPoint(0, 0)), stop.size());
    // Grids are marked inside their own rectangle, while buttons and the check box are marked two
    // pixels round theirs.
    return dynamic_cast<PanelGrid*>(&stop) ? place : place.adjusted(-2, -2, 2, 2);
}

bool marked(const QImage& image, QRect mark) {
    // Checks the two left-edge pixels at mid-height and the top edge at mid-width.
    const int y = mark.center().y();
    return image.pixelColor(mark.left(), y) == FocusColour &&
           image.pixelColor(mark.left() + 1, y) == FocusColour &&
           image.pixelColor(mark.center().x(), mark.top()) == FocusColour;
}

// The focus mark shows on the tab stop that has the focus only; the focused
// grid outlines its current row and keeps the panel's colour in its cells.
TEST_F(PanelKeysTest, OnlyTheTabStopWithTheFocusShowsTheFocusMark) {
    const char* const names[] = {"SGWin1", "SGWin2",   "qt_tabwidget_tabbar", "SGWin3",
                                 "SGWin7", "ComSetup", "AutoWriteCheckBox",   "BRead",
                                 "BMenu"};
    std::vector<QWidget*> stops;
    for (const char* name : names)
        stops.push_back(child<QWidget>(name));
    for (QWidget* focus : stops) {
        focus->setFocus();
        const QImage image = panel->grab().toImage();
        for (QWidget* stop : stops)
            EXPECT_EQ(marked(image, focusMarkOf(*panel, *stop)), stop == focus)
                << "focus on " << focus->objectName().toStdString() << ", mark of "
                << stop->objectName().toStdString();
        for (int window : {1, 2, 3, 7}) {
            PanelGrid& grid = panel->grid(window);
            const QImage cells = grid.viewport()->grab().toImage();
            // y = 16 is the line under row 0. It is drawn in the focus colour only in the focused
            // grid, which outlines its current row.
            EXPECT_EQ(cells.pixelColor(60, 16) == FocusColour, &grid == focus) << window;
            // Inside the cell the panel's colour stays whether or not the grid has the focus.
            EXPECT_EQ(cells.pixelColor(60, 8), PanelColour) << window;
        }
    }
}

TEST_F(FormsTest, F10AndTheMenuButtonGoBackToTheMenu) {
    QTest::keyClick(&panel->grid(7), Qt::Key_F10);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(menu.isVisible());
    // The menu becomes the active form again.
    EXPECT_EQ(ActiveForm(), &menu);
    panel->show();
    menu.hide();
    QTest::mouseClick(child<QPushButton>("BMenu"), Qt::LeftButton);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(menu.isVisible());
}

TEST_F(FormsTest, ComSetupOpensThePortSetupBesideTheButtonWithoutWaiting) {
    auto* button = child<QPushButton>("ComSetup");
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(setup->isVisible());
    EXPECT_FALSE(setup->isModal());
    const QRect frame = panel->frameGeometry();
    const QRect dialog = setup->frameGeometry();
    // The dialog's right edge meets the button's left edge and its top the button's top, in screen
    // coordinates.
    EXPECT_EQ(dialog.left() + dialog.width(), frame.left() + button->x());
    EXPECT_EQ(dialog.top(), frame.top() + button->y());

    SetActiveForm(setup.get());
    QTest::mouseClick(setup->findChild<QPushButton*>("BExit"), Qt::LeftButton);
    EXPECT_FALSE(setup->isVisible());
    // EXIT gives the active form back to the panel.
    EXPECT_EQ(ActiveForm(), panel.get());
}

// Leaving the panel leaves the port setup dialog as EXIT does: hidden, the
// settings untouched, the boxes back to the stored settings.
TEST_F(FormsTest, ThePortSetupDialogClosesWithThePanel) {
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"F10", [this] { QTest::keyClick(&panel->grid(2), Qt::Key_F10); }},
        {"F10 - MENU", [this] { QTest::mouseClick(child<QPushButton>("BMenu"), Qt::LeftButton); }}};
    for (const auto& [way, leave] : ways) {
        panel->show();
        SetActiveForm(panel.get());
        QTest::mouseClick(child<QPushButton>("ComSetup"), Qt::LeftButton);
        SetActiveForm(setup.get());
        auto* baud = setup->findChild<QComboBox*>("CBBaudRate");
        // Index 0 is picked in the box but never applied.
        baud->setCurrentIndex(0);
        leave();
        EXPECT_FALSE(setup->isVisible()) << way;
        // Leaving resets the box to the stored 9600.
        EXPECT_EQ(baud->currentText(), "9600") << way;
        EXPECT_EQ(program.SetupFile->serial.baudRate, 9600) << way;
        // No port settings were handed on.
        EXPECT_TRUE(comParams.empty()) << way;
        // Whichever way the panel is left, the menu becomes the active form.
        EXPECT_EQ(ActiveForm(), &menu) << way;
    }
}

} // namespace

namespace {

// The serial traffic monitor's window, when one is shown.
QWidget* shownMonitor() {
    // The monitor is recognised by the title it shows while the port is not open.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Port not open") return w;
    return nullptr;
}

} // namespace

TEST_F(FormsTest, CtrlMOnThePanelAndMonitorOnThePortSetupOpenTheTrafficMonitor) {
    ASSERT_EQ(shownMonitor(), nullptr);
    QTest::keyClick(&panel->grid(2), Qt::Key_M, Qt::ControlModifier);
    QWidget* monitor = shownMonitor();
    // Ctrl+M on a grid opens the monitor.
    ASSERT_NE(monitor, nullptr) << "the port in use is not open here, so the monitor says so";
    monitor->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(shownMonitor(), nullptr);

    // The MONITOR button of the port setup dialog opens it as well.
    QTest::mouseClick(setup->findChild<QPushButton*>("BMonitor"), Qt::LeftButton);
    monitor = shownMonitor();
    ASSERT_NE(monitor, nullptr);
    monitor->close();
    QCoreApplication::processEvents();
}

// Opened from the panel or from the port setup dialog over it, the monitor
// lies wholly on the screen and leaves the panel's header free.
TEST_F(FormsTest, TheTrafficMonitorOpensOnTheScreenClearOfThePanelsHeader) {
    const QRect screen = panel->screen()->availableGeometry();
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"Ctrl+M", [this] { QTest::keyClick(&panel->grid(1), Qt::Key_M, Qt::ControlModifier); }},
        {"MONITOR", [this] {
             QTest::mouseClick(child<QPushButton>("ComSetup"), Qt::LeftButton);
             SetActiveForm(setup.get());
             QTest::mouseClick(setup->findChild<QPushButton*>("BMonitor"), Qt::LeftButton);
         }}};
    const QRect frame = panel->frameGeometry();
    // The grids begin at the tab widget's top, taken in screen coordinates.
    const int gridsTop = panel->mapToGlobal(QPoint(0, child<QTabWidget>("PC1")->y())).y();
    // The header runs from the frame's top down to the pixel row just above the grids.
    const QRect header(frame.topLeft(), QPoint(frame.right(), gridsTop - 1));
    for (const auto& [way, open] : ways) {
        open();
        QWidget* monitor = shownMonitor();
        ASSERT_NE(monitor, nullptr) << way;
        // The monitor's whole frame lies in the screen's available area.
        EXPECT_TRUE(screen.contains(monitor->frameGeometry())) << way;
        EXPECT_FALSE(monitor->frameGeometry().intersects(header)) << way;
        monitor->close();
        QCoreApplication::processEvents();
    }
}
