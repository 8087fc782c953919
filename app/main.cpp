// The operator program KVR630UI.

#include "kvr/app/forms/dialogs.h"
#include "kvr/app/forms/editpar.h"
#include "kvr/app/forms/focusring.h"
#include "kvr/app/forms/menu.h"
#include "kvr/app/forms/portsetup.h"
#include "kvr/app/forms/publishsetup.h"
#include "kvr/app/forms/scandialog.h"
#include "kvr/app/forms/ui.h"
#include "kvr/app/shell/appwindow.h"
#include "kvr/app/shell/dxlnkapi.h"
#include "kvr/app/shell/program.h"
#include "kvr/app/shell/publishrun.h"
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

// The panel core, then the forms, created in this order; the menu first, so
// it is the main form. The core outlives the forms that show it.
struct Forms {
    std::unique_ptr<TPanelCore> core;
    std::unique_ptr<TMenuForm> menu;
    std::unique_ptr<TEditParForm> editPar;
    std::unique_ptr<TUIForm> ui;
    std::unique_ptr<TSetupForm> setup;
    std::unique_ptr<TScanForm> scan;
    std::unique_ptr<TPublishForm> publish;
};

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
    DxLnkApi protocol;
    FormDialogs dialogs;
    std::unique_ptr<MessageHook> hook;
    std::unique_ptr<PublishRun> publish;
    Forms forms;
    std::unique_ptr<ScanRun> scan;

    // The server's completion message hands the result of a request over to
    // the request's handler.
    window.onRequestDone([&protocol] { protocol.completionMessage(); });
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int code = MainFunction(app, messages, [&] {
        if (!StartUp(args, kvr::programDirectory(), window, messages, log)) return;
        ProgramObjects& program = Program();
        hook = std::make_unique<MessageHook>(window, *program.TickHandlers,
                                             [] { RequestTerminate(); });
        protocol.configured(program.SetupFile->netAddress);
        if (CmdLineData().Scan) {
            scan = std::make_unique<ScanRun>(protocol, program.Scan);
            return;
        }
        forms.core = std::make_unique<TPanelCore>(CmdLineData(), *program.UIFile, protocol,
                                                  *program.Messages, *program.Log, &std::cerr);
        forms.core->exchange().setAddress(program.SetupFile->netAddress);
        ApplyStaleLimit(*forms.core);
        publish = std::make_unique<PublishRun>(program, *forms.core, &std::cerr);
        forms.core->onPassEnded(
            [handle = window.handle()] { kvr::postMessage(handle, kvr::MsgSchedulerTick, 0, 0); });
        forms.core->attach(*program.Scheduler, *program.TickHandlers);
        batch = &forms.core->batch();
        forms.core->batch().setResultOutput(&std::cout);
        const TSPort& line = program.SetupFile->serial;
        forms.core->batch().setProbeTimeout(
            scanTimeoutMs(line.baudRate, line.parity, line.byteSize, line.stopBits));
        StartCommandLineRecording(*forms.core);
        ShowStartWarnings(*forms.core);
        publish->apply(publish->startSettings());
        forms.menu = std::make_unique<TMenuForm>(program, *hook);
        forms.editPar = std::make_unique<TEditParForm>(program);
        forms.ui = std::make_unique<TUIForm>(program, *forms.core, forms.menu.get(), *forms.editPar,
                                             dialogs);
        forms.setup = std::make_unique<TSetupForm>(program);
        forms.ui->setSetupForm(forms.setup.get());
        forms.scan = std::make_unique<TScanForm>(program, protocol, forms.core->exchange());
        forms.setup->setScanForm(forms.scan.get());
        forms.publish = std::make_unique<TPublishForm>(program, *publish);
        forms.ui->setPublishing(forms.publish.get(),
                                [run = publish.get()] { return run->statusText(); });
        forms.menu->setPublishing(forms.publish.get());
        forms.menu->setPanel(forms.ui.get());
        forms.menu->setLineText(
            [core = forms.core.get()] { return core->exchange().lineDownText(); });
        forms.menu->show();
    });
    if (forms.core) forms.core->stopRecording();
    // "offline" goes out while the line is still open.
    if (publish) publish->stop();
    ExitRoutine();
    return code;
}
