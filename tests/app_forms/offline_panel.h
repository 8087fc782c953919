#pragma once

// The objects that a trend window needs, without a line or a log: the panel
// core on a fake protocol server, for programs that fill the history
// themselves (the trend picture and the trend benchmark).

#include "fake_server.h"
#include "kvr/app/core/panelcore.h"
#include "kvr/app/forms/dialogs.h"
#include "kvr/app/shell/program.h"

#include <iostream>
#include <memory>
#include <string>

namespace kvr::test {

struct OfflinePanel {
    class NoLog final : public app::LogSink {
      public:
        void line(const std::string&) override {}
    };

    OfflinePanel() {
        program.ProgramDir = "/tmp/";
        program.Messages = &messages;
        program.Log = &log;
        program.UIFile = std::make_unique<app::TUIFile>(program.ProgramDir, "DATA", messages, log);
        core = std::make_unique<app::TPanelCore>(app::CmdLineData(), *program.UIFile, server,
                                                 messages, log, &std::cerr);
    }

    app::StderrMessages messages;
    NoLog log;
    app::ProgramObjects program;
    FakeServer server;
    std::unique_ptr<app::TPanelCore> core;
    app::FormDialogs dialogs;
};

} // namespace kvr::test
