#pragma once

// The batch driver: carries out a batch read, batch write, compare or update
// given on the command line, by saving or loading the batch file and starting
// the exchange machine's batch sequences. A compare (/C) is a read pass whose
// values are set beside the file's; an update (/U) then writes the rows that
// differ in a write pass and checks them in a second read pass.
//
// Threads: tick() runs on the GUI thread, as the first step of every panel
// tick. It shares the batch flags and the batch state with the exchange
// machine on the timing thread (single atomic bits).

#include "kvr/app/core/cmdline.h"
#include "kvr/app/core/exchange.h"
#include "kvr/app/core/schedule.h"
#include "kvr/app/uifile.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kvr::app {

class TUIFile;
class MessageSink;
class LogSink;

// BatchError when the batch file of a write cannot be found.
inline constexpr std::uint16_t BatchErrorFileNotFound = 9999;
// BatchError when a batch write stopped at a write that the controller
// answered with something else than an acknowledgement.
inline constexpr std::uint16_t BatchErrorUnknownAnswer = 9998;
// BatchError when a batch read could not write its file; the message is the
// one SAVE shows, the text of FILE_NOT_SAVED, the file's path and the reason.
inline constexpr std::uint16_t BatchErrorFileNotSaved = 9997;
// BatchError when the file of a batch write names no parameter: nothing is
// written.
inline constexpr std::uint16_t BatchErrorNothingNamed = 9996;
// BatchError when every value of the file of a batch write was refused.
inline constexpr std::uint16_t BatchErrorValuesRefused = 9995;
// BatchError when the name of a batch read is not a file that the batch may
// write: it leaves the data folder, or it is the UI definition in use; also
// when the file of a batch write, a compare or an update lies outside the
// data folder (through a link too).
inline constexpr std::uint16_t BatchErrorNameRefused = 9994;
// BatchError when SIGTERM or SIGINT ended the program while a batch ran.
inline constexpr std::uint16_t BatchErrorInterrupted = 9993;
// BatchError when the file of a batch write has lines that cannot be taken
// (unknown names, repeated lines, unreadable lines, values refused): nothing
// is written, and the message lists every such line.
inline constexpr std::uint16_t BatchErrorFileRefused = 9992;
// BatchError when an update (/U) ends with rows that the controller does not
// hold at the file's value: it acknowledged the write and kept another
// value, or it never sent the row.
inline constexpr std::uint16_t BatchErrorNotTaken = 9991;

// Saves the settable parameters as the SAVE button does: the four mode pages
// under their mode names, then the global parameters as "COMMON". False when
// the file could not be created or written; the file that was there is then
// left as it was.
bool saveParameters(TUIFile& uiFile, const ValueTables& tables,
                    TextOut::Target target = TextOut::Target::Follow);

// The message when saveParameters failed: the text of FILE_NOT_SAVED, the whole path
// and the system's reason.
std::string notSavedText(const TUIFile& uiFile);

// For the rows that applying a parameter file stored: pending := shown and
// the write flag set. Rows the file does not name are left alone.
void markStoredForWrite(const TUIFile& uiFile, const TApplyResult& applied, ValueTables& tables);

// Why the batch read may not write the file of that name; empty when it may:
// the name leaves the data folder (also through a linked folder), names a
// link, a folder, a pipe or a device, or the UI definition in use.
std::string refusedBatchName(const TUIFile& uiFile, const std::string& name);
// The same for the name of a recording (/L), which must not be the batch's
// file either: a batch read replaces that file, and the rows recorded into it
// would be lost. Empty when the name may be used.
std::string refusedRecordingName(const TUIFile& uiFile, const std::string& name,
                                 const std::string& batchName);

// A row that a parameter file names beside the controller's value of it.
struct TRowComparison {
    std::size_t row = 0; // index into TUIFile::rows()
    std::int16_t file = 0;
    std::int16_t controller = 0;
    bool found = false; // the controller sent the row in its read
    bool differs() const { return !found || file != controller; }
};

// The parameter rows that applying a file stored (into fileValues), each
// beside what the controller sent (the received values and marks of
// controller), in file order.
std::vector<TRowComparison> compareRows(const TUIFile& uiFile, const TApplyResult& applied,
                                        const ValueTables& fileValues,
                                        const ValueTables& controller);

// "section|name|file value|controller value|units", the values in display
// units; the controller's value is empty for a row it did not send.
std::string comparisonLine(const TUIFile& uiFile, const TRowComparison& compared);

// A row as the lines of a parameter file place it: "[COMMON] Setpoint".
std::string sectionRowName(const TUIFile& uiFile, const TUIWinDefRow& row);

// Why a row that was written to the controller does not hold the file's
// value after the controller was read again (readBack): "INVIATO 3, RILETTO
// 2", or the value sent and that it was not read back; empty when it holds
// the file's value.
std::string notTakenReason(const TUIWinDefRow& row, const TRowComparison& written,
                           const ValueTables& readBack);

// BatchError when a read ended without every row it must receive (the
// parameter rows of the UI definition for a batch read, the file's rows for
// a compare, the rows written for the check of an update), also after the
// controller was asked to send everything again: the message names them.
inline constexpr std::uint16_t BatchErrorRowsMissing = 9990;

// The rows a batch read must receive: the parameter rows that the file of a
// batch read holds.
std::vector<std::size_t> savedParameterRows(const TUIFile& uiFile);

// The states of the batch driver; the numbers are its own.
enum class BatchDriverState : int {
    Idle = 0,        // no batch, or one about to start
    WaitRead = 1,    // the exchange machine's read pass
    WaitWrite = 2,   // the exchange machine's write pass
    Finish = 3,      // the result to report
    CompareRead = 4, // the read pass of a compare or an update
    UpdateWrite = 5, // the write pass of an update: the rows that differ
    CheckRead = 6,   // the read pass that checks what an update wrote
};

class TBatchDriver {
  public:
    // Progress reports are paced by the clock's tick; progress may be null.
    TBatchDriver(_CmdLineData& cmdLine, TUIFile& uiFile, ValueTables& tables, TExchange& exchange,
                 MessageSink& messages, LogSink& log, std::ostream* progress,
                 const PublishedClock& clock = Clock());

    void tick();
    // Any thread: a batch runs, or waits to run, on the scheduler tick.
    bool wantsTick() const;
    int state() const { return static_cast<int>(state_); }
    // Where the lines "address|OK|file" or "address|FAILED|why" of a batch
    // on several controllers (/A) go at its end; null: nowhere.
    void setResultOutput(std::ostream* out) { results_ = out; }
    // The answer time-out of the short version request that begins the work
    // on each controller of /A (a scan's, from the line's settings): an
    // address with nobody behind it costs that once, not a read's tries.
    // 0: no such request.
    void setProbeTimeout(std::uint32_t ms) { probeTimeoutMs_ = ms; }
    // A batch write is on the line.
    bool writing() const;
    // After a batch write that did not end well: ": ROWS WRITTEN n (<each row
    // acknowledged, name = value>), <the row written without an
    // acknowledgement> (MAY HAVE BEEN WRITTEN), ROWS NOT SENT m"; empty when no
    // batch write ran.
    std::string writeReport() const;

  private:
    void step();
    void idle();
    void startRead();
    void startWrite();
    bool takeFile(ValueTables& into);
    void fail(std::uint16_t error, const std::string& message);
    void waitRead();
    void waitWrite();
    bool takeWriteResult();
    void startCompare();
    void startPass(std::uint8_t pass, BatchDriverState next);
    void expectRows(const std::vector<std::size_t>& rows);
    bool failOnMissingRows();
    bool passDone(const char* what, std::uint32_t count);
    void waitCompareRead();
    void startUpdate();
    void waitUpdateWrite();
    void waitCheckRead();
    void checkUpdate();
    void result(const std::string& line);
    bool manyControllers() const {
        return cmdLine_.ManyAddresses && !cmdLine_.BatchAddresses.empty();
    }
    void finish();
    void takeResult();
    void beginPass();
    bool nextController();
    std::string reportControllers();
    std::string passFileName() const;
    void keepFile();
    void saveFile();
    std::string rowText(const PendingWrite& write) const;
    void refreshParameters();
    void reportProgress(const char* what, std::uint32_t count);
    void reportEnd();
    void reportRunEnd();
    void nameRefusedWrite();
    void progressLine(const std::string& text);
    static std::string valuesRefusedText(int count);

    _CmdLineData& cmdLine_;
    TUIFile& uiFile_;
    ValueTables& tables_;
    TExchange& exchange_;
    MessageSink& messages_;
    LogSink& log_;
    std::ostream* progress_;
    const PublishedClock& clock_;
    // How the file of the running batch write was applied.
    std::optional<TApplyResult> applied_;
    // The lines of a refused file, for the box that ends the batch.
    std::string report_;
    // A compare or an update: the file's values (the controller's are in
    // tables_), the rows beside each other, what the pass found, and whether
    // its write pass has begun.
    ValueTables fileValues_;
    std::vector<TRowComparison> compared_;
    // The rows the running read pass must receive.
    std::vector<NamedCell> mustReceive_;
    // The rows the running (or last) write pass was to write.
    std::vector<std::size_t> toWrite_;
    std::string summary_;
    bool comparePending_ = false;
    bool differs_ = false;
    bool updateWrote_ = false;
    // A batch on the controllers of /A: the one at work, whether the batch
    // reads, and how each pass ended.
    std::size_t controller_ = 0;
    bool started_ = false;
    bool reading_ = false;
    struct ControllerResult {
        int address;
        std::uint16_t error;
        bool differs;
        std::string detail;
    };
    std::vector<ControllerResult> done_;
    std::ostream* results_ = nullptr;
    std::uint32_t writtenBefore_ = 0;
    std::uint32_t receivedBefore_ = 0;
    std::uint32_t probeTimeoutMs_ = 0;
    bool probeNext_ = false;
    BatchDriverState state_ = BatchDriverState::Idle;
    std::uint32_t lastReport_ = 0;
};

} // namespace kvr::app
