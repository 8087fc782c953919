#pragma once

// The forms of the operator program on a small UI definition, in a fresh
// program directory, with a fake protocol server, a scheduler that never runs
// and the scripted dialogs. The test drives the panel tick and the exchange
// machine's steps itself.

#include "fake_server.h"
#include "kvr/app/forms/editpar.h"
#include "kvr/app/forms/portsetup.h"
#include "kvr/app/forms/ui.h"
#include "kvr/app/shell/program.h"
#include "scripted_dialogs.h"
#include "support.h"

#include <QWidget>
#include <memory>

inline void PrintTo(const QSize& size, std::ostream* os) {
    *os << size.width() << " x " << size.height();
}
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace kvr::test {

// Rows: window 1 "Temp" A1 (1 decimal), "Hours" I1; window 2 "Pump" D1;
// window 3 "Setpoint" A21 (mask bit 2), "Band" A22 (2 decimals, mask bit 0),
// "Pump on" D21; window 4 "Integral" I31; window 7 "Mode" I20, "Type" I21,
// "Limit" A61 (2 decimals), "Delay" I22. Three mode names, four type names.
std::string smallDefinition();

class FormsTest : public ProgramDirTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The row definition of a window's row; fails the test when missing.
    const app::TUIWinDefRow& row(int window, int position);
    // The grid of a window, its mode page brought to the front first.
    app::PanelGrid& shownGrid(int window);
    // Right-click, Space or Enter on a grid's row, as the operator does it.
    void rightClick(int window, int row);
    void key(int window, int row, Qt::Key key);
    // shown := value through a received value and one panel tick.
    void receive(char type, int address, std::int16_t value);
    template <class T> T* child(const char* name) { return panel->findChild<T*>(name); }

    CapturedMessages messages;
    CapturedLog log;
    app::ApplicationWindow window;
    app::ProgramObjects program;
    FakeServer server;
    ScriptedDialogs dialogs;
    std::vector<app::TSPort> comParams;
    QWidget menu;
    std::unique_ptr<app::TEditParForm> editPar;
    std::unique_ptr<app::TPanelCore> core;
    std::unique_ptr<app::TUIForm> panel;
    std::unique_ptr<app::TSetupForm> setup;
};

} // namespace kvr::test
