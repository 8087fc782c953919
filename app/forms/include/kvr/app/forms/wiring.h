#pragma once

// The operator program's parts put together: after the start-up routine,
// either the scan of the bus (/B), or the panel core with its batch driver,
// publishing, the recording and the forms, the menu shown. The program's
// main function and the tests that run the whole program use this one
// wiring, each with its own window, message sink, log sink and dialogs.
//
// Threads: everything here runs on the GUI thread.

#include "kvr/app/forms/dialogs.h"
#include "kvr/app/forms/editpar.h"
#include "kvr/app/forms/menu.h"
#include "kvr/app/forms/portsetup.h"
#include "kvr/app/forms/publishsetup.h"
#include "kvr/app/forms/scandialog.h"
#include "kvr/app/forms/ui.h"
#include "kvr/app/shell/appwindow.h"
#include "kvr/app/shell/dxlnkapi.h"
#include "kvr/app/shell/program.h"
#include "kvr/app/shell/publishrun.h"
#include "kvr/app/shell/scanrun.h"

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace kvr::app {

// What a caller may give in place of the program's own.
struct WiringOptions {
    // What the message hook does when the program is to end (none: the
    // application is asked to terminate).
    std::function<void()> terminate;
    // How the port setup applies new line settings, and the serial devices
    // it offers (none: the program's catalogue).
    ComParamsCall setComParams = SetComParams;
    const DeviceCatalogue* devices = nullptr;
    // Where batch results and progress go.
    std::ostream* results = &std::cout;
    std::ostream* progress = &std::cerr;
};

class ProgramWiring {
  public:
    ProgramWiring(ApplicationWindow& window, MessageSink& messages, LogSink& log,
                  FormDialogs& dialogs, WiringOptions options = {});
    ~ProgramWiring();
    ProgramWiring(const ProgramWiring&) = delete;
    ProgramWiring& operator=(const ProgramWiring&) = delete;

    // The start-up routine, then the parts. False when start-up ended the
    // program.
    bool start(const std::vector<std::string>& args, const std::string& programDir);
    // Before the exit routine: the recording ends and "offline" is published
    // while the line is still open.
    void stop();

    // The parts, once start() has made them (null otherwise, or for a scan).
    TPanelCore* core() const { return core_.get(); }
    const TBatchDriver* batch() const { return core_ ? &core_->batch() : nullptr; }
    MessageHook* hook() const { return hook_.get(); }
    TMenuForm* menu() const { return menu_.get(); }
    TEditParForm* editPar() const { return editPar_.get(); }
    TUIForm* panel() const { return ui_.get(); }
    TSetupForm* setup() const { return setup_.get(); }
    TScanForm* scanForm() const { return scanForm_.get(); }
    TPublishForm* publishForm() const { return publishForm_.get(); }
    PublishRun* publish() const { return publish_.get(); }
    ScanRun* scan() const { return scan_.get(); }
    ProtocolApi& protocol() { return protocol_; }

  private:
    void makePanel(ProgramObjects& program);
    void makeForms(ProgramObjects& program);

    ApplicationWindow& window_;
    MessageSink& messages_;
    LogSink& log_;
    FormDialogs& dialogs_;
    WiringOptions options_;
    DxLnkApi protocol_;
    std::unique_ptr<MessageHook> hook_;
    std::unique_ptr<ScanRun> scan_;
    // The core outlives the forms that show it; the menu first, so that it is
    // the main form.
    std::unique_ptr<TPanelCore> core_;
    std::unique_ptr<PublishRun> publish_;
    std::unique_ptr<TMenuForm> menu_;
    std::unique_ptr<TEditParForm> editPar_;
    std::unique_ptr<TUIForm> ui_;
    std::unique_ptr<TSetupForm> setup_;
    std::unique_ptr<TScanForm> scanForm_;
    std::unique_ptr<TPublishForm> publishForm_;
};

} // namespace kvr::app
