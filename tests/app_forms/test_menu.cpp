// The main menu on the offscreen platform: its commands and keys, batch mode,
// the end after a batch with X, and the geometry its close writes.

#include "forms_fixture.h"
#include "kvr/app/forms/menu.h"
#include "kvr/app/forms/panelbar.h"
#include "kvr/app/shell/qtsinks.h"

#include <QApplication>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kvr::app;
using kvr::test::FormsTest;

namespace {

// Builds the main menu with the panel attached but hidden, and a MessageHook whose terminate
// callback ends the program. The batch flags and error live in the shared CmdLineData, so they are
// cleared both before and after each test.
class MenuTest : public FormsTest {
  protected:
    void SetUp() override {
        FormsTest::SetUp();
        clearBatch();
        // The geometry read at start-up.
        program.SetupFile->window = {11, 22, 333, 444, 0};
        hook = std::make_unique<MessageHook>(window, *program.TickHandlers,
                                             [] { RequestTerminate(); });
        menuForm = std::make_unique<TMenuForm>(program, *hook);
        menuForm->setPanel(panel.get());
        panel->hide();
        menuForm->move(40, 50);
        menuForm->show();
        // The tick of a batch with X ends the program only while the menu is the active form, so
        // it is made active here.
        SetActiveForm(menuForm.get());
    }
    // The form goes first because it was built with a reference to the hook. The hook leaves the
    // application's event filters before it is destroyed, so no event reaches a deleted filter.
    void TearDown() override {
        menuForm.reset();
        qApp->removeEventFilter(hook.get());
        hook.reset();
        clearBatch();
        FormsTest::TearDown();
    }
    static void clearBatch() {
        // Clears every flag in the mask 0xFF, so no batch state set by one test reaches the next.
        CmdLineData().BatchFlags.clear(0xFF);
        CmdLineData().BatchError = 0;
    }
    template <class T> T* menuChild(const char* name) { return menuForm->findChild<T*>(name); }
    // Panel 2 of the status bar is where both the batch mark and the port's state are shown.
    QString batchPanel() { return static_cast<PanelBar*>(menuChild<QWidget>("SBMenu"))->text(2); }
    // isVisibleTo is relative to the menu form, so the answer reflects the buttons' own hidden
    // state even when the form window itself is not shown.
    bool buttonsVisible() {
        return menuChild<QToolButton>("SBMonitor")->isVisibleTo(menuForm.get()) &&
               menuChild<QToolButton>("SBLogout")->isVisibleTo(menuForm.get()) &&
               menuChild<QToolButton>("SBMqtt")->isVisibleTo(menuForm.get());
    }

    // Runs the events queued so far: the code the message loop was asked to
    // end with, or -1 when nothing asked it to end. The -1 is queued by an
    // event queued now, so that it comes after the events of this round.
    static int endRequested() {
        // queue posts a call to run later on the application's event loop.
        auto queue = [](auto f) { QMetaObject::invokeMethod(qApp, f, Qt::QueuedConnection); };
        // The outer queued call posts exit(-1) only when it runs, which puts the -1 behind every
        // event posted during this round. An exit asked for by those events therefore comes first
        // and wins.
        queue([queue] { queue([] { QCoreApplication::exit(-1); }); });
        // exec returns the code of the first exit asked for.
        const int code = QCoreApplication::exec();
        // Drops the queued calls still waiting, for example the -1 after an earlier exit, so they
        // cannot end a later exec.
        QCoreApplication::removePostedEvents(qApp, QEvent::MetaCall);
        return code;
    }
    // The WINTOP key appears in the setup file only after the close handler has written it.
    bool setupWritten() { return read("IN/KVR630UI.ini").find("WINTOP") != std::string::npos; }
    // Reads the file back through a new TSetupFile, not program.SetupFile, so the check sees what
    // is on disk.
    WindowGeometry storedGeometry() {
        TSetupFile stored(*program.AppStrings, messages, dir, SetupFileName);
        stored.read();
        return stored.window;
    }

    std::unique_ptr<MessageHook> hook;
    std::unique_ptr<TMenuForm> menuForm;
};

enum class Outcome { Nothing, Panel, End };

struct CommandCase {
    const char* name;
    Qt::Key key; // Qt::Key_unknown: the button is clicked instead
    const char* button;
    bool batch;
    Outcome outcome;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class MenuCommands : public MenuTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(MenuCommands, OpenThePanelOrEndTheProgramOutsideBatchMode) {
    const CommandCase& c = GetParam();
    // Only bfBatchMode and bfRead are set; the MenuTick that follows makes the menu take that
    // state before the key or click.
    if (c.batch) CmdLineData().BatchFlags.set(bfBatchMode | bfRead);
    menuForm->MenuTick();
    if (c.key != Qt::Key_unknown)
        QTest::keyClick(menuForm.get(), c.key);
    else
        menuChild<QToolButton>(c.button)->click();

    EXPECT_EQ(panel->isVisible(), c.outcome == Outcome::Panel);
    EXPECT_EQ(menuForm->isVisible(), c.outcome == Outcome::Nothing);
    // Ending the program leaves the menu as the active form; only opening the panel moves it.
    EXPECT_EQ(ActiveForm(), c.outcome == Outcome::Panel ? static_cast<QWidget*>(panel.get())
                                                        : static_cast<QWidget*>(menuForm.get()));
    // The End outcome both writes the geometry and asks the loop to end with 0. The other outcomes
    // do neither, so the loop returns -1.
    EXPECT_EQ(setupWritten(), c.outcome == Outcome::End);
    EXPECT_EQ(endRequested(), c.outcome == Outcome::End ? 0 : -1);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, MenuCommands,
    ::testing::Values(
        CommandCase{"Return", Qt::Key_Return, nullptr, false, Outcome::Panel},
        CommandCase{"Enter", Qt::Key_Enter, nullptr, false, Outcome::Panel},
        CommandCase{"F3", Qt::Key_F3, nullptr, false, Outcome::Panel},
        CommandCase{"PanelButton", Qt::Key_unknown, "SBMonitor", false, Outcome::Panel},
        CommandCase{"Escape", Qt::Key_Escape, nullptr, false, Outcome::End},
        CommandCase{"F10", Qt::Key_F10, nullptr, false, Outcome::End},
        CommandCase{"ExitButton", Qt::Key_unknown, "SBLogout", false, Outcome::End},
        CommandCase{"OtherKey", Qt::Key_F5, nullptr, false, Outcome::Nothing},
        CommandCase{"ReturnInBatch", Qt::Key_Return, nullptr, true, Outcome::Nothing},
        CommandCase{"F3InBatch", Qt::Key_F3, nullptr, true, Outcome::Nothing},
        CommandCase{"EscapeInBatch", Qt::Key_Escape, nullptr, true, Outcome::Nothing},
        CommandCase{"F10InBatch", Qt::Key_F10, nullptr, true, Outcome::Nothing},
        CommandCase{"PanelButtonInBatch", Qt::Key_unknown, "SBMonitor", true, Outcome::Nothing},
        CommandCase{"ExitButtonInBatch", Qt::Key_unknown, "SBLogout", true, Outcome::Nothing}),
    [](const auto& info) { return std::string(info.param.name); });

// The mark and the buttons change only on MenuTick. Clearing the flags alone leaves the buttons
// hidden, as the check before the second tick shows.
TEST_F(MenuTest, BatchModeHidesTheButtonsAndShowsItInTheStatusBarUntilItIsOver) {
    CmdLineData().BatchFlags.set(bfBatchMode | bfWrite);
    menuForm->MenuTick();
    EXPECT_EQ(batchPanel(), "MODO BATCH");
    EXPECT_FALSE(menuChild<QToolButton>("SBMonitor")->isVisibleTo(menuForm.get()));
    EXPECT_FALSE(menuChild<QToolButton>("SBLogout")->isVisibleTo(menuForm.get()));
    EXPECT_FALSE(menuChild<QToolButton>("SBMqtt")->isVisibleTo(menuForm.get()));
    CmdLineData().BatchFlags.clear(bfBatchMode | bfWrite);
    EXPECT_FALSE(buttonsVisible()) << "they come back on the next tick";
    menuForm->MenuTick();
    EXPECT_EQ(batchPanel(), "");
    EXPECT_TRUE(buttonsVisible());
}

TEST_F(MenuTest, TheSmallMqttButtonOpensThePublishingDialogOutsideABatch) {
    QWidget dialog;
    menuForm->setPublishing(&dialog);
    // No tick runs between the two clicks, so the button stays visible throughout. The dialog's
    // visibility depends only on the flags at the moment of the click.
    CmdLineData().BatchFlags.set(bfBatchMode | bfWrite);
    menuChild<QToolButton>("SBMqtt")->click();
    EXPECT_FALSE(dialog.isVisible());
    clearBatch();
    menuChild<QToolButton>("SBMqtt")->click();
    EXPECT_TRUE(dialog.isVisible());
}

// While the port cannot be used the status bar says so, in place of the
// batch's mark; a text too long for its panel is whole in the tool tip.
TEST_F(MenuTest, TheStatusBarShowsThePortWhileItCannotBeUsed) {
    // Each case sets the port text, and possibly batch mode, then ticks. The port's text wins over
    // MODO BATCH, and an empty port text shows the batch mark or nothing.
    const std::string down = "COM1: DISPOSITIVO SCOLLEGATO - IN ATTESA DELLA PORTA";
    struct Case {
        bool batch;
        std::string line;
        QString shown;
    } const cases[] = {
        {false, down, QString::fromStdString(down)},
        {true, down, QString::fromStdString(down)},
        {true, "", "MODO BATCH"},
        {false, "", ""},
    };
    std::string line;
    // The callable is read again on each tick, so changing line between ticks changes what the
    // next MenuTick shows.
    menuForm->setLineText([&line] { return line; });
    auto* bar = menuChild<QWidget>("SBMenu");
    for (const Case& c : cases) {
        line = c.line;
        if (c.batch) CmdLineData().BatchFlags.set(bfBatchMode);
        menuForm->MenuTick();
        EXPECT_EQ(batchPanel(), c.shown) << c.line << c.batch;
        // The tool tip carries the port text only; with no port text it is empty, even in batch
        // mode.
        EXPECT_EQ(bar->toolTip(), c.line.empty() ? QString() : c.shown) << c.line;
        // Batch mode is cleared after each case, so a case without batch starts outside it.
        clearBatch();
    }
}

// The tick of a batch with X: the program ends once batch mode is over,
// provided the menu is the active form, with the batch's exit code.
struct ExitAfterCase {
    const char* name;
    bool batchRunning;
    bool menuActive;
    // Becomes the end code: in the cases below, 0 gives ExitOk and 9998 gives ExitBatchFailed.
    std::uint16_t batchError;
    int endCode; // -1: the program goes on
};

void PrintTo(const ExitAfterCase& c, std::ostream* os) {
    *os << c.name;
}

class MenuExitAfter : public MenuTest, public ::testing::WithParamInterface<ExitAfterCase> {};

TEST_P(MenuExitAfter, EndsTheProgramOnlyOnceTheBatchIsOver) {
    const ExitAfterCase& c = GetParam();
    // bfExitAfter is always set; a running batch adds bfBatchMode and bfRead.
    CmdLineData().BatchFlags.set(bfExitAfter | (c.batchRunning ? bfBatchMode | bfRead : 0));
    CmdLineData().BatchError = c.batchError;
    if (!c.menuActive) SetActiveForm(panel.get());
    menuForm->MenuTick();
    EXPECT_EQ(endRequested(), c.endCode);
    // The flag is cleared exactly when the program is ended, and kept while it goes on, so a later
    // tick can still end it.
    EXPECT_EQ(CmdLineData().BatchFlags.has(bfExitAfter), c.endCode == -1);
    EXPECT_FALSE(setupWritten()) << "the orderly exit does not run the close handler";
}

INSTANTIATE_TEST_SUITE_P(Ticks, MenuExitAfter,
                         ::testing::Values(ExitAfterCase{"BatchOver", false, true, 0, ExitOk},
                                           ExitAfterCase{"BatchFailed", false, true, 9998,
                                                         ExitBatchFailed},
                                           ExitAfterCase{"BatchRunning", true, true, 0, -1},
                                           ExitAfterCase{"PanelActive", false, false, 0, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// How the menu is closed and in which window state: the geometry stored.
struct CloseCase {
    const char* name;
    Qt::WindowState state;
    bool altF4;
    bool written;
    // The window state as stored: 0 normal, 1 minimised, 2 maximised, per the cases below.
    std::int32_t storedState;
    bool ownGeometry; // false: the geometry read at start-up stays
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class MenuClose : public MenuTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(MenuClose, WritesTheGeometryToTheSetupFile) {
    const CloseCase& c = GetParam();
    menuForm->setWindowState(c.state);
    // Stops the case if the platform did not take the state, since the stored state would then
    // mean nothing.
    ASSERT_EQ(menuForm->windowState(), c.state);
    // Taken before the close so that the expected geometry is the one the window had when it
    // closed.
    const QRect frame = menuForm->frameGeometry();
    // Both ways of closing end the loop with 0, but only close() writes the setup file; Alt+F4
    // writes nothing.
    if (c.altF4)
        QTest::keyClick(menuForm.get(), Qt::Key_F4, Qt::AltModifier);
    else
        menuForm->close();
    EXPECT_EQ(endRequested(), 0);
    ASSERT_EQ(setupWritten(), c.written);
    if (!c.written) return;
    const WindowGeometry expected =
        c.ownGeometry ? WindowGeometry{frame.top(), frame.left(), frame.width(), frame.height(), 0}
                      : WindowGeometry{11, 22, 333, 444, 0};
    WindowGeometry stored = storedGeometry();
    EXPECT_EQ(stored.state, c.storedState);
    // The state has been checked on its own; zeroing it lets the whole-struct comparison cover the
    // geometry only.
    stored.state = 0;
    EXPECT_EQ(stored, expected) << stored.top << " " << stored.left << " " << stored.width << " "
                                << stored.height;
}

INSTANTIATE_TEST_SUITE_P(
    Closes, MenuClose,
    ::testing::Values(CloseCase{"Normal", Qt::WindowNoState, false, true, 0, true},
                      CloseCase{"Minimised", Qt::WindowMinimized, false, true, 1, false},
                      CloseCase{"Maximised", Qt::WindowMaximized, false, true, 2, false},
                      CloseCase{"AltF4", Qt::WindowNoState, true, false, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
