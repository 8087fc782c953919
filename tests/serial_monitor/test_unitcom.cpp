// The traffic monitor on the offscreen platform: COM1 is a pty opened through
// the exports, the monitor shows it, and the cells are read from the hex
// view's backing image.
#include "kvr/serial/porttable.h"
#include "linedrv.h"
#include "linedrvmonitor.h"
#include "ptylink.h"
#include "unitcom.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace {

using namespace kvr::serial;
using namespace kvr::serial::monitor;
using kvr::test::PtyLink;

// Expected cell and indicator colours. Sent bytes draw yellow and received bytes lime. Gray is the
// indicator colour checked while nothing waits, and black is an empty cell.
const QColor Black(0, 0, 0);
const QColor Yellow(0xFF, 0xFF, 0x00);
const QColor Lime(0x00, 0xFF, 0x00);
const QColor Gray(0x80, 0x80, 0x80);

// Label indices passed to TComForm::counterLabel. countersShow compares labels 0 and 1 with the
// numbers it is given.
enum Counter { BytesRead = 0, BytesWritten = 1, InQueue = 2 };

// The one colour drawn in the cell at x, y; black when the cell is blank,
// invalid when it mixes colours.
QColor cellColour(const QImage& image, int x, int y) {
    // Starting from black makes an all-black cell return Black. Each pixel of the CellSize by
    // CellSize square is visited, and black pixels are skipped so the glyph's background doesn't
    // count.
    QColor found = Black;
    for (int py = y; py < y + CellSize; ++py)
        for (int px = x; px < x + CellSize; ++px) {
            const QColor c = image.pixelColor(px, py);
            if (c == Black || c == found) continue;
            // A second non-black colour returns a default QColor. It is invalid and unequal to
            // every expected colour, so a mixed cell fails any EXPECT_EQ.
            if (found != Black) return {};
            found = c;
        }
    return found;
}

// Each test starts with COM1 linked to a pty, opened through the exported API, and shown in the
// monitor.
class Monitor : public ::testing::Test {
  protected:
    // The port is opened before the monitor is shown, so the monitor starts on an open COM1 rather
    // than falling back as it does for a closed port.
    void SetUp() override {
        pty.link(1);
        ASSERT_EQ(_ComOpen(1, 9600, 0, 8, 0), 1u);
        form = showMonitor(1);
        ASSERT_NE(form, nullptr);
    }

    // A test may already have closed the form; the QPointer is then null. Posted deferred deletes
    // are run so the form is destroyed before COM1 is closed under it.
    void TearDown() override {
        if (form) form->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _ComClose(1);
    }

    // Writes n bytes through the export, and the bytes count as sent traffic. The ASSERT fails if
    // fewer than n are accepted.
    void send(int n) {
        const auto bytes = kvr::test::patternBytes(static_cast<std::size_t>(n));
        ASSERT_EQ(_ComWriteStr(1, bytes.data(), n), n);
    }

    // The bytes go in at the pty's master side and are read back through the export one byte at a
    // time. Each read waits up to 2000 ms for input. got only grows by what _ComReadStr returns,
    // so a read of 0 bytes just loops again.
    void receive(int n) {
        pty.writeMaster(kvr::test::patternBytes(static_cast<std::size_t>(n)));
        for (int got = 0; got < n;) {
            ASSERT_EQ(_ComWaitInput(1, 2000), 1);
            std::uint8_t byte = 0;
            got += _ComReadStr(1, &byte, 1);
        }
    }

    // Text of the counter label at index i, read straight from the form.
    QString counter(int i) const { return form->counterLabel(i)->text(); }

    bool countersShow(int read, int written) const {
        return counter(BytesRead) == QString::number(read) &&
               counter(BytesWritten) == QString::number(written);
    }

    // The counters are refreshed on the monitor's own cycle, not at once. qWaitFor keeps
    // processing events for up to 3000 ms until both labels match.
    bool waitForCounters(int read, int written) {
        return QTest::qWaitFor([&] { return countersShow(read, written); }, 3000);
    }

    // x and y are the pixel position of a cell's top-left corner. The tests step them by 15, which
    // is CellSize, so cell index i sits at i * 15.
    QColor cell(int x, int y) const { return cellColour(form->hexView()->image(), x, y); }

    // The pty stays alive for the whole test, so COM1 keeps a device behind it.
    PtyLink pty;
    // A QPointer turns null when Qt deletes the form, which the close tests check.
    QPointer<TComForm> form;
};

// A 150 by 45 area holds 10 cells of 15 pixels per row. Bytes 0 to 9 fill row 0 up to x = 135,
// byte 10 starts row 1 at (0, 15), and the cursor waits at (15, 15). Setting the area after the
// send lays out traffic already recorded.
TEST_F(Monitor, ElevenBytesOnA150PixelAreaStartTheSecondRow) {
    send(11);
    form->hexView()->setArea(150, 45);
    EXPECT_EQ(cell(135, 0), Yellow);
    EXPECT_EQ(cell(0, 15), Yellow);
    EXPECT_EQ(cell(15, 15), Black);
    EXPECT_EQ(form->hexView()->cursor(), QPoint(15, 15));
}

// Thirty sent bytes fill 10 x 3 cells, so the two received bytes wrap to (0, 0) and (15, 0). The
// cell under the cursor at (30, 0) shows blank, while the one after it still holds the yellow of
// the first pass.
TEST_F(Monitor, PastTheBottomTheWritingGoesOnAtTheTopLeftCorner) {
    send(30); // fills the 10 x 3 cells
    receive(2);
    form->hexView()->setArea(150, 45);
    EXPECT_EQ(cell(0, 0), Lime);
    EXPECT_EQ(cell(15, 0), Lime);
    EXPECT_EQ(cell(30, 0), Black);
    EXPECT_EQ(cell(45, 0), Yellow);
    EXPECT_EQ(cell(135, 30), Yellow);
    EXPECT_EQ(form->hexView()->cursor(), QPoint(30, 0));
}

// Three sent bytes take cells 0 to 2 and two received bytes take cells 3 and 4, so the cursor
// stops at cell 5, or 75 pixels.
TEST_F(Monitor, AWriteThenAReadShowYellowThenLimeCells) {
    send(3);
    receive(2);
    ASSERT_TRUE(waitForCounters(2, 3));
    const std::vector<QColor> expected = {Yellow, Yellow, Yellow, Lime, Lime, Black};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(cell(static_cast<int>(i) * CellSize, 0), expected[i]) << "cell " << i;
    EXPECT_EQ(form->hexView()->cursor(), QPoint(5 * CellSize, 0));
}

// The worker finds the device gone: the monitor keeps the port selected and
// says it is not open until it is back.
TEST_F(Monitor, ALostPortShowsAsNotOpenUntilItIsBack) {
    // An open port's title starts with its settings. After the master side hangs up, a wait on
    // COM1 returns 0, and the title becomes the lost caption while the selector stays on COM1
    // (index 1).
    const QString open = form->windowTitle();
    ASSERT_TRUE(open.startsWith("COM1:9600"));
    pty.closeMaster();
    EXPECT_EQ(_ComWaitInput(1, 1000), 0);
    const QString lost = QString("COM1: ") + TComForm::LostCaption;
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->windowTitle() == lost; }, 3000))
        << form->windowTitle().toStdString();
    EXPECT_EQ(form->portSelector()->currentIndex(), 1);

    // The stale COM1 link is removed first, so the new PtyLink can be made under the same name in
    // the same folder. Reopening COM1 then brings the original title back.
    std::filesystem::remove(std::filesystem::path(pty.folder()) / "COM1");
    PtyLink back(pty.folder(), 1);
    ASSERT_EQ(_ComOpen(1, 9600, 0, 8, 0), 1u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->windowTitle() == open; }, 3000));
}

// Index 3 is COM3, which is not open. Picking it shows the not-open caption and falls back to
// index 0 and shown port 0. The hex view is blank there, even though COM1 has traffic.
TEST_F(Monitor, AClosedPortCannotBeSelected) {
    send(3);
    form->portSelector()->setCurrentIndex(3);
    EXPECT_EQ(form->windowTitle(), QString::fromLatin1(TComForm::NotOpenCaption));
    EXPECT_EQ(form->portSelector()->currentIndex(), 0);
    EXPECT_EQ(form->ShownPort(), 0);
    EXPECT_EQ(cell(0, 0), Black);
}

// Leaving COM1 and picking it again redraws its traffic. The three sent bytes are yellow up to
// cell 2 (x = 30), and the title is COM1's description from its port slot.
TEST_F(Monitor, AnOpenPortShowsItsDescriptionAndItsLastTraffic) {
    send(3);
    form->portSelector()->setCurrentIndex(0);
    form->portSelector()->setCurrentIndex(1);
    EXPECT_EQ(form->windowTitle().toStdString(), portSlot(1).snapshot().Description);
    EXPECT_EQ(form->windowTitle().left(5), QStringLiteral("COM1:"));
    EXPECT_EQ(form->ShownPort(), 1);
    EXPECT_EQ(cell(30, 0), Yellow);
    EXPECT_EQ(form->hexView()->cursor(), QPoint(3 * CellSize, 0));
}

// Reset zeroes every one of the CounterCount labels at the next refresh. It leaves the cells
// alone: yellow at cell 0, lime at cell 3 (x = 45). COM1 stays open.
TEST_F(Monitor, ResetZeroesTheCountersAtTheNextCycleAndKeepsTheCells) {
    send(3);
    receive(2);
    ASSERT_TRUE(waitForCounters(2, 3));
    form->resetStatistics();
    EXPECT_TRUE(waitForCounters(0, 0));
    for (int i = 0; i < CounterCount; ++i)
        EXPECT_EQ(counter(i), QStringLiteral("0")) << "label " << i;
    EXPECT_EQ(cell(0, 0), Yellow);
    EXPECT_EQ(cell(45, 0), Lime);
    EXPECT_EQ(portSlot(1).snapshot().open, true);
}

// While paused, the 3 bytes sent after the first 2 change neither counters nor cells for at least
// 350 ms. After resume, they appear: counters at 5 written, the fifth cell at x = 60 yellow, and
// the cursor after cell 5.
TEST_F(Monitor, PauseHoldsTheDisplayAndResumeShowsWhatCameMeanwhile) {
    send(2);
    ASSERT_TRUE(waitForCounters(0, 2));
    form->pause();
    send(3);
    QTest::qWait(350);
    EXPECT_TRUE(countersShow(0, 2));
    EXPECT_EQ(cell(30, 0), Black);
    EXPECT_EQ(form->hexView()->cursor(), QPoint(2 * CellSize, 0));
    form->resume();
    EXPECT_TRUE(waitForCounters(0, 5));
    EXPECT_EQ(cell(60, 0), Yellow);
    EXPECT_EQ(form->hexView()->cursor(), QPoint(5 * CellSize, 0));
}

TEST_F(Monitor, TheInputIndicatorIsLimeWhileBytesWait) {
    // The indicator's colour is the Window role of its palette; true picks the input indicator.
    // The input one must turn lime while a byte waits and gray again once it is read. The output
    // one stays gray, since nothing is written.
    auto colour = [&](bool input) {
        return form->queueIndicator(input)->palette().color(QPalette::Window);
    };
    pty.writeMaster({0x06});
    ASSERT_EQ(_ComWaitInput(1, 2000), 1);
    _ComInQueue(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return colour(true) == Lime; }, 3000));
    EXPECT_EQ(colour(false), Gray);
    std::uint8_t byte = 0;
    ASSERT_EQ(_ComReadStr(1, &byte, 1), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return colour(true) == Gray; }, 3000));
}

// The worker opens and closes the port while the operator picks it in the
// selector: whether the port is open is read under the slot's lock (run under
// the thread sanitizer to see it).
TEST_F(Monitor, SelectingAPortWhileTheWorkerOpensAndClosesIt) {
    // A worker thread closes and reopens COM1 200 times while the GUI thread keeps selecting it.
    // Every selection must either show port 1 or show the not-open caption, with the selector
    // index always equal to the shown port.
    std::atomic<bool> done{false};
    std::atomic<int> reopened{0};
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            _ComClose(1);
            if (_ComOpen(1, 9600, 0, 8, 0) == 1u) ++reopened;
        }
        done = true;
    });
    while (!done) {
        form->selectPort(1);
        EXPECT_TRUE(form->ShownPort() == 1 ||
                    form->windowTitle() == QString::fromLatin1(TComForm::NotOpenCaption));
        EXPECT_EQ(form->portSelector()->currentIndex(), form->ShownPort());
    }
    worker.join();
    // All 200 reopens succeed, and once the worker is done, selecting COM1 shows it with its
    // current description.
    EXPECT_EQ(reopened, 200);
    form->selectPort(1);
    EXPECT_EQ(form->ShownPort(), 1);
    EXPECT_EQ(form->windowTitle().toStdString(), portSlot(1).snapshot().Description);
}

TEST_F(Monitor, ASecondShowBringsTheOpenMonitorAndClosingFreesIt) {
    // With a monitor already open, showing again returns 1 and reuses the same form. Asking for
    // port 4 returns 1 but ends on port 0, port 10 is refused with 0, and port 1 is shown again.
    EXPECT_EQ(_ComShowMonitor(), 1);
    EXPECT_EQ(currentMonitor(), form.data());
    EXPECT_EQ(form->ShownPort(), 1);
    EXPECT_EQ(_ComShowMonitorPort(4), 1);
    EXPECT_EQ(currentMonitor(), form.data());
    EXPECT_EQ(form->ShownPort(), 0);
    EXPECT_EQ(_ComShowMonitorPort(10), 0);
    EXPECT_EQ(_ComShowMonitorPort(1), 1);
    EXPECT_EQ(form->ShownPort(), 1);

    // Closing and running the deferred deletes destroys the form, and currentMonitor no longer
    // returns it.
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(currentMonitor(), nullptr);
}

TEST_F(Monitor, ANewMonitorStartsOnCom1) {
    // The old monitor was left on index 0, yet the next one created starts visible on COM1 at
    // index 1.
    form->portSelector()->setCurrentIndex(0);
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(_ComShowMonitor(), 1);
    form = currentMonitor();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->ShownPort(), 1);
    EXPECT_EQ(form->portSelector()->currentIndex(), 1);
}

// The monitor's widgets that take the focus by Tab, and the form itself.
std::vector<QWidget*> focusStops(TComForm& form) {
    // Qt::TabFocus is a flag bit, so widgets whose policy includes it, StrongFocus among them, are
    // kept. The form itself is appended last.
    std::vector<QWidget*> stops;
    for (QWidget* w : form.findChildren<QWidget*>())
        if (w->focusPolicy() & Qt::TabFocus) stops.push_back(w);
    stops.push_back(&form);
    return stops;
}

// Esc closes the monitor from whichever of its widgets has the focus.
TEST_F(Monitor, EscClosesItWhereverTheFocusIs) {
    // At least five stops are expected. Each pass reopens the monitor if the previous Esc closed
    // it. The stop list is rebuilt from the new form, because the old widgets were deleted with
    // the old one.
    const std::size_t count = focusStops(*form).size();
    ASSERT_GE(count, 5u) << "the port selector, three commands and the form";
    for (std::size_t i = 0; i < count; ++i) {
        if (!form) form = showMonitor(1);
        ASSERT_NE(form, nullptr);
        QTest::keyClick(focusStops(*form).at(i), Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(form.isNull()) << i;
    }
}

// A monitor closed partly off the screen comes back wholly on it.
TEST_F(Monitor, ANewMonitorOpensWhereTheLastOneWasClosed) {
    // The last closed position wins over the place beside the 400 by 300 window. A top-left at
    // (-100, 10) off the screen's left edge comes back at (0, 10); one at (30, 40) comes back
    // unchanged.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const std::pair<QPoint, QPoint> cases[] = {
        {screen.topLeft() + QPoint(30, 40), screen.topLeft() + QPoint(30, 40)},
        {screen.topLeft() + QPoint(-100, 10), screen.topLeft() + QPoint(0, 10)}};
    for (const auto& [closedAt, openedAt] : cases) {
        form->move(closedAt);
        form->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(_ComShowMonitorBeside(1, screen.left(), screen.top(), 400, 300), 1);
        form = currentMonitor();
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->frameGeometry().topLeft(), openedAt);
    }
}

// window is the rectangle to open beside, lastClosed the top-left of the last monitor closed, and
// place the top-left monitorPlace must return. Either optional may be empty.
struct PlaceCase {
    const char* name;
    std::optional<QRect> window;
    std::optional<QPoint> lastClosed;
    QPoint place;
};

// A monitor of 540 x 360 on a screen of 1024 x 768.
TEST(MonitorPlace, BesideTheWindowOrWhereItWasClosedAndOnTheScreen) {
    // The numbers follow from a 540 by 360 frame. Beside a window ending at x = 400 gives x = 400,
    // and left of one starting at 600 gives 600 - 540 = 60. With no room beside or below, the
    // frame is held at most 1024 - 540 = 484 across and 768 - 360 = 408 down. Centred gives (242,
    // 204).
    const QRect screen(0, 0, 1024, 768);
    const QSize frame(540, 360);
    const PlaceCase cases[] = {
        {"RightOfTheWindow", QRect(0, 20, 400, 700), {}, {400, 20}},
        {"LeftOfTheWindow", QRect(600, 50, 400, 600), {}, {60, 50}},
        {"BelowTheWindow", QRect(100, 0, 800, 300), {}, {100, 300}},
        {"NoRoomBesideItOnTheRight", QRect(100, 20, 796, 720), {}, {484, 408}},
        {"NoRoomBesideItOnTheLeft", QRect(128, 20, 796, 720), {}, {0, 408}},
        {"RightOfAWindowLowOnTheScreen", QRect(0, 600, 400, 100), {}, {400, 408}},
        {"WhereItWasClosed", QRect(0, 20, 400, 700), QPoint(10, 20), {10, 20}},
        {"WhereItWasClosedPartlyOffTheScreen", {}, QPoint(900, -30), {484, 0}},
        {"InTheMiddleWithoutAWindow", {}, {}, {242, 204}},
    };
    for (const PlaceCase& c : cases) {
        const QPoint at = monitorPlace(frame, screen, c.window, c.lastClosed);
        EXPECT_EQ(at, c.place) << c.name << ": " << at.x() << ", " << at.y();
        // Whatever rule placed it, the whole frame must lie on the screen.
        EXPECT_TRUE(screen.contains(QRect(at, frame))) << c.name;
    }
}

TEST(MonitorShow, RefusesOutsideTheGuiThread) {
    std::uint8_t shown = 1;
    // shown starts at 1, so a 0 after the join proves the call itself refused.
    std::thread other([&] { shown = _ComShowMonitor(); });
    other.join();
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(currentMonitor(), nullptr);
}

TEST(MonitorCells, ColourFollowsTheTag) {
    // Only the sent, received and failed tags have their own colours; tag 0 and tag 7 both draw
    // white.
    const std::vector<std::pair<std::uint8_t, QColor>> cases = {{TagSent, Yellow},
                                                                {TagReceived, Lime},
                                                                {TagFailed, QColor(0xFF, 0, 0)},
                                                                {0, QColor(0xFF, 0xFF, 0xFF)},
                                                                {7, QColor(0xFF, 0xFF, 0xFF)}};
    for (const auto& [tag, colour] : cases)
        EXPECT_EQ(tagColour(tag), colour) << "tag " << int(tag);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The platform has to be chosen before QApplication is constructed. A value already set in the
    // environment is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
