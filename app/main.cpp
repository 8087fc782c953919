// The operator program KVR630UI.

#include "kvr/app/forms/dialogs.h"
#include "kvr/app/forms/focusring.h"
#include "kvr/app/forms/wiring.h"
#include "kvr/app/shell/appwindow.h"
#include "kvr/app/shell/program.h"
#include "kvr/app/shell/qtsinks.h"
#include "kvr/app/shell/scanrun.h"
#include "kvr/app/shell/signalend.h"
#include "kvr/progdir.h"

#include <QApplication>
#include <QIcon>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

using namespace kvr::app;

namespace {

bool hasDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// Batch runs on a server have no display: the program then draws offscreen
// by itself, and its message boxes go to standard error. True when it draws
// offscreen.
bool drawOffscreenWithoutDisplay() {
    if (!std::getenv("QT_QPA_PLATFORM") && !hasDisplay()) qputenv("QT_QPA_PLATFORM", "offscreen");
    return qgetenv("QT_QPA_PLATFORM") == "offscreen";
}

// The desktop entry and the icon that the package installs.
void joinDesktop(QApplication& app) {
    QGuiApplication::setDesktopFileName("kvr630");
    const QIcon icon = QIcon::fromTheme("kvr630");
    if (!icon.isNull()) app.setWindowIcon(icon);
}

} // namespace

int main(int argc, char** argv) {
    if (drawOffscreenWithoutDisplay()) sendQtMessagesToLog();
    TApplication app(argc, argv);
    joinDesktop(app);
    installFocusRings();
    const TBatchDriver* batch = nullptr;
    SignalEnd signalEnd([&batch](int signal) { EndOnSignal(signal, batch, ScanRun::running()); });
    ApplicationWindow window;
    QtMessages messages;
    JotBoxLog log;
    FormDialogs dialogs;
    ProgramWiring program(window, messages, log, dialogs);

    const std::vector<std::string> args(argv + 1, argv + argc);
    const int code = MainFunction(app, messages, [&] {
        if (program.start(args, kvr::programDirectory())) batch = program.batch();
    });
    program.stop();
    ExitRoutine();
    return code;
}
