#include "batch.h"

#include <cstring>

#include "kvr/app/sinks.h"
#include "kvr/app/uifile.h"
#include "kvr/clock.h"
#include "schedule.h"

namespace kvr::app {

namespace {

bool isParameterRow(const TUIWinDefRow& row) {
    return row.windowIndex >= 3 && row.windowIndex <= 7 && (row.type == 'A' || row.type == 'I');
}

constexpr std::uint32_t ProgressPeriod = 1000;

} // namespace

bool saveParameters(TUIFile& uiFile, const ValueTables& tables) {
    if (!uiFile.createFile()) return false;
    for (int mode = 0; mode < 4; ++mode)
        uiFile.writeSection(static_cast<std::uint8_t>(3 + mode), mode, tables);
    uiFile.writeSection(CommonWindow, CommonMode, tables);
    return uiFile.closeFile();
}

void markParametersForWrite(const TUIFile& uiFile, ValueTables& tables) {
    for (const auto& row : uiFile.rows())
        if (isParameterRow(row)) tables.markShownForWrite(row.type, row.address);
}

TBatchDriver::TBatchDriver(_CmdLineData& cmdLine, TUIFile& uiFile, ValueTables& tables,
                           TExchange& exchange, ProtocolApi& protocol, MessageSink& messages,
                           std::ostream* progress)
    : cmdLine_(cmdLine), uiFile_(uiFile), tables_(tables), exchange_(exchange),
      protocol_(protocol), messages_(messages), progress_(progress) {}

void TBatchDriver::tick() {
    switch (state_) {
    case 0: stepState0(); break;
    case 1: stepState1(); break;
    case 2: stepState2(); break;
    case 3: stepState3(); break;
    default: break;
    }
}

void TBatchDriver::stepState0() {
    AtomicBits& flags = cmdLine_.BatchFlags;
    if (!flags.has(bfBatchMode)) return;
    lastReport_ = Clock().CurrentTick();
    if (flags.has(bfRead)) {
        if (progress_) *progress_ << "batch read into " << cmdLine_.BatchFileName << " started\n";
        flags.set(bfStarted);
        state_ = 1;
    } else if (flags.has(bfWrite) && flags.has(bfWritePending)) {
        flags.clear(bfWritePending);
        uiFile_.setPathInDataFolder(cmdLine_.BatchFileName);
        if (progress_) *progress_ << "batch write from " << uiFile_.savResPath() << " started\n";
        if (uiFile_.loadParameters()) {
            uiFile_.applyParameters(tables_);
            uiFile_.logParameters();
            markParametersForWrite(uiFile_, tables_);
            flags.set(bfStarted);
            state_ = 2;
        } else {
            cmdLine_.BatchError = BatchErrorFileNotFound;
            cmdLine_.setBatchMessage("File not found");
            state_ = 3;
        }
    }
}

void TBatchDriver::stepState1() {
    if (!cmdLine_.BatchState.has(bsSequenceDone)) {
        reportProgress("values received", exchange_.valuesReceived());
        return;
    }
    cmdLine_.BatchState.clear(bsSequenceDone);
    cmdLine_.BatchFlags.clear(bfRead);
    bool saved = true;
    if (cmdLine_.BatchFlags.has(bfReadPending)) {
        cmdLine_.BatchFlags.clear(bfReadPending);
        refreshParameters();
        uiFile_.setPathInDataFolder(cmdLine_.BatchFileName);
        saved = saveParameters(uiFile_, tables_);
    }
    takeResult();
    if (!saved) reportNotSaved();
    state_ = 3;
}

// An error of the read itself stays the batch's result, as the first failure;
// the file that is missing as well is then told on the progress output.
void TBatchDriver::reportNotSaved() {
    const std::string text = "FILE NOT SAVED: " + uiFile_.savResPath();
    if (cmdLine_.BatchError == 0) {
        cmdLine_.BatchError = BatchErrorFileNotSaved;
        cmdLine_.setBatchMessage(text.c_str());
    } else if (progress_) {
        *progress_ << "batch: " << text << '\n';
    }
}

void TBatchDriver::stepState2() {
    if (!cmdLine_.BatchState.has(bsSequenceDone)) {
        reportProgress("values written", exchange_.valuesWritten());
        return;
    }
    cmdLine_.BatchState.clear(bsSequenceDone);
    cmdLine_.BatchFlags.clear(bfWrite);
    takeResult();
    if (cmdLine_.BatchError == 0 && exchange_.unacknowledgedWrite()) {
        cmdLine_.BatchError = BatchErrorUnknownAnswer;
        cmdLine_.setBatchMessage("RISPOSTA SCONOSCIUTA");
    }
    state_ = 3;
}

void TBatchDriver::stepState3() {
    // The state moves on first: a message box runs a message loop of its own,
    // in which further ticks must not report the batch again.
    state_ = 0;
    cmdLine_.BatchFlags.clear(bfBatchMode);
    if (cmdLine_.BatchError != 0) cmdLine_.BatchFlags.set(bfFailed);
    if (progress_) reportEnd();
    if (cmdLine_.BatchError != 0) messages_.show("ATTENZIONE", cmdLine_.BatchMessage, false);
}

void TBatchDriver::reportEnd() {
    const std::string status = exchange_.statusMessage().text;
    *progress_ << "batch ended: "
               << (cmdLine_.BatchError == 0 ? std::string("OK") : cmdLine_.BatchMessage)
               << " (BatchError " << cmdLine_.BatchError << ")";
    if (!status.empty()) *progress_ << ", last status: " << status;
    *progress_ << ", exit code " << (cmdLine_.BatchError == 0 ? 0 : 1) << std::endl;
}

void TBatchDriver::takeResult() {
    const protocol::DLLStat* stat = protocol_.GetDLLStatPtr();
    cmdLine_.BatchError = stat ? stat->LastError : 0;
    std::string text = stat ? std::string(stat->ErrorText, strnlen(stat->ErrorText,
                                                                    sizeof stat->ErrorText))
                            : std::string();
    cmdLine_.setBatchMessage(text.c_str());
}

// The display refresh of the rows that a parameter file holds.
void TBatchDriver::refreshParameters() {
    for (const auto& row : uiFile_.rows())
        if (row.windowIndex >= 3 && row.windowIndex <= 7) tables_.takeRefresh(row.type, row.address);
}

void TBatchDriver::reportProgress(const char* what, std::uint32_t count) {
    const std::uint32_t now = Clock().CurrentTick();
    if (!progress_ || !tickAfter(now, lastReport_ + ProgressPeriod)) return;
    lastReport_ = now;
    *progress_ << "batch: " << count << ' ' << what << '\n';
    progress_->flush();
}

} // namespace kvr::app
