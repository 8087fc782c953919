#include "kvr/app/core/batch.h"

#include "kvr/app/datafolder.h"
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
#include <utility>

namespace kvr::app {

namespace {

constexpr std::uint32_t ProgressPeriod = 1000;

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(resolvePath(a).c_str(), &sa) != 0 || ::stat(resolvePath(b).c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A raw value as the parameter files show it, without the blanks: "21.5".
std::string displayValue(const TUIWinDefRow& row, std::int16_t raw) {
    return std::string(trimmed(TUIFile::valueText(row, raw)));
}

} // namespace

bool saveParameters(TUIFile& uiFile, const ValueTables& tables, TextOut::Target target) {
    if (!uiFile.createFile(target)) return false;
    for (int mode = 0; mode < 4; ++mode)
        uiFile.writeSection(static_cast<std::uint8_t>(3 + mode), mode, tables);
    uiFile.writeSection(CommonWindow, CommonMode, tables);
    return uiFile.closeFile();
}

std::string notSavedText(const TUIFile& uiFile) {
    std::string line = text("FILE_NOT_SAVED") + ": " + uiFile.savResPath();
    if (!uiFile.saveError().empty()) line += " (" + uiFile.saveError() + ")";
    return line;
}

void markStoredForWrite(const TUIFile& uiFile, const TApplyResult& applied, ValueTables& tables) {
    for (std::size_t index : applied.stored) {
        const TUIWinDefRow& row = uiFile.rows()[index];
        if (isParameterRow(row)) tables.markShownForWrite(row.type, row.address);
    }
}

// The batch's file lies in the data folder, also when a folder of its name is
// a link, and is a regular file or nothing: a link, a pipe or a device there
// would take the batch's bytes somewhere else.
std::string refusedBatchName(const TUIFile& uiFile, const std::string& name) {
    std::string reason;
    const std::string path = uiFile.batchPath(name);
    const EntryKind kind = entryKind(path);
    if (nameLeavesFolder(name) || !liesWithin(path, uiFile.batchPath("")))
        reason = text("BATCH_OUTSIDE_DATA");
    else if (kind == EntryKind::Link)
        reason = text("FILE_IS_LINK");
    else if (kind == EntryKind::Folder || kind == EntryKind::Other)
        reason = text("FILE_NOT_REGULAR");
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

std::vector<std::size_t> savedParameterRows(const TUIFile& uiFile) {
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < uiFile.rows().size(); ++i) {
        const TUIWinDefRow& row = uiFile.rows()[i];
        if (isParameterRow(row) && !uiFile.windowTitle(row.windowIndex).empty()) rows.push_back(i);
    }
    return rows;
}

std::vector<TRowComparison> compareRows(const TUIFile& uiFile, const TApplyResult& applied,
                                        const ValueTables& fileValues,
                                        const ValueTables& controller) {
    std::vector<TRowComparison> compared;
    for (std::size_t index : applied.stored) {
        const TUIWinDefRow& row = uiFile.rows()[index];
        if (!isParameterRow(row)) continue;
        compared.push_back({index, fileValues.shown(row.type, row.address),
                            controller.received(row.type, row.address),
                            controller.wasReceived(row.type, row.address)});
    }
    return compared;
}

std::string comparisonLine(const TUIFile& uiFile, const TRowComparison& compared) {
    const TUIWinDefRow& row = uiFile.rows()[compared.row];
    return uiFile.windowTitle(row.windowIndex) + "|" + std::string(trimmed(row.name)) + "|" +
           displayValue(row, compared.file) + "|" +
           (compared.found ? displayValue(row, compared.controller) : "") + "|" +
           std::string(trimmed(row.units));
}

std::string sectionRowName(const TUIFile& uiFile, const TUIWinDefRow& row) {
    const std::string section = uiFile.windowTitle(row.windowIndex);
    return (section.empty() ? "" : "[" + section + "] ") + std::string(trimmed(row.name));
}

std::string notTakenReason(const TUIWinDefRow& row, const TRowComparison& written,
                           const ValueTables& readBack) {
    const std::string sent = text("UPDATE_SENT") + " " + displayValue(row, written.file) + ", ";
    if (!readBack.wasReceived(row.type, row.address)) return sent + text("UPDATE_NOT_READ_BACK");
    const std::int16_t back = readBack.received(row.type, row.address);
    if (back == written.file) return {};
    return sent + text("UPDATE_READ_BACK") + " " + displayValue(row, back);
}

TBatchDriver::TBatchDriver(_CmdLineData& cmdLine, TUIFile& uiFile, ValueTables& tables,
                           TExchange& exchange, MessageSink& messages, LogSink& log,
                           std::ostream* progress, const PublishedClock& clock)
    : cmdLine_(cmdLine), uiFile_(uiFile), tables_(tables), exchange_(exchange), messages_(messages),
      log_(log), progress_(progress), clock_(clock) {}

bool TBatchDriver::wantsTick() const {
    constexpr std::uint8_t TickDriven =
        bfBatchMode | bfExitAfter | bfReadPending | bfWritePending | bfStarted;
    return (cmdLine_.BatchFlags.value() & TickDriven) != 0;
}

// A step that leaves the batch with its result to report reports it in the
// same tick: on a list of controllers the next one begins at once, not a
// tick later.
void TBatchDriver::tick() {
    const BatchDriverState before = state_;
    step();
    if (state_ == BatchDriverState::Finish && before != BatchDriverState::Finish) step();
}

void TBatchDriver::step() {
    switch (state_) {
    case BatchDriverState::Idle: idle(); break;
    case BatchDriverState::WaitRead: waitRead(); break;
    case BatchDriverState::WaitWrite: waitWrite(); break;
    case BatchDriverState::Finish: finish(); break;
    case BatchDriverState::CompareRead: waitCompareRead(); break;
    case BatchDriverState::UpdateWrite: waitUpdateWrite(); break;
    case BatchDriverState::CheckRead: waitCheckRead(); break;
    }
}

std::string TBatchDriver::valuesRefusedText(int count) {
    return text("BATCH_VALUES_REFUSED") + ": " + std::to_string(count);
}

void TBatchDriver::idle() {
    AtomicBits& flags = cmdLine_.BatchFlags;
    if (!flags.has(bfBatchMode)) return;
    if (!started_) beginPass();
    lastReport_ = clock_.CurrentTick();
    applied_.reset();
    compared_.clear();
    summary_.clear();
    differs_ = false;
    updateWrote_ = false;
    writtenBefore_ = exchange_.valuesWritten();
    receivedBefore_ = exchange_.valuesReceived();
    if (flags.has(bfRead))
        startRead();
    else if (flags.has(bfWrite) && flags.has(bfWritePending))
        startWrite();
    else if (comparePending_)
        startCompare();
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
    progressLine("batch read into " + passFileName() + " started");
    const std::string refused = refusedBatchName(uiFile_, passFileName());
    if (!refused.empty()) {
        flags.clear(bfRead | bfReadPending);
        fail(BatchErrorNameRefused, refused);
        return;
    }
    expectRows(savedParameterRows(uiFile_));
    startPass(bfRead, BatchDriverState::WaitRead);
}

// Only the rows that the file names and whose values are good are written;
// every other row keeps its value in the controller.
void TBatchDriver::startWrite() {
    AtomicBits& flags = cmdLine_.BatchFlags;
    flags.clear(bfWritePending);
    uiFile_.setPathInDataFolder(cmdLine_.BatchFileName);
    progressLine("batch write from " + uiFile_.savResPath() + " started");
    if (!takeFile(tables_)) {
        flags.clear(bfWrite);
        return;
    }
    markStoredForWrite(uiFile_, *applied_, tables_);
    toWrite_.clear();
    for (std::size_t index : applied_->stored)
        if (isParameterRow(uiFile_.rows()[index])) toWrite_.push_back(index);
    startPass(bfWrite, BatchDriverState::WaitWrite);
}

// Loads the batch file at the parameter file path and stores its good rows
// into the shown values of into. False, with the batch failed, when the file
// is missing, refused or names nothing.
bool TBatchDriver::takeFile(ValueTables& into) {
    if (const std::string refused = refusedReadName(uiFile_, cmdLine_.BatchFileName);
        !refused.empty()) {
        fail(BatchErrorNameRefused, refused);
        return false;
    }
    if (!uiFile_.loadParameters()) {
        const bool missing = uiFile_.errorText().rfind("FILE NOT EXISTS", 0) == 0;
        fail(BatchErrorFileNotFound,
             missing ? text("BATCH_FILE_NOT_FOUND") + ": " + uiFile_.savResPath()
                     : uiFile_.errorText());
        return false;
    }
    const TApplyResult applied = uiFile_.applyParameters(into, cmdLine_.WriteValidRows);
    uiFile_.logParameters();
    applied_ = applied;
    if (applied.refused) {
        fail(BatchErrorFileRefused, text("PAR_FILE_REFUSED") + ": " + uiFile_.savResPath() + ", " +
                                        std::to_string(applied.problems.size()) + " " +
                                        text("PAR_FILE_PROBLEMS"));
        for (const TLineProblem& problem : applied.problems)
            report_ += "\r\n" + problemText(problem);
        return false;
    }
    for (const TLineProblem& problem : applied.problems)
        progressLine("batch: " + problemText(problem));
    if (applied.stored.empty()) {
        if (applied.refusedValues > 0)
            fail(BatchErrorValuesRefused, valuesRefusedText(applied.refusedValues));
        else
            fail(BatchErrorNothingNamed, text("BATCH_NOTHING_NAMED") + ": " + uiFile_.savResPath());
        return false;
    }
    return true;
}

void TBatchDriver::waitRead() {
    if (!cmdLine_.BatchState.has(bsSequenceDone)) {
        reportProgress("values received", exchange_.valuesReceived() - receivedBefore_);
        return;
    }
    cmdLine_.BatchState.clear(bsSequenceDone);
    cmdLine_.BatchFlags.clear(bfRead);
    takeResult();
    failOnMissingRows();
    if (cmdLine_.BatchFlags.has(bfReadPending)) {
        cmdLine_.BatchFlags.clear(bfReadPending);
        uiFile_.setPathInDataFolder(passFileName());
        if (cmdLine_.BatchError != 0)
            keepFile();
        else
            saveFile();
    }
    state_ = BatchDriverState::Finish;
}

// A read that failed has only part of the values, the rest zeros: its file
// would write those zeros into the controller at the next batch write. The
// file that was there stays byte for byte.
void TBatchDriver::keepFile() {
    if (entryKind(uiFile_.savResPath()) == EntryKind::Missing) return;
    cmdLine_.setBatchMessage(cmdLine_.BatchText + " - " + text("BATCH_FILE_KEPT") + ": " +
                             uiFile_.savResPath());
}

void TBatchDriver::saveFile() {
    refreshParameters();
    if (saveParameters(uiFile_, tables_, TextOut::Target::RegularOnly)) return;
    cmdLine_.BatchError = BatchErrorFileNotSaved;
    cmdLine_.setBatchMessage(notSavedText(uiFile_));
}

void TBatchDriver::waitWrite() {
    if (!cmdLine_.BatchState.has(bsSequenceDone)) {
        reportProgress("values written", exchange_.valuesWritten() - writtenBefore_);
        return;
    }
    cmdLine_.BatchState.clear(bsSequenceDone);
    cmdLine_.BatchFlags.clear(bfWrite);
    takeWriteResult();
    state_ = BatchDriverState::Finish;
}

// The result of a write pass; false when it did not end well.
bool TBatchDriver::takeWriteResult() {
    takeResult();
    if (cmdLine_.BatchError == 0 && exchange_.unacknowledgedWrite()) {
        cmdLine_.BatchError = BatchErrorUnknownAnswer;
        cmdLine_.setBatchMessage("RISPOSTA SCONOSCIUTA");
    }
    if (cmdLine_.BatchError != 0) nameRefusedWrite();
    return cmdLine_.BatchError == 0;
}

// A compare and an update check the whole file before anything is sent,
// then read the controller as a batch read does. No write of the controller
// before this one may go out with this one's writes.
void TBatchDriver::startCompare() {
    comparePending_ = false;
    const bool update = cmdLine_.Compare == CompareMode::Update;
    uiFile_.setPathInDataFolder(cmdLine_.BatchFileName);
    progressLine(update
                     ? "batch update of the controller from " + uiFile_.savResPath() + " started"
                     : "batch compare of " + uiFile_.savResPath() + " with the controller started");
    fileValues_.clear();
    if (!takeFile(fileValues_)) return;
    while (const auto write = tables_.highestAnalogIntegerWrite())
        tables_.clearWriteFlag(write->type, write->address);
    std::vector<std::size_t> rows;
    for (std::size_t index : applied_->stored)
        if (isParameterRow(uiFile_.rows()[index])) rows.push_back(index);
    expectRows(std::move(rows));
    startPass(bfRead, BatchDriverState::CompareRead);
}

// Starts a pass of the exchange machine, which waits for it between the
// passes of a batch. A read pass forgets what the controller sent before, so
// that a row it does not send shows.
void TBatchDriver::startPass(std::uint8_t pass, BatchDriverState next) {
    if (pass == bfRead) tables_.forgetReceived();
    if (std::exchange(probeNext_, false))
        exchange_.probeNextPass(static_cast<std::uint8_t>(cmdLine_.BatchAddresses[controller_]),
                                probeTimeoutMs_);
    cmdLine_.BatchFlags.set(pass | bfStarted);
    exchange_.notify();
    state_ = next;
}

void TBatchDriver::expectRows(const std::vector<std::size_t>& rows) {
    mustReceive_.clear();
    for (std::size_t index : rows) {
        const TUIWinDefRow& row = uiFile_.rows()[index];
        mustReceive_.push_back({{row.type, row.address}, sectionRowName(uiFile_, row)});
    }
    exchange_.expectCells(mustReceive_);
}

// A read pass that ended well but without every row it must receive fails,
// naming the rows: values never received would be saved, compared or
// checked as zeros. A pass that failed already keeps its own error.
bool TBatchDriver::failOnMissingRows() {
    if (cmdLine_.BatchError != 0) return false;
    const std::string missing = rowsMissingText(tables_, mustReceive_);
    if (missing.empty()) return false;
    log_.line(formatText("batch: after %d reads: ", exchange_.rereads() + 1) + missing);
    cmdLine_.BatchError = BatchErrorRowsMissing;
    cmdLine_.setBatchMessage(missing);
    return true;
}

// True once the exchange machine has ended its pass; progress meanwhile.
bool TBatchDriver::passDone(const char* what, std::uint32_t count) {
    if (!cmdLine_.BatchState.has(bsSequenceDone)) {
        reportProgress(what, count);
        return false;
    }
    cmdLine_.BatchState.clear(bsSequenceDone);
    return true;
}

void TBatchDriver::waitCompareRead() {
    if (!passDone("values received", exchange_.valuesReceived() - receivedBefore_)) return;
    cmdLine_.BatchFlags.clear(bfRead);
    takeResult();
    state_ = BatchDriverState::Finish;
    if (failOnMissingRows() || cmdLine_.BatchError != 0) return;
    compared_ = compareRows(uiFile_, *applied_, fileValues_, tables_);
    const std::string address =
        manyControllers() ? std::to_string(cmdLine_.BatchAddresses[controller_]) + "|" : "";
    int differing = 0, notFound = 0;
    for (const TRowComparison& c : compared_) {
        if (!c.differs()) continue;
        ++(c.found ? differing : notFound);
        const std::string line = address + comparisonLine(uiFile_, c);
        log_.line("batch: differs: " + line);
        if (results_) *results_ << terminalText(line) << std::endl;
    }
    if (cmdLine_.Compare == CompareMode::Update) {
        startUpdate();
        return;
    }
    summary_ = formatText("%s %zu, %s %d, %s %d", text("COMPARE_ROWS").c_str(), compared_.size(),
                          text("COMPARE_DIFFERING").c_str(), differing,
                          text("COMPARE_NOT_FOUND").c_str(), notFound);
    differs_ = differing + notFound > 0;
    if (differs_) cmdLine_.BatchDiffers = true;
    result(summary_);
}

// Only the rows that the controller holds at another value are written; a
// row it did not send is not written at all.
void TBatchDriver::startUpdate() {
    int toWrite = 0;
    toWrite_.clear();
    for (const TRowComparison& c : compared_) {
        if (!c.found || c.file == c.controller) continue;
        const TUIWinDefRow& row = uiFile_.rows()[c.row];
        tables_.setShown(row.type, row.address, c.file);
        tables_.markShownForWrite(row.type, row.address);
        toWrite_.push_back(c.row);
        ++toWrite;
    }
    if (toWrite == 0) {
        checkUpdate();
        return;
    }
    progressLine(formatText("batch: %d rows differ, writing them", toWrite));
    updateWrote_ = true;
    startPass(bfWrite, BatchDriverState::UpdateWrite);
}

void TBatchDriver::waitUpdateWrite() {
    if (!passDone("values written", exchange_.valuesWritten() - writtenBefore_)) return;
    cmdLine_.BatchFlags.clear(bfWrite);
    if (!takeWriteResult()) {
        state_ = BatchDriverState::Finish;
        return;
    }
    progressLine("batch: reading the controller again to check the rows written");
    std::vector<std::size_t> rows;
    for (const TRowComparison& c : compared_)
        if (c.found && c.file != c.controller) rows.push_back(c.row);
    expectRows(std::move(rows));
    startPass(bfRead, BatchDriverState::CheckRead);
}

void TBatchDriver::waitCheckRead() {
    if (!passDone("values received", exchange_.valuesReceived() - receivedBefore_)) return;
    cmdLine_.BatchFlags.clear(bfRead);
    takeResult();
    state_ = BatchDriverState::Finish;
    if (!failOnMissingRows() && cmdLine_.BatchError == 0) checkUpdate();
}

// Every row written must read back as the file has it: a controller may
// acknowledge a value and keep another (a limit of its own).
void TBatchDriver::checkUpdate() {
    state_ = BatchDriverState::Finish;
    int unchanged = 0, written = 0;
    std::string failed;
    for (const TRowComparison& c : compared_) {
        const TUIWinDefRow& row = uiFile_.rows()[c.row];
        std::string why;
        if (!c.found)
            why = text("UPDATE_NOT_IN_CONTROLLER");
        else if (c.file == c.controller)
            ++unchanged;
        else if ((why = notTakenReason(row, c, tables_)).empty())
            ++written;
        if (!why.empty())
            failed += (failed.empty() ? "" : "; ") + sectionRowName(uiFile_, row) + ": " + why;
    }
    const int failures = static_cast<int>(compared_.size()) - unchanged - written;
    summary_ = formatText("%s %d, %s %d, %s %d", text("UPDATE_UNCHANGED").c_str(), unchanged,
                          text("UPDATE_WRITTEN").c_str(), written, text("UPDATE_FAILED").c_str(),
                          failures);
    result(summary_);
    if (failed.empty()) return;
    cmdLine_.BatchError = BatchErrorNotTaken;
    cmdLine_.setBatchMessage(text("UPDATE_NOT_TAKEN") + ": " + failed);
}

// The summary line of a compare or an update on the result output; on
// several controllers it goes into the controller's line at the end instead.
void TBatchDriver::result(const std::string& line) {
    if (results_ && !manyControllers()) *results_ << terminalText(line) << std::endl;
}

// The write that the batch stopped at, named as the file names it.
void TBatchDriver::nameRefusedWrite() {
    const std::optional<PendingWrite> last = exchange_.lastWrite();
    if (last) cmdLine_.setBatchMessage(cmdLine_.BatchText + ": " + rowText(*last));
}

void TBatchDriver::finish() {
    // The state moves on first: a message box runs a message loop of its own,
    // in which further ticks must not report the batch again.
    state_ = BatchDriverState::Idle;
    const bool more = nextController();
    if (!more) {
        cmdLine_.BatchFlags.clear(bfBatchMode);
        started_ = false;
    }
    exchange_.notify();
    if (cmdLine_.BatchError != 0) cmdLine_.BatchFlags.set(bfFailed);
    reportEnd();
    const std::string report = std::exchange(report_, {});
    if (more) {
        // A box now would hold up the controllers that follow: the failures
        // are told together at the end.
        cmdLine_.BatchError = 0;
        cmdLine_.setBatchMessage({});
        idle();
        return;
    }
    if (!done_.empty()) {
        const std::string failures = reportControllers();
        reportRunEnd();
        if (!failures.empty()) messages_.show("ATTENZIONE", failures, false);
    } else if (cmdLine_.BatchError != 0) {
        messages_.show("ATTENZIONE", cmdLine_.BatchText + report, false);
    }
}

// The first pass of a batch: the controller of /A instead of the configured
// one.
void TBatchDriver::beginPass() {
    started_ = true;
    controller_ = 0;
    done_.clear();
    reading_ = cmdLine_.BatchFlags.has(bfRead);
    comparePending_ = cmdLine_.Compare != CompareMode::None;
    if (cmdLine_.ManyAddresses && !cmdLine_.BatchAddresses.empty()) {
        exchange_.setAddress(static_cast<std::uint8_t>(cmdLine_.BatchAddresses.front()));
        probeNext_ = probeTimeoutMs_ > 0;
    }
}

// With more controllers of /A to go, the pass just ended is noted and the
// next one is prepared: its address, empty tables for a read (no value of
// one controller may land in another's file), and the batch's flags again.
bool TBatchDriver::nextController() {
    const std::vector<int>& addresses = cmdLine_.BatchAddresses;
    if (!cmdLine_.ManyAddresses || addresses.empty()) return false;
    const int address = addresses[controller_];
    std::string detail = cmdLine_.BatchError != 0 ? cmdLine_.BatchText
                         : summary_.empty()       ? uiFile_.savResPath()
                                                  : summary_;
    done_.push_back({address, cmdLine_.BatchError, differs_, std::move(detail)});
    // Over a port that cannot be used no other controller can answer either.
    if (cmdLine_.BatchError == protocol::ErrPortUnusable && controller_ + 1 < addresses.size()) {
        progressLine(formatText("batch: the port cannot be used, %zu controllers not asked",
                                addresses.size() - controller_ - 1));
        return false;
    }
    if (++controller_ >= addresses.size()) return false;
    progressLine(formatText("batch: controller %d done, controller %d next", address,
                            addresses[controller_]));
    exchange_.setAddress(static_cast<std::uint8_t>(addresses[controller_]));
    probeNext_ = probeTimeoutMs_ > 0;
    if (cmdLine_.Compare != CompareMode::None) {
        comparePending_ = true;
    } else if (reading_) {
        tables_.clear();
        cmdLine_.BatchFlags.set(bfRead | bfReadPending);
    } else {
        cmdLine_.BatchFlags.set(bfWrite | bfWritePending);
    }
    return true;
}

// The end of a batch on the controllers of /A: one line each on the result
// output, and the batch's result is that of the first that failed. Returns
// the lines of those that failed.
std::string TBatchDriver::reportControllers() {
    std::string failures;
    for (const ControllerResult& r : done_) {
        const char* status = r.error != 0 ? "FAILED" : r.differs ? "DIFFERS" : "OK";
        const std::string line = formatText("%d|%s|%s", r.address, status, r.detail.c_str());
        if (results_) *results_ << terminalText(line) << std::endl;
        if (r.error == 0) continue;
        failures += (failures.empty() ? "" : "\r\n") + line;
        if (cmdLine_.BatchError == 0) {
            cmdLine_.BatchError = r.error;
            cmdLine_.setBatchMessage(r.detail);
        }
    }
    if (cmdLine_.BatchError != 0) cmdLine_.BatchFlags.set(bfFailed);
    return failures;
}

// A read on more than one controller writes a file for each, the address
// before the extension: plant.cfg gives plant-3.cfg.
std::string TBatchDriver::passFileName() const {
    const std::string& name = cmdLine_.BatchFileName;
    if (!reading_ || cmdLine_.BatchAddresses.size() <= 1 || !cmdLine_.ManyAddresses) return name;
    const std::string tag = "-" + std::to_string(cmdLine_.BatchAddresses[controller_]);
    const std::size_t slash = name.find_last_of("/\\");
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0)
        return name + tag;
    return name.substr(0, dot) + tag + name.substr(dot);
}

void TBatchDriver::reportEnd() {
    const StatusMessage message = exchange_.statusMessage();
    std::string status = message.portFailure ? exchange_.portFailureText() : message.text;
    if (status == cmdLine_.BatchText) status.clear();
    std::string line =
        "batch ended: " + (cmdLine_.BatchError == 0 ? std::string("OK") : cmdLine_.BatchText) +
        " (BatchError " + std::to_string(cmdLine_.BatchError) + ")";
    if (!status.empty()) line += ", last status: " + status;
    const bool failed = cmdLine_.BatchError != 0;
    if (cmdLine_.Compare != CompareMode::None) {
        if (!summary_.empty()) line += ", " + summary_;
        // An update that stopped within its writes says what reached the controller.
        if (updateWrote_ && failed && cmdLine_.BatchError != BatchErrorNotTaken)
            line += writeReport();
    } else if (applied_) {
        line += formatText(", %u rows written, %d not in the file (left as they are), %d lines "
                           "naming no row, %d values refused",
                           exchange_.valuesWritten() - writtenBefore_, applied_->unnamed,
                           applied_->unknownLines, applied_->refusedValues);
        if (failed) line += writeReport();
    }
    // On several controllers each line is that controller's; the run's exit
    // code follows in a line of its own once every controller is done.
    if (!done_.empty())
        line += formatText(", controller %d %s", done_.back().address,
                           failed     ? "FAILED"
                           : differs_ ? "DIFFERS"
                                      : "OK");
    else
        line += ", exit code " + std::to_string(failed ? 1 : differs_ ? 3 : 0);
    log_.line(line);
    progressLine(line);
}

void TBatchDriver::reportRunEnd() {
    int failed = 0, differing = 0;
    for (const ControllerResult& r : done_) {
        if (r.error != 0)
            ++failed;
        else if (r.differs)
            ++differing;
    }
    const int code = cmdLine_.BatchError != 0 ? 1 : cmdLine_.BatchDiffers ? 3 : 0;
    const std::string line =
        formatText("batch ended on %zu of %zu controllers: %d failed, %d differ, exit code %d",
                   done_.size(), cmdLine_.BatchAddresses.size(), failed, differing, code);
    log_.line(line);
    progressLine(line);
}

bool TBatchDriver::writing() const {
    return applied_ && !applied_->refused &&
           (state_ == BatchDriverState::WaitWrite || state_ == BatchDriverState::UpdateWrite);
}

// Where a batch write that did not end well left the controller: the rows
// acknowledged, the row whose write went out without an acknowledgement (it
// may have taken), and the rows of the file that were never sent.
std::string TBatchDriver::writeReport() const {
    if (!applied_) return {};
    const std::optional<PendingWrite> inFlight = exchange_.uncertainWrite();
    int notSent = 0;
    std::string written;
    for (std::size_t index : toWrite_) {
        const TUIWinDefRow& row = uiFile_.rows()[index];
        const bool flying =
            inFlight && inFlight->type == row.type && inFlight->address == row.address;
        if (flying) continue;
        if (tables_.writeFlag(row.type, row.address))
            ++notSent;
        else
            written += (written.empty() ? "" : "; ") +
                       rowText({row.type, row.address, tables_.pending(row.type, row.address)});
    }
    std::string report = formatText(": %s %u", text("BATCH_ROWS_WRITTEN").c_str(),
                                    exchange_.valuesWritten() - writtenBefore_);
    if (!written.empty()) report += " (" + written + ")";
    if (inFlight) report += ", " + rowText(*inFlight) + " (" + text("BATCH_ROW_IN_FLIGHT") + ")";
    return report + formatText(", %s %d", text("BATCH_ROWS_NOT_SENT").c_str(), notSent);
}

// A row of the UI definition as the file names it: "Setpoint = 21.5".
std::string TBatchDriver::rowText(const PendingWrite& write) const {
    for (const TUIWinDefRow& row : uiFile_.rows())
        if (row.type == write.type && row.address == write.address)
            return std::string(trimmed(row.name)) + " = " + displayValue(row, write.value);
    return std::string(1, write.type) + std::to_string(write.address);
}

void TBatchDriver::progressLine(const std::string& text) {
    if (progress_) *progress_ << terminalText(text) << std::endl;
}

void TBatchDriver::takeResult() {
    const PassResult pass = exchange_.passResult();
    cmdLine_.BatchError = static_cast<std::uint16_t>(pass.error);
    cmdLine_.setBatchMessage(pass.text);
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
