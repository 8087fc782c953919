#include "kvr/app/core/panelcore.h"

#include "jotbox.h"
#include "kvr/app/encoding.h"
#include "kvr/app/texts.h"

#include <chrono>

namespace kvr::app {

namespace {

TTrendHistory& withSeries(TTrendHistory& history, std::vector<SeriesInfo> series) {
    history.setSeries(std::move(series));
    return history;
}

// The cells of the rows the panel shows, each named as a parameter file
// names it.
std::vector<NamedCell> panelCells(const TUIFile& uiFile) {
    std::vector<NamedCell> cells;
    for (const TUIWinDefRow& row : uiFile.rows())
        if (row.windowIndex >= 1 && row.windowIndex <= 7 &&
            (row.type == 'A' || row.type == 'I' || row.type == 'D'))
            cells.push_back({{row.type, row.address}, sectionRowName(uiFile, row)});
    return cells;
}

std::int64_t wallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

TPanelCore::TPanelCore(_CmdLineData& cmdLine, TUIFile& uiFile, ProtocolApi& protocol,
                       MessageSink& messages, LogSink& log, std::ostream* progress,
                       const PublishedClock& clock)
    : clock_(clock), exchange_(tables_, protocol, cmdLine, clock),
      batch_(cmdLine, uiFile, tables_, exchange_, messages, log, progress, clock),
      sampler_(
          tables_, [this] { return valuesConfirmed(); },
          withSeries(history_, measurementSeries(uiFile.rows())),
          [this](const Sample& sample) {
              record(sample);
              if (listener_) listener_(sample);
          }),
      progress_(progress) {
    exchange_.setPanelCells(panelCells(uiFile));
    exchange_.setResultArrived([this] { stepOnResult(); });
}

// The answer's tick is read before now, so that now is never the older one.
bool TPanelCore::valuesConfirmed() const {
    if (!exchange_.valuesCurrent()) return false;
    const std::optional<std::uint32_t> answered = exchange_.lastAnswerTick();
    return confirmedWithin(answered, clock_.CurrentTick(), staleLimitMs_);
}

// The machine moves on when a request's result is told (on the worker, which
// then takes the next request without sleeping) or when it is asked (a turn
// of the timing thread); a step that leaves it with work at once asks for the
// next turn within a millisecond, as every turn used to come.
void TPanelCore::attach(TScheduler& scheduler, TFuncList& tickHandlers) {
    scheduler_ = &scheduler;
    exchange_.setWakeUp([&scheduler] { scheduler.Wake(); });
    scheduler.AddTurnHandler(
        std::make_unique<TFuncPtr>(TFuncPtr{[this, &scheduler] { turn(scheduler); }}));
    tickHandlers.push_back(std::make_unique<TFuncPtr>(TFuncPtr{[this] { batch_.tick(); }}));
    scheduler.SetTickWanted([this] { return somethingToShow(); });
}

// Timing thread. Besides the clock (the scheduler's own), the forms show the
// answers and what the server tells of a request, and a batch moves on at
// every tick: with none of them new (a silent controller, no device), the
// tick stays away from the GUI thread.
bool TPanelCore::somethingToShow() {
    const std::uint64_t taken = exchange_.answersTaken();
    const bool news = taken != shownAnswers_;
    shownAnswers_ = taken;
    return news || batch_.wantsTick();
}

void TPanelCore::requestDone() {
    stepOnResult();
}

// The server's thread, with a result for the machine: the machine takes it
// and its next request is accepted at once. A turn that cannot go on (a
// refused request) is left to the timing thread.
void TPanelCore::stepOnResult() {
    if (stepMachine() && scheduler_) scheduler_->Wake();
}

// One turn of the exchange machine, on whichever thread has it; true when it
// can move on without waiting for anything.
bool TPanelCore::stepMachine() {
    std::lock_guard lock(machineMutex_);
    exchange_.turn();
    return exchange_.needsTurn();
}

void TPanelCore::turn(TScheduler& scheduler) {
    if (stepMachine()) scheduler.TurnWithin(1);
    // The scheduler tick brings a turn at least every 301 ms, so every second
    // has a turn to take its sample in: the sampler needs no wake-up of its own.
    sampler_.turn(wallClockMs());
}

namespace {

std::string failureText(const TRecorder::State& state) {
    return text("RECORD_WRITE_FAILED") + ": " + state.path + " (" + state.error + ")";
}

} // namespace

// A failing write is told once when it starts failing and once when it
// writes again, not every second.
void TPanelCore::record(const Sample& sample) {
    const bool ok = recorder_.write(sample);
    if (ok == !recordFailing_) return;
    recordFailing_ = !ok;
    const TRecorder::State state = recorder_.state();
    if (!ok) {
        _JOTBOXSendString(
            ("RECORDING WRITE FAILED: " + state.path + " (" + state.error + ")").c_str());
        tell(failureText(state));
    } else {
        _JOTBOXSendString(("RECORDING WRITE AGAIN: " + state.path).c_str());
        tell(text("RECORD_WRITE_AGAIN") + ": " + state.path);
    }
}

// One insertion for the whole line, so that a line of another thread cannot
// come in between.
void TPanelCore::tell(const std::string& line) {
    if (progress_) *progress_ << terminalText(line) + "\n" << std::flush;
}

bool TPanelCore::startRecording(const std::string& path, std::string* error) {
    stopRecording();
    recordFailing_ = false;
    if (!recorder_.start(path, history_.series(), error)) return false;
    _JOTBOXSendString(("RECORDING START: " + path).c_str());
    return true;
}

void TPanelCore::stopRecording() {
    const std::string path = recorder_.path();
    if (path.empty()) return;
    recorder_.stop();
    _JOTBOXSendString(("RECORDING END: " + path).c_str());
}

std::string TPanelCore::recordingPath() const {
    return recorder_.path();
}

std::string TPanelCore::recordingFailure() const {
    const TRecorder::State state = recorder_.state();
    return state.path.empty() || state.error.empty() ? std::string() : failureText(state);
}

} // namespace kvr::app
