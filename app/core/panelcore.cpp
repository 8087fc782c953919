#include "kvr/app/core/panelcore.h"

namespace kvr::app {

TPanelCore::TPanelCore(_CmdLineData& cmdLine, TUIFile& uiFile, ProtocolApi& protocol,
                       MessageSink& messages, LogSink& log, std::ostream* progress,
                       const PublishedClock& clock)
    : exchange_(tables_, protocol, cmdLine, clock),
      batch_(cmdLine, uiFile, tables_, exchange_, protocol, messages, log, progress, clock) {}

void TPanelCore::attach(TScheduler& scheduler, TFuncList& tickHandlers) {
    scheduler.AddTurnHandler(std::make_unique<TFuncPtr>(TFuncPtr{[this] { exchange_.turn(); }}));
    tickHandlers.push_back(std::make_unique<TFuncPtr>(TFuncPtr{[this] { batch_.tick(); }}));
}

} // namespace kvr::app
