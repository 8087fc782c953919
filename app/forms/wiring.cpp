/*
 * Builds the program's objects once start-up has succeeded and ties them together. start() runs
 * the shared start-up and makes the message hook, then takes one of two paths: a scan run alone,
 * or the panel core with its publishing run and the forms. The forms take references and pointers
 * to the core, the publishing run and the hook, so the destructor frees them first. stop() ends
 * recording and publishing and checks each object first, since either path leaves some members
 * null.
 */
#include "kvr/app/forms/wiring.h"

#include "kvr/app/core/busscan.h"
#include "kvr/window.h"

#include <QCoreApplication>
#include <utility>

namespace kvr::app {

ProgramWiring::ProgramWiring(ApplicationWindow& window, MessageSink& messages, LogSink& log,
                             FormDialogs& dialogs, WiringOptions options)
    : window_(window), messages_(messages), log_(log), dialogs_(dialogs),
      options_(std::move(options)) {}

// The forms go before the core that they show, the message hook's filter
// with the hook.
ProgramWiring::~ProgramWiring() {
    // QCoreApplication::instance() is null once the application object is gone, and then there is
    // no filter left to remove.
    if (hook_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(hook_.get());
    // publishForm_ and ui_ keep references to publish_ and core_, and menu_ keeps one to hook_, so
    // each is freed before what it was built from.
    publishForm_.reset();
    scanForm_.reset();
    setup_.reset();
    ui_.reset();
    editPar_.reset();
    menu_.reset();
    // publish_ was built on *core_, so it goes first.
    publish_.reset();
    core_.reset();
    scan_.reset();
    hook_.reset();
}

bool ProgramWiring::start(const std::vector<std::string>& args, const std::string& programDir) {
    if (!StartUp(args, programDir, window_, messages_, log_)) return false;
    ProgramObjects& program = Program();
    // A terminate action passed in the options replaces the default, which is RequestTerminate().
    std::function<void()> terminate = options_.terminate;
    if (!terminate) terminate = [] { RequestTerminate(); };
    hook_ = std::make_unique<MessageHook>(window_, *program.TickHandlers, std::move(terminate));
    // On the scan path no panel or forms are made, so core_ and publish_ stay null.
    if (CmdLineData().Scan) {
        // A scan shows nothing on a tick: the timing thread stays quiet.
        program.Scheduler->SetTickWanted([] { return false; });
        scan_ = std::make_unique<ScanRun>(protocol_, program.Scan);
        return true;
    }
    makePanel(program);
    makeForms(program);
    return true;
}

// The panel core talks to the configured controller; a batch pass that ends
// brings the batch driver its result at once, through a scheduler tick.
void ProgramWiring::makePanel(ProgramObjects& program) {
    core_ = std::make_unique<TPanelCore>(CmdLineData(), *program.UIFile, protocol_,
                                         *program.Messages, *program.Log, options_.progress);
    core_->exchange().setAddress(program.SetupFile->netAddress);
    ApplyStaleLimit(*core_);
    publish_ = std::make_unique<PublishRun>(program, *core_, options_.progress);
    // The lambda captures the window's handle by value, and the posted MsgSchedulerTick reaches
    // MessageHook::handleMessage, which runs the tick handlers.
    core_->onPassEnded(
        [handle = window_.handle()] { kvr::postMessage(handle, kvr::MsgSchedulerTick, 0, 0); });
    core_->attach(*program.Scheduler, *program.TickHandlers);
    core_->batch().setResultOutput(options_.results);
    const TSPort& line = program.SetupFile->serial;
    // The probe timeout comes from the serial line's baud rate, parity, byte size and stop bits.
    core_->batch().setProbeTimeout(
        scanTimeoutMs(line.baudRate, line.parity, line.byteSize, line.stopBits));
    StartCommandLineRecording(*core_);
    ShowStartWarnings(*core_);
    // The start settings are applied last, after the core is attached to the scheduler and its
    // outputs are set.
    publish_->apply(publish_->startSettings());
}

void ProgramWiring::makeForms(ProgramObjects& program) {
    menu_ = std::make_unique<TMenuForm>(program, *hook_);
    editPar_ = std::make_unique<TEditParForm>(program);
    // ui_ needs menu_ and editPar_, so they are made before it.
    ui_ = std::make_unique<TUIForm>(program, *core_, menu_.get(), *editPar_, dialogs_);
    setup_ = std::make_unique<TSetupForm>(program, options_.setComParams, options_.devices);
    ui_->setSetupForm(setup_.get());
    // The scan form uses the core's exchange, so makeForms must run after makePanel.
    scanForm_ = std::make_unique<TScanForm>(program, protocol_, core_->exchange());
    setup_->setScanForm(scanForm_.get());
    publishForm_ = std::make_unique<TPublishForm>(program, *publish_);
    // The lambda keeps a raw pointer to publish_; the destructor frees the forms before publish_.
    ui_->setPublishing(publishForm_.get(), [run = publish_.get()] { return run->statusText(); });
    menu_->setPublishing(publishForm_.get());
    menu_->setPanel(ui_.get());
    menu_->setLineText([core = core_.get()] { return core->exchange().lineDownText(); });
    menu_->show();
}

void ProgramWiring::stop() {
    if (core_) core_->stopRecording();
    if (publish_) publish_->stop();
}

} // namespace kvr::app
