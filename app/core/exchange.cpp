#include "exchange.h"

#include <algorithm>
#include <cstring>

#include "schedule.h"

namespace kvr::app {

using protocol::DataBlock;
using protocol::DLLStat;

namespace {

constexpr std::uint8_t CtrlData = 2;
constexpr std::uint8_t CtrlAck = 6;
constexpr std::uint8_t CtrlNothing = 0;

// Values beyond what a block holds are never read, whatever Count says.
constexpr unsigned MaxValues = protocol::BlockValues;
constexpr unsigned MaxBits = protocol::BlockValues * 8;

} // namespace

TExchange::TExchange(ValueTables& tables, ProtocolApi& protocol, _CmdLineData& cmdLine)
    : tables_(tables), protocol_(protocol), cmdLine_(cmdLine) {
    message_.tick = Clock().CurrentTick();
}

void TExchange::step() {
    if (pendingIssue_ != Issue::None) {
        retryIssue();
        return;
    }
    switch (state_) {
    case 0: stepState0(); break;
    case 1: issue(Issue::Version, 2); break;
    case 2: stepState2(); break;
    case 3: stepState3(); break;
    case 4: stepState4(); break;
    case 5: stepState5(); break;
    case 6: stepState6(); break;
    case 7: stepState7(); break;
    case 8: stepState8(); break;
    case 9: stepState9(); break;
    case 10: stepState10(); break;
    case 11: stepState11(); break;
    case 12: issue(Issue::Enq5, 13); break;
    case 13: stepState13(); break;
    case 14: stepState14(); break;
    default: break;
    }
}

void TExchange::turn() {
    // A few states at most lie between an answer and the next request
    // (answer taken, writes chosen, poll sent).
    constexpr int MaxStepsPerTurn = 4;
    for (int i = 0; i < MaxStepsPerTurn; ++i) {
        const int before = state_;
        step();
        if (state_ == before || pendingIssue_ != Issue::None) return;
    }
}

// A request the server refuses is tried again on the next turns, so that the
// timing thread never spins while the server is busy.
bool TExchange::issue(Issue what, int next) {
    bool accepted = false;
    switch (what) {
    case Issue::Force1: accepted = protocol_.Force1Req(); break;
    case Issue::Version: accepted = protocol_.VersionReq(); break;
    case Issue::Enq5: accepted = protocol_.Enq5Req(); break;
    case Issue::SndOne: accepted = protocol_.SndOneReq(request_); break;
    case Issue::None: break;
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

bool TExchange::retryIssue() { return issue(pendingIssue_, issueNext_); }

bool TExchange::completed() {
    DLLStat* stat = protocol_.GetDLLStatPtr();
    if (!stat || protocol::loadDone(*stat) == 0) return false;
    protocol::storeDone(*stat, 0);
    return true;
}

unsigned TExchange::lastError() const {
    DLLStat* stat = protocol_.GetDLLStatPtr();
    return stat ? stat->LastError : 0;
}

std::optional<PendingWrite> TExchange::lastWrite() const {
    std::lock_guard lock(messageMutex_);
    return lastWrite_;
}

void TExchange::showErrorText() {
    DLLStat* stat = protocol_.GetDLLStatPtr();
    if (!stat) return;
    showMessage(std::string(stat->ErrorText, strnlen(stat->ErrorText, sizeof stat->ErrorText)));
}

void TExchange::showMessage(const std::string& text) {
    std::lock_guard lock(messageMutex_);
    message_.text = text;
    message_.tick = Clock().CurrentTick();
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

void TExchange::stepState0() {
    if (cmdLine_.BatchFlags.has(bfBatchMode))
        state_ = 8;
    else
        issue(Issue::Force1, 3);
}

void TExchange::stepState3() {
    if (!completed()) return;
    fetch();
    if (lastError() != 0) {
        showErrorText();
        picture_ = static_cast<int>(Picture::Null);
        state_ = 0;
    } else {
        state_ = 1;
    }
}

void TExchange::stepState2() {
    if (!completed()) return;
    fetch();
    if (lastError() != 0) {
        showErrorText();
        state_ = 0;
    } else {
        takeVersion();
        state_ = 4;
    }
}

void TExchange::stepState4() {
    if (readRequest_.exchange(false))
        state_ = 0;
    else
        issue(Issue::Enq5, 6);
}

void TExchange::stepState6() {
    if (!completed()) return;
    fetch();
    if (lastError() != 0) {
        showErrorText();
        state_ = 0;
        return;
    }
    if (answer_.Ctrl == CtrlData) storeAnswer();
    state_ = 5;
}

void TExchange::stepState5() {
    if (chooseWrite(true) || (writeRequest_ && chooseWrite(false))) {
        issue(Issue::SndOne, 7);
    } else if (writeRequest_) {
        writeRequest_ = false;
    } else {
        state_ = 4;
    }
}

void TExchange::stepState7() {
    if (!completed()) return;
    const unsigned error = lastError();
    if (error == protocol::ErrIgnored) {
        clearSentWriteFlag();
        showMessage("VARIAZIONE NON ESEGUITA");
        state_ = 5;
    } else if (error != 0) {
        showErrorText();
        state_ = 0;
    } else {
        fetch();
        clearSentWriteFlag();
        if (answer_.Ctrl == CtrlAck) {
            ++valuesWritten_;
            state_ = 5;
        } else {
            showMessage("RISPOSTA SCONOSCIUTA");
            state_ = 0;
        }
    }
}

void TExchange::stepState8() {
    AtomicBits& flags = cmdLine_.BatchFlags;
    if (flags.has(bfStarted)) {
        flags.clear(bfStarted);
        if (flags.has(bfWrite)) {
            unacknowledgedWrite_ = false;
            state_ = 9;
        } else if (flags.has(bfRead)) {
            emptyAnswers_ = 0;
            issue(Issue::Force1, 11);
        }
    } else if (!flags.has(bfBatchMode) && !flags.has(bfExitAfter)) {
        state_ = 0;
    }
}

void TExchange::stepState9() {
    if (chooseWrite(false))
        issue(Issue::SndOne, 10);
    else
        state_ = 14;
}

void TExchange::stepState10() {
    if (!completed()) return;
    const unsigned error = lastError();
    if (error == protocol::ErrIgnored) {
        showMessage("VARIAZIONE NON ESEGUITA");
        state_ = 14;
    } else if (error != 0) {
        showErrorText();
        state_ = 14;
    } else {
        fetch();
        if (answer_.Ctrl == CtrlAck) {
            clearSentWriteFlag();
            ++valuesWritten_;
            state_ = 9;
        } else {
            showMessage("RISPOSTA SCONOSCIUTA");
            unacknowledgedWrite_ = true;
            state_ = 14;
        }
    }
}

void TExchange::stepState11() {
    if (!completed()) return;
    fetch();
    if (lastError() != 0) {
        showErrorText();
        state_ = 14;
    } else {
        state_ = 12;
    }
}

void TExchange::stepState13() {
    if (!completed()) return;
    fetch();
    if (lastError() != 0) {
        showErrorText();
        state_ = 14;
        return;
    }
    state_ = 12;
    if (answer_.Ctrl == CtrlData) {
        emptyAnswers_ = 0;
        storeAnswer();
    } else if (answer_.Ctrl == CtrlNothing && ++emptyAnswers_ >= 2) {
        state_ = 14;
    }
}

void TExchange::stepState14() {
    cmdLine_.BatchState.set(bsSequenceDone);
    if (cmdLine_.BatchFlags.has(bfExitAfter))
        state_ = 8;
    else
        state_ = emptyAnswers_ != 0 ? 1 : 0;
}

void TExchange::storeAnswer() {
    const int start = answer_.Index;
    auto store = [&](char type, int offset, std::uint16_t value) {
        tables_.storeReceived(type, start + offset, static_cast<std::int16_t>(value));
        ++valuesReceived_;
    };
    switch (answer_.Cmd) {
    case 'D':
        store('D', 0, answer_.Value[0] != 0 ? 1 : 0);
        break;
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
        for (unsigned i = 0; i < n; ++i) store(table, static_cast<int>(i), answer_.Value[i]);
        break;
    }
    default:
        break;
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

bool TExchange::chooseWrite(bool digital) {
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
