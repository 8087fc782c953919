#include "kvr/app/core/batch.h"

#include "kvr/app/encoding.h"
#include "kvr/app/fields.h"
#include "kvr/app/numbers.h"
#include "kvr/app/sinks.h"
#include "kvr/app/texts.h"
#include "kvr/app/uifile.h"
#include "kvr/clock.h"
#include "kvr/textfile.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace kvr::app {

namespace {

constexpr std::uint32_t ProgressPeriod = 1000;

bool leavesFolder(const std::string& name) {
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty() || path.front() == '/') return !path.empty();
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        if (path.compare(pos, end - pos, "..") == 0) return true;
        pos = end + 1;
    }
    return false;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(resolvePath(a).c_str(), &sa) != 0 || ::stat(resolvePath(b).c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

bool saveParameters(TUIFile& uiFile, const ValueTables& tables) {
    if (!uiFile.createFile()) return false;
    for (int mode = 0; mode < 4; ++mode)
        uiFile.writeSection(static_cast<std::uint8_t>(3 + mode), mode, tables);
    uiFile.writeSection(CommonWindow, CommonMode, tables);
    return uiFile.closeFile();
}

std::string notSavedText(const TUIFile& uiFile) {
    std::string text = "FILE NOT SAVED: " + uiFile.savResPath();
    if (!uiFile.saveError().empty()) text += " (" + uiFile.saveError() + ")";
    return text;
}

void markStoredForWrite(const TUIFile& uiFile, const TApplyResult& applied, ValueTables& tables) {
    for (std::size_t index : applied.stored) {
        const TUIWinDefRow& row = uiFile.rows()[index];
        if (isParameterRow(row)) tables.markShownForWrite(row.type, row.address);
    }
}

std::string refusedBatchName(const TUIFile& uiFile, const std::string& name) {
    std::string reason;
    if (leavesFolder(name))
        reason = text("BATCH_OUTSIDE_DATA");
    else if (sameFile(uiFile.batchPath(name), uiFile.filePath()) ||
             resolvePath(uiFile.batchPath(name)) == resolvePath(uiFile.filePath()))
        reason = text("BATCH_IS_UI_FILE");
    if (reason.empty()) return {};
    return text("BATCH_NAME_REFUSED") + ": " + name + " (" + reason + ")";
}

std::string refusedRecordingName(const TUIFile& uiFile, const std::string& name,
                                 const std::string& batchName) {
    std::string refused = refusedBatchName(uiFile, name);
    if (!refused.empty() || batchName.empty()) return refused;
    const std::string path = uiFile.batchPath(name);
    const std::string batchPath = uiFile.batchPath(batchName);
    if (sameFile(path, batchPath) || resolvePath(path) == resolvePath(batchPath))
        return text("BATCH_NAME_REFUSED") + ": " + name + " (" + text("RECORD_IS_BATCH_FILE") + ")";
    return {};
}

TBatchDriver::TBatchDriver(_CmdLineData& cmdLine, TUIFile& uiFile, ValueTables& tables,
                           TExchange& exchange, ProtocolApi& protocol, MessageSink& messages,
                           LogSink& log, std::ostream* progress, const PublishedClock& clock)
    : cmdLine_(cmdLine), uiFile_(uiFile), tables_(tables), exchange_(exchange), protocol_(protocol),
      messages_(messages), log_(log), progress_(progress), clock_(clock) {}

void TBatchDriver::tick() {
    switch (state_) {
    case BatchDriverState::Idle: idle(); break;
    case BatchDriverState::WaitRead: waitRead(); break;
    case BatchDriverState::WaitWrite: waitWrite(); break;
    case BatchDriverState::Finish: finish(); break;
    }
}

std::string TBatchDriver::valuesRefusedText(int count) {
    return text("BATCH_VALUES_REFUSED") + ": " + std::to_string(count);
}

void TBatchDriver::idle() {
    AtomicBits& flags = cmdLine_.BatchFlags;
    if (!flags.has(bfBatchMode)) return;
    lastReport_ = clock_.CurrentTick();
    applied_.reset();
    writtenBefore_ = exchange_.valuesWritten();
    if (flags.has(bfRead))
        startRead();
    else if (flags.has(bfWrite) && flags.has(bfWritePending))
        startWrite();
}

void TBatchDriver::fail(std::uint16_t error, const std::string& message) {
    cmdLine_.BatchError = error;
    cmdLine_.setBatchMessage(message);
    state_ = BatchDriverState::Finish;
}

// A name that would write outside the data folder or over the UI definition
// ends the batch before anything is read.
void TBatchDriver::startRead() {
    AtomicBits& flags = cmdLine_.BatchFlags;
    progressLine("batch read into " + cmdLine_.BatchFileName + " started");
    const std::string refused = refusedBatchName(uiFile_, cmdLine_.BatchFileName);
    if (!refused.empty()) {
        flags.clear(bfRead | bfReadPending);
        fail(BatchErrorNameRefused, refused);
        return;
    }
    flags.set(bfStarted);
    exchange_.notify();
    state_ = BatchDriverState::WaitRead;
}

// Only the rows that the file names and whose values are good are written;
// every other row keeps its value in the controller.
void TBatchDriver::startWrite() {
    AtomicBits& flags = cmdLine_.BatchFlags;
    flags.clear(bfWritePending);
    uiFile_.setPathInDataFolder(cmdLine_.BatchFileName);
    progressLine("batch write from " + uiFile_.savResPath() + " started");
    if (!uiFile_.loadParameters()) {
        const bool missing = uiFile_.errorText().rfind("FILE NOT EXISTS", 0) == 0;
        fail(BatchErrorFileNotFound, missing ? "File not found" : uiFile_.errorText());
        return;
    }
    const TApplyResult applied = uiFile_.applyParameters(tables_);
    uiFile_.logParameters();
    applied_ = applied;
    if (applied.stored.empty()) {
        flags.clear(bfWrite);
        if (applied.refusedValues > 0)
            fail(BatchErrorValuesRefused, valuesRefusedText(applied.refusedValues));
        else
            fail(BatchErrorNothingNamed, text("BATCH_NOTHING_NAMED") + ": " + uiFile_.savResPath());
        return;
    }
    markStoredForWrite(uiFile_, applied, tables_);
    flags.set(bfStarted);
    exchange_.notify();
    state_ = BatchDriverState::WaitWrite;
}

void TBatchDriver::waitRead() {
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
    state_ = BatchDriverState::Finish;
}

// An error of the read itself stays the batch's result, as the first failure;
// the file that is missing as well is then told on the progress output.
void TBatchDriver::reportNotSaved() {
    const std::string text = notSavedText(uiFile_);
    if (cmdLine_.BatchError == 0) {
        cmdLine_.BatchError = BatchErrorFileNotSaved;
        cmdLine_.setBatchMessage(text);
    } else {
        progressLine("batch: " + text);
    }
}

void TBatchDriver::waitWrite() {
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
    if (cmdLine_.BatchError != 0) nameRefusedWrite();
    if (cmdLine_.BatchError == 0 && applied_ && applied_->refusedValues > 0) {
        cmdLine_.BatchError = BatchErrorValuesRefused;
        cmdLine_.setBatchMessage(valuesRefusedText(applied_->refusedValues));
    }
    state_ = BatchDriverState::Finish;
}

// The write that the batch stopped at, named as the file names it.
void TBatchDriver::nameRefusedWrite() {
    const std::optional<PendingWrite> last = exchange_.lastWrite();
    if (!last) return;
    for (const TUIWinDefRow& row : uiFile_.rows()) {
        if (row.type != last->type || row.address != last->address) continue;
        cmdLine_.setBatchMessage(cmdLine_.BatchText + ": " + std::string(trimmed(row.name)) +
                                 " = " +
                                 std::string(trimmed(TUIFile::valueText(row, last->value))));
        return;
    }
}

void TBatchDriver::finish() {
    // The state moves on first: a message box runs a message loop of its own,
    // in which further ticks must not report the batch again.
    state_ = BatchDriverState::Idle;
    cmdLine_.BatchFlags.clear(bfBatchMode);
    exchange_.notify();
    if (cmdLine_.BatchError != 0) cmdLine_.BatchFlags.set(bfFailed);
    reportEnd();
    if (cmdLine_.BatchError != 0) messages_.show("ATTENZIONE", cmdLine_.BatchText, false);
}

void TBatchDriver::reportEnd() {
    const StatusMessage message = exchange_.statusMessage();
    std::string status = message.portFailure ? exchange_.portFailureText() : message.text;
    if (status == cmdLine_.BatchText) status.clear();
    std::string line =
        "batch ended: " + (cmdLine_.BatchError == 0 ? std::string("OK") : cmdLine_.BatchText) +
        " (BatchError " + std::to_string(cmdLine_.BatchError) + ")";
    if (!status.empty()) line += ", last status: " + status;
    if (applied_)
        line += formatText(", %u rows written, %d not in the file (left as they are), %d lines "
                           "naming no row, %d values refused",
                           exchange_.valuesWritten() - writtenBefore_, applied_->unnamed,
                           applied_->unknownLines, applied_->refusedValues);
    line += ", exit code " + std::to_string(cmdLine_.BatchError == 0 ? 0 : 1);
    log_.line(line);
    progressLine(line);
}

void TBatchDriver::progressLine(const std::string& text) {
    if (progress_) *progress_ << terminalText(text) << std::endl;
}

void TBatchDriver::takeResult() {
    const protocol::DLLStat* stat = protocol_.GetDLLStatPtr();
    cmdLine_.BatchError = stat ? stat->LastError : 0;
    std::string text =
        stat ? std::string(stat->ErrorText, strnlen(stat->ErrorText, sizeof stat->ErrorText))
             : std::string();
    if (cmdLine_.BatchError == protocol::ErrPortUnusable) text = exchange_.portFailureText();
    cmdLine_.setBatchMessage(text);
}

// The display refresh of the rows that a parameter file holds.
void TBatchDriver::refreshParameters() {
    for (const auto& row : uiFile_.rows())
        if (row.windowIndex >= 3 && row.windowIndex <= 7)
            tables_.takeRefresh(row.type, row.address);
}

void TBatchDriver::reportProgress(const char* what, std::uint32_t count) {
    const std::uint32_t now = clock_.CurrentTick();
    if (!progress_ || !tickAfter(now, lastReport_ + ProgressPeriod)) return;
    lastReport_ = now;
    const std::string down = exchange_.lineDownText();
    progressLine("batch: " + std::to_string(count) + ' ' + what +
                 (down.empty() ? "" : ", " + down));
}

} // namespace kvr::app
