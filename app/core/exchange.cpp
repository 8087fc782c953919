#include "kvr/app/core/exchange.h"

#include "kvr/app/core/busscan.h"
#include "kvr/app/core/schedule.h"
#include "kvr/app/texts.h"
#include "kvr/clock.h"

#include <algorithm>
#include <utility>

namespace kvr::app {

using protocol::DataBlock;
using protocol::Result;

namespace {

constexpr std::uint8_t CtrlData = 2;
constexpr std::uint8_t CtrlAck = 6;
constexpr std::uint8_t CtrlNothing = 0;

// Values beyond what a block holds are never read, whatever Count says.
constexpr unsigned MaxValues = protocol::BlockValues;
constexpr unsigned MaxBits = protocol::BlockValues * 8;

} // namespace

using S = ExchangeState;

TExchange::TExchange(ValueTables& tables, ProtocolApi& protocol, _CmdLineData& cmdLine,
                     const PublishedClock& clock)
    : tables_(tables), protocol_(protocol), cmdLine_(cmdLine), clock_(clock) {
    message_.tick = clock_.CurrentTick();
}

void TExchange::step() {
    if (holding()) return;
    if (pendingIssue_ != Issue::None) {
        retryIssue();
        return;
    }
    switch (state_) {
    case S::Resync: resync(); break;
    case S::AskVersion: issue(Issue::Version, S::WaitVersion); break;
    case S::WaitVersion: waitVersion(); break;
    case S::WaitResync: waitResync(); break;
    case S::Poll: poll(); break;
    case S::ChooseWrite: chooseWrite(); break;
    case S::WaitPoll: waitPoll(); break;
    case S::WaitWrite:
    case S::BatchWaitWrite: waitWrite(); break;
    case S::BatchIdle: batchIdle(); break;
    case S::BatchChooseWrite: batchChooseWrite(); break;
    case S::BatchWaitResync: batchWaitResync(); break;
    case S::BatchPoll: issue(Issue::Enq5, S::BatchWaitPoll); break;
    case S::BatchWaitPoll: batchWaitPoll(); break;
    case S::BatchDone: batchDone(); break;
    case S::BatchWaitProbe: batchWaitProbe(); break;
    }
}

void TExchange::turn() {
    // A few states at most lie between an answer and the next request
    // (answer taken, writes chosen, poll sent).
    constexpr int MaxStepsPerTurn = 4;
    for (int i = 0; i < MaxStepsPerTurn; ++i) {
        const ExchangeState before = state_;
        step();
        if (state_ == before || pendingIssue_ != Issue::None) return;
    }
}

bool TExchange::needsTurn() const {
    if (held_ && holdAsked_) return false;
    if (pendingIssue_ != Issue::None) return true;
    switch (state_) {
    case S::WaitVersion:
    case S::WaitResync:
    case S::WaitPoll:
    case S::WaitWrite:
    case S::BatchIdle:
    case S::BatchWaitWrite:
    case S::BatchWaitResync:
    case S::BatchWaitPoll:
    case S::BatchWaitProbe: return false;
    default: return true;
    }
}

// No request of the machine's is on the line, and none of a batch pass is to
// follow: the interactive states that issue a request (the one the server
// refused is given up; the cycle starts again in any case), and the batch's
// idle state.
bool TExchange::betweenRequests() const {
    switch (state_) {
    case S::Resync:
    case S::AskVersion:
    case S::Poll:
    case S::ChooseWrite: return true;
    case S::BatchIdle: return pendingIssue_ == Issue::None;
    default: return false;
    }
}

// Takes a hold, a release and a switch of controller, each at the first step
// between two requests. True while the machine is held.
bool TExchange::holding() {
    if (held_) {
        if (holdAsked_) {
            tellHeld();
            return true;
        }
        held_ = false;
        if (state_ != S::BatchIdle) state_ = S::Resync;
    }
    if (!betweenRequests()) return false;
    if (state_ != S::BatchIdle && switchAsked_.exchange(false)) {
        address_ = switchTo_.load();
        dropPendingWrites();
        pendingIssue_ = Issue::None;
        valuesCurrent_ = false;
        state_ = S::Resync;
    }
    if (!holdAsked_) return false;
    if (state_ != S::BatchIdle) pendingIssue_ = Issue::None;
    valuesCurrent_ = false;
    held_ = true;
    tellHeld();
    return true;
}

void TExchange::hold(std::function<void()> whenHeld) {
    {
        std::lock_guard lock(messageMutex_);
        whenHeld_ = std::move(whenHeld);
    }
    holdAsked_ = true;
    notify();
}

void TExchange::release() {
    {
        std::lock_guard lock(messageMutex_);
        whenHeld_ = nullptr;
    }
    holdAsked_ = false;
    notify();
}

// The holder hears of the hold once; a hold asked again while the machine is
// still held is told at its next step.
void TExchange::tellHeld() {
    std::function<void()> told;
    {
        std::lock_guard lock(messageMutex_);
        told = std::exchange(whenHeld_, nullptr);
    }
    if (told) told();
}

void TExchange::dropPendingWrites() {
    writeRequest_ = false;
    while (const auto write = tables_.highestDigitalWrite())
        tables_.clearWriteFlag(write->type, write->address);
    while (const auto write = tables_.highestAnalogIntegerWrite())
        tables_.clearWriteFlag(write->type, write->address);
}

// A request the server refuses is tried again on the next turns, so that the
// timing thread never spins while the server is busy.
bool TExchange::issue(Issue what, ExchangeState next) {
    const std::uint8_t to = address_;
    std::optional<protocol::Request> request;
    switch (what) {
    case Issue::Force1: request = protocol::requestTo(protocol::ReqForce1, to); break;
    case Issue::Version: request = protocol::requestTo(protocol::ReqVersion, to); break;
    case Issue::Enq5: request = protocol::requestTo(protocol::ReqEnq5, to); break;
    case Issue::SndOne: request = protocol::requestTo(protocol::ReqSndOne, to, request_); break;
    case Issue::Probe: {
        std::lock_guard lock(messageMutex_);
        request = probe_;
        break;
    }
    case Issue::None: break;
    }
    const bool accepted =
        request && protocol_.submit(*request, [this](const Result& result) { keep(result); });
    if (accepted && what == Issue::Probe) {
        std::lock_guard lock(messageMutex_);
        probe_.reset();
    }
    if (accepted) {
        pendingIssue_ = Issue::None;
        state_ = next;
    } else {
        pendingIssue_ = what;
        issueNext_ = next;
    }
    return accepted;
}

bool TExchange::retryIssue() {
    return issue(pendingIssue_, issueNext_);
}

// The server's thread: the result is kept for the machine, which is then
// stepped at once.
void TExchange::keep(const Result& result) {
    {
        std::lock_guard lock(resultMutex_);
        result_ = result;
    }
    if (resultArrived_) resultArrived_();
}

// The result of the machine's request, once it has come; its answer becomes
// the machine's answer when the request ended well.
std::optional<Result> TExchange::takeResult() {
    std::optional<Result> result;
    {
        std::lock_guard lock(resultMutex_);
        result.swap(result_);
    }
    if (!result) return result;
    ++answersTaken_;
    last_ = *result;
    if (result->ok()) answer_ = result->answer;
    return result;
}

// The opening of every step that waits for an answer: nothing until the
// result has come; a server error is shown and sends the machine to onError.
TExchange::Answer TExchange::takeAnswer(ExchangeState onError) {
    const std::optional<Result> result = takeResult();
    if (!result) return Answer::Waiting;
    if (result->ok()) {
        lastAnswerTick_ = clock_.CurrentTick();
        answered_ = true;
        return Answer::Arrived;
    }
    valuesCurrent_ = false;
    showErrorText(*result);
    state_ = onError;
    return Answer::Failed;
}

std::optional<PendingWrite> TExchange::lastWrite() const {
    std::lock_guard lock(messageMutex_);
    return lastWrite_;
}

std::optional<PendingWrite> TExchange::uncertainWrite() const {
    std::lock_guard lock(messageMutex_);
    return uncertainWrite_;
}

void TExchange::setUncertainWrite(std::optional<PendingWrite> write) {
    std::lock_guard lock(messageMutex_);
    uncertainWrite_ = write;
}

// A request that failed is an error; one that found the port unusable shows
// the operator's text for the cause, in the status line and the events.
void TExchange::showErrorText(const Result& result) {
    const bool portFailure = result.error == protocol::ErrPortUnusable;
    const std::string told = portFailure ? portFailureText(result.line) : result.text;
    {
        std::lock_guard lock(messageMutex_);
        message_.text = result.text;
        message_.tick = clock_.CurrentTick();
        message_.portFailure = portFailure;
        message_.severity = Severity::Error;
        if (portFailure) failedLine_ = result.line;
    }
    events_.add(clock_.TimeText(), told, Severity::Error);
}

void TExchange::showMessage(const std::string& text, Severity severity) {
    {
        std::lock_guard lock(messageMutex_);
        message_.text = text;
        message_.tick = clock_.CurrentTick();
        message_.portFailure = false;
        message_.severity = severity;
    }
    events_.add(clock_.TimeText(), text, severity);
}

LinkState TExchange::linkState() const {
    if (lineStatus().Usable == 0) return LinkState::Lost;
    return valuesCurrent_ ? LinkState::Answering : LinkState::Retrying;
}

std::optional<std::uint32_t> TExchange::lastAnswerTick() const {
    if (!answered_) return std::nullopt;
    return lastAnswerTick_.load();
}

std::string TExchange::portFailureText() const {
    std::lock_guard lock(messageMutex_);
    return portFailureText(failedLine_);
}

std::string TExchange::portFailureText(const protocol::LineStatus& line) {
    const auto cause = static_cast<PortCause>(line.TryCause);
    return portCauseText(line.Port, cause == PortCause::None ? PortCause::Failed : cause,
                         line.Group);
}

std::string TExchange::lineDownText() const {
    const protocol::LineStatus line = lineStatus();
    if (line.Usable) return {};
    const auto cause = static_cast<PortCause>(line.Cause);
    return portCauseText(line.Port, cause == PortCause::None ? PortCause::Failed : cause,
                         line.Group) +
           " - " + text("PORT_WAITING");
}

StatusLine TExchange::statusLine(std::uint32_t now) {
    const std::string down = lineDownText();
    if (!down.empty()) {
        if (!lineWasDown_) events_.add(clock_.TimeText(), down, Severity::Error);
        lineWasDown_ = true;
        return {down, Severity::Error};
    }
    const protocol::LineStatus line = lineStatus();
    if (lineWasDown_) {
        lineWasDown_ = false;
        showMessage("COM" + std::to_string(line.Port) + ": " + text("PORT_BACK"));
    }
    // A gateway that did not acknowledge the settings as sent is told once
    // each time the port opens so; the line goes on.
    const bool unconfirmed = static_cast<PortCause>(line.Cause) == PortCause::SettingsUnconfirmed;
    if (unconfirmed && !settingsWarned_)
        showMessage(portCauseText(line.Port, PortCause::SettingsUnconfirmed, line.Group));
    settingsWarned_ = unconfirmed;
    const StatusMessage message = statusMessage();
    if (message.text.empty()) return {};
    if (tickAfter(now, message.tick + MessageTimeout)) {
        clearStatusMessage();
        return {};
    }
    return {message.portFailure ? portFailureText() : message.text, message.severity};
}

StatusMessage TExchange::statusMessage() const {
    std::lock_guard lock(messageMutex_);
    return message_;
}

void TExchange::clearStatusMessage() {
    std::lock_guard lock(messageMutex_);
    message_.text.clear();
}

VersionData TExchange::version() const {
    return {productCode_, firmwareRevision_, keyRevision_, hardwareRevision_, networkAddress_};
}

void TExchange::resync() {
    if (cmdLine_.BatchFlags.has(bfBatchMode))
        state_ = S::BatchIdle;
    else
        issue(Issue::Force1, S::WaitResync);
}

void TExchange::waitResync() {
    const Answer answer = takeAnswer(S::Resync);
    if (answer == Answer::Failed) picture_ = static_cast<int>(Picture::Null);
    if (answer == Answer::Arrived) state_ = S::AskVersion;
}

void TExchange::waitVersion() {
    if (takeAnswer(S::Resync) != Answer::Arrived) return;
    takeVersion();
    state_ = S::Poll;
}

void TExchange::poll() {
    if (readRequest_.exchange(false)) {
        state_ = S::Resync;
        tables_.forgetReceived();
        readCheck_ = !panelCells_.empty();
        rereads_ = 0;
        emptyAnswers_ = 0;
    } else {
        issue(Issue::Enq5, S::WaitPoll);
    }
}

void TExchange::waitPoll() {
    if (takeAnswer(S::Resync) != Answer::Arrived) return;
    state_ = S::ChooseWrite;
    if (answer_.Ctrl == CtrlData) {
        emptyAnswers_ = 0;
        storeAnswer();
    } else if (answer_.Ctrl == CtrlNothing && readCheck_ && ++emptyAnswers_ >= 2) {
        checkRead();
    }
}

// The answers of a READ ran dry: the rows missing are asked for again, or,
// once the rereads are spent, named.
void TExchange::checkRead() {
    emptyAnswers_ = 0;
    const std::string missing = rowsMissingText(tables_, panelCells_);
    if (!missing.empty() && rereads_ < MaxRereads) {
        ++rereads_;
        state_ = S::Resync;
        return;
    }
    readCheck_ = false;
    if (!missing.empty()) showMessage(missing, Severity::Warning);
}

void TExchange::chooseWrite() {
    if (pickWrite(true) || (writeRequest_ && pickWrite(false))) {
        issue(Issue::SndOne, S::WaitWrite);
    } else if (writeRequest_) {
        writeRequest_ = false;
    } else {
        state_ = S::Poll;
    }
}

// The answer to a write, in the interactive cycle and in a batch write. A
// write the controller ignored is dropped; a server error or an answer that
// is not an acknowledgement stops: the interactive cycle starts again with
// the resynchronisation, a batch write ends at the write it stopped at and
// leaves that cell's write flag as it is.
void TExchange::waitWrite() {
    const std::optional<Result> result = takeResult();
    if (!result) return;
    const bool batch = state_ == S::BatchWaitWrite;
    const ExchangeState onward = batch ? S::BatchChooseWrite : S::ChooseWrite;
    const ExchangeState stop = batch ? S::BatchDone : S::Resync;
    if (result->error == protocol::ErrIgnored) {
        showMessage("VARIAZIONE NON ESEGUITA", Severity::Warning);
        if (batch)
            setUncertainWrite(std::nullopt);
        else
            clearSentWriteFlag();
        state_ = batch ? stop : onward;
    } else if (!result->ok()) {
        showErrorText(*result);
        state_ = stop;
    } else if (answer_.Ctrl == CtrlAck) {
        if (batch) setUncertainWrite(std::nullopt);
        clearSentWriteFlag();
        ++valuesWritten_;
        state_ = onward;
    } else {
        showMessage("RISPOSTA SCONOSCIUTA", Severity::Warning);
        if (batch)
            unacknowledgedWrite_ = true;
        else
            clearSentWriteFlag();
        state_ = stop;
    }
}

void TExchange::batchIdle() {
    AtomicBits& flags = cmdLine_.BatchFlags;
    if (flags.has(bfStarted)) {
        flags.clear(bfStarted);
        bool probing = false;
        {
            std::lock_guard lock(messageMutex_);
            probing = probe_.has_value() && (flags.has(bfWrite) || flags.has(bfRead));
        }
        if (probing)
            issue(Issue::Probe, S::BatchWaitProbe);
        else
            beginBatchPass();
    } else if (!flags.has(bfBatchMode) && !flags.has(bfExitAfter)) {
        state_ = emptyAnswers_ != 0 ? S::AskVersion : S::Resync;
    }
}

void TExchange::beginBatchPass() {
    AtomicBits& flags = cmdLine_.BatchFlags;
    if (flags.has(bfWrite)) {
        unacknowledgedWrite_ = false;
        setUncertainWrite(std::nullopt);
        state_ = S::BatchChooseWrite;
    } else if (flags.has(bfRead)) {
        emptyAnswers_ = 0;
        rereads_ = 0;
        issue(Issue::Force1, S::BatchWaitResync);
    }
}

void TExchange::probeNextPass(std::uint8_t address, std::uint32_t timeoutMs) {
    std::lock_guard lock(messageMutex_);
    probe_ = scanRequest(address, timeoutMs);
}

// Any answer, a garbled one too, says that a controller is there; only
// silence (or a port that cannot be used) ends the pass.
void TExchange::batchWaitProbe() {
    const std::optional<Result> result = takeResult();
    if (!result) return;
    if (result->error == protocol::ErrTimeoutAnswer || result->error == protocol::ErrPortUnusable) {
        valuesCurrent_ = false;
        showErrorText(*result);
        state_ = S::BatchDone;
        return;
    }
    beginBatchPass();
}

void TExchange::batchChooseWrite() {
    if (pickWrite(false)) {
        setUncertainWrite(sent_);
        issue(Issue::SndOne, S::BatchWaitWrite);
    } else {
        state_ = S::BatchDone;
    }
}

void TExchange::batchWaitResync() {
    if (takeAnswer(S::BatchDone) == Answer::Arrived) state_ = S::BatchPoll;
}

// Two empty answers in a row: the controller has sent everything, or an
// answer was lost on the way (noise taken for the answer "nothing"). Then
// the controller is asked to send everything again while cells are missing.
void TExchange::batchWaitPoll() {
    if (takeAnswer(S::BatchDone) != Answer::Arrived) return;
    state_ = S::BatchPoll;
    if (answer_.Ctrl == CtrlData) {
        emptyAnswers_ = 0;
        storeAnswer();
    } else if (answer_.Ctrl == CtrlNothing && ++emptyAnswers_ >= 2) {
        if (rereads_ < MaxRereads && cellsMissing()) {
            ++rereads_;
            emptyAnswers_ = 0;
            issue(Issue::Force1, S::BatchWaitResync);
        } else {
            state_ = S::BatchDone;
        }
    }
}

void TExchange::expectCells(std::vector<NamedCell> cells) {
    std::lock_guard lock(messageMutex_);
    expected_ = std::move(cells);
}

bool TExchange::cellsMissing() const {
    std::vector<NamedCell> expected;
    {
        std::lock_guard lock(messageMutex_);
        expected = expected_;
    }
    return std::any_of(expected.begin(), expected.end(), [this](const NamedCell& c) {
        return !tables_.wasReceived(c.cell.type, c.cell.address);
    });
}

std::string rowsMissingText(const ValueTables& tables, const std::vector<NamedCell>& cells) {
    std::string names;
    int missing = 0;
    for (const NamedCell& c : cells) {
        if (tables.wasReceived(c.cell.type, c.cell.address)) continue;
        names += (names.empty() ? "" : "; ") + c.name;
        ++missing;
    }
    if (missing == 0) return {};
    return text("BATCH_ROWS_MISSING") + " " + std::to_string(missing) + ": " + names;
}

// The pass's result is kept before the driver hears of its end, and no
// request goes out until the batch has ended, so that the next pass begins
// where it should.
void TExchange::batchDone() {
    {
        std::lock_guard lock(messageMutex_);
        passResult_ = {last_.error, last_.error == protocol::ErrPortUnusable
                                        ? portFailureText(last_.line)
                                        : last_.text};
    }
    state_ = S::BatchIdle;
    cmdLine_.BatchState.set(bsSequenceDone);
    if (passEnded_) passEnded_();
}

PassResult TExchange::passResult() const {
    std::lock_guard lock(messageMutex_);
    return passResult_;
}

void TExchange::storeAnswer() {
    valuesCurrent_ = true;
    const int start = answer_.Index;
    auto store = [&](char type, int offset, std::uint16_t value) {
        tables_.storeReceived(type, start + offset, static_cast<std::int16_t>(value));
        ++valuesReceived_;
    };
    switch (answer_.Cmd) {
    case 'D': store('D', 0, answer_.Value[0] != 0 ? 1 : 0); break;
    case 'B': {
        const unsigned bits = std::min<unsigned>(answer_.Count, MaxBits);
        for (unsigned i = 0; i < bits; ++i)
            store('D', static_cast<int>(i), (answer_.Value[i / 8] >> (i % 8)) & 1);
        break;
    }
    case 'A':
    case 'S':
    case 'I':
    case 'U': {
        const char table = (answer_.Cmd == 'A' || answer_.Cmd == 'S') ? 'A' : 'I';
        const unsigned n = std::min<unsigned>(answer_.Count, MaxValues);
        for (unsigned i = 0; i < n; ++i)
            store(table, static_cast<int>(i), answer_.Value[i]);
        break;
    }
    default: break;
    }
}

void TExchange::takeVersion() {
    productCode_ = answer_.Value[0];
    firmwareRevision_ = answer_.Value[1];
    keyRevision_ = answer_.Value[4];
    hardwareRevision_ = answer_.Value[5];
    networkAddress_ = answer_.Value[6];
    if (firmwareRevision_ == 0)
        picture_ = static_cast<int>(Picture::Null);
    else if (productCode_ == 104)
        picture_ = static_cast<int>(Picture::Kvr6);
    else if (productCode_ == 205)
        picture_ = static_cast<int>(Picture::Key);
}

bool TExchange::pickWrite(bool digital) {
    auto chosen = digital ? tables_.highestDigitalWrite() : tables_.highestAnalogIntegerWrite();
    if (!chosen) return false;
    sent_ = *chosen;
    {
        std::lock_guard lock(messageMutex_);
        lastWrite_ = sent_;
    }
    request_ = DataBlock{};
    request_.Ctrl = CtrlData;
    request_.Cmd = static_cast<std::uint8_t>(sent_.type);
    request_.Index = sent_.address;
    request_.Count = 1;
    request_.Value[0] = static_cast<std::uint16_t>(sent_.value);
    return true;
}

// An edit that changed the pending value while its earlier value was on the
// line keeps its write flag, so that the newer value is sent as well.
void TExchange::clearSentWriteFlag() {
    tables_.update(sent_.type, sent_.address, [this](ValueCell& cell) {
        if (cell.pending == sent_.value) cell.flags &= static_cast<std::uint8_t>(~WriteFlag);
    });
}

} // namespace kvr::app
