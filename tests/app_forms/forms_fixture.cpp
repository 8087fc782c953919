/*
 * Sets up the panel forms on a small UI definition in a fresh program directory and tears them
 * down again. SetUp writes a serial port setup file, loads the definition from text and builds the
 * program objects, the edit dialog, the panel core on the fake server, the panel and the setup
 * form, in that order. The helpers act as the operator does: they bring a window's page to the
 * front, right-click or press a key on a grid row, and pass a received value through one panel
 * tick.
 */
#include "forms_fixture.h"

#include "kvr/app/shell/qtsinks.h"
#include "rows.h"

#include <QTabWidget>
#include <QTest>
#include <iostream>

namespace kvr::test {

using namespace app;

std::string smallDefinition() {
    const std::string rows[] = {
        uiRow("Temp", "degC", '1', "1", "255", 'A', "1"),
        uiRow("Hours", "h", '0', "1", "255", 'I', "1"),
        uiRow("Pump", "", '0', "2", "255", 'D', "1"),
        uiRow("Setpoint", "degC", '1', "3", "4", 'A', "21"),
        uiRow("Band", "degC", '2', "3", "1", 'A', "22"),
        uiRow("Pump on", "", '0', "3", "255", 'D', "21"),
        uiRow("Integral", "s", '0', "4", "255", 'I', "31"),
        uiRow("Mode", "", '0', "7", "255", 'I', "20"),
        uiRow("Type", "", '0', "7", "255", 'I', "21"),
        uiRow("Limit", "bar", '2', "7", "255", 'A', "61"),
        uiRow("Delay", "s", '0', "7", "255", 'I', "22"),
    };
    // Every row ends in CRLF, like the rest of the text. The mode names and type names come after
    // the parameter rows in their own sections.
    std::string text = "[PARAMETRI]\r\n";
    for (const auto& r : rows)
        text += r + "\r\n";
    return text + "[MODI REGOLAZIONE]\r\nHEAT\r\nCOOL\r\nDHW\r\n"
                  "[TIPI REGOLAZIONE]\r\nON-OFF\r\nP\r\nPI\r\nPID\r\n";
}

void FormsTest::SetUp() {
    ProgramDirTest::SetUp();
    // The setup file is written here, before SetupFile->read() below reads the program directory.
    write("IN/KVR630UI.ini", "[SERPORT]\r\nPort=1\r\nCom=1\r\nBaudRate=9600\r\nParity=E\r\n"
                             "ByteSize=8\r\nStopBits=2\r\nPAddr=1\r\n");
    program.ProgramDir = dir;
    program.Messages = &messages;
    program.Log = &log;
    program.TickHandlers = std::make_unique<TFuncList>();
    program.AppStrings = std::make_unique<TAppStrings>(dir, AppStringsFileName);
    program.UIFile = std::make_unique<TUIFile>(dir, "DATA", messages, log);
    program.UIFile->loadText(smallDefinition());
    program.SetupFile =
        std::make_unique<TSetupFile>(*program.AppStrings, messages, dir, SetupFileName);
    program.SetupFile->read();
    program.Scheduler = std::make_unique<TScheduler>(window.handle());

    editPar = std::make_unique<TEditParForm>(program);
    core = std::make_unique<TPanelCore>(CmdLineData(), *program.UIFile, server, messages, log,
                                        &std::cerr);
    // The core's exchange and the fake server both take the net address from the setup file, so
    // what the exchange sends is addressed to this server.
    core->exchange().setAddress(program.SetupFile->netAddress);
    server.address = program.SetupFile->netAddress;
    // The test steps the exchange machine itself: a result waits for its step.
    core->exchange().setResultArrived(nullptr);
    core->attach(*program.Scheduler, *program.TickHandlers);
    panel = std::make_unique<TUIForm>(program, *core, &menu, *editPar, dialogs);
    setup = std::make_unique<TSetupForm>(program,
                                         [this](const TSPort& port) { comParams.push_back(port); });
    panel->setSetupForm(setup.get());
    panel->show();
    SetActiveForm(panel.get());
}

// Objects are freed in the reverse order of SetUp: the forms go first, then the core they were
// built on, then the active form is cleared, and the directory is removed last.
void FormsTest::TearDown() {
    setup.reset();
    panel.reset();
    core.reset();
    editPar.reset();
    SetActiveForm(nullptr);
    ProgramDirTest::TearDown();
}

const TUIWinDefRow& FormsTest::row(int window, int position) {
    const TUIWinDefRow* definition = panel->grid(window).gridModel().definition(position);
    EXPECT_NE(definition, nullptr) << "window " << window << " row " << position;
    // The caller always gets a reference, even when the row is missing. In that case the EXPECT
    // above has already failed the test.
    static const TUIWinDefRow none;
    return definition ? *definition : none;
}

PanelGrid& FormsTest::shownGrid(int window) {
    // Windows 3 to 6 are the pages of "PC1" at index window - 3, so window 5 selects page 2. Any
    // other window is returned without changing pages.
    if (window >= 3 && window <= 6) child<QTabWidget>("PC1")->setCurrentIndex(window - 3);
    return panel->grid(window);
}

void FormsTest::rightClick(int window, int row) {
    PanelGrid& grid = shownGrid(window);
    // Clicks 20 px in and 8 px below the row's top, so inside the row. A row at y 40 gets the
    // click at (20, 48).
    const QPoint at(20, grid.rowViewportPosition(row) + 8);
    QTest::mouseClick(grid.viewport(), Qt::RightButton, {}, at);
}

void FormsTest::key(int window, int row, Qt::Key key) {
    PanelGrid& grid = shownGrid(window);
    grid.setCurrentIndex(grid.model()->index(row, 0));
    QTest::keyClick(&grid, key);
}

void FormsTest::receive(char type, int address, std::int16_t value) {
    // A value equal to the shown one sets no refresh flag, so the tick leaves that cell unchanged.
    panel->tables().storeReceived(type, address, value);
    panel->PanelTick();
}

} // namespace kvr::test
