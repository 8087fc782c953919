#include "kvr/app/core/panelcore.h"

namespace kvr::app {

TPanelCore::TPanelCore(_CmdLineData& cmdLine, TUIFile& uiFile, ProtocolApi& protocol,
                       MessageSink& messages, LogSink& log, std::ostream* progress,
                       const PublishedClock& clock)
    : exchange_(tables_, protocol, cmdLine, clock),
      batch_(cmdLine, uiFile, tables_, exchange_, protocol, messages, log, progress, clock) {}

// The machine moves on when an answer comes (the completion wakes the timing
// thread) or when it is asked; a step that leaves it with work at once asks
// for the next turn within a millisecond, as every turn used to come.
void TPanelCore::attach(TScheduler& scheduler, TFuncList& tickHandlers) {
    exchange_.setWakeUp([&scheduler] { scheduler.Wake(); });
    scheduler.AddTurnHandler(std::make_unique<TFuncPtr>(TFuncPtr{[this, &scheduler] {
        exchange_.turn();
        if (exchange_.needsTurn()) scheduler.TurnWithin(1);
    }}));
    tickHandlers.push_back(std::make_unique<TFuncPtr>(TFuncPtr{[this] { batch_.tick(); }}));
}

} // namespace kvr::app
